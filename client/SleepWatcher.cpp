/*
 * Talks to logind over sd-bus: Open() connects, subscribes asynchronously to PrepareForSleep and
 * asks for a delay inhibitor lock, and from then on the owner's loop drives everything through
 * Read(), which runs the bus so that the static Callbacks fill news_. OnSignal turns the signal
 * into news and, after a resume, gives back the old lock and asks for a new one; OnInhibit keeps a
 * duplicate of the returned descriptor as the lock. Close() and Fail() undo all of it, and
 * delayRefused_ stops any further asking once logind refused.
 */
#include "client/SleepWatcher.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>

#include "app/Log.h"

namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
// The bus answers at once or not at all.
constexpr std::uint64_t kCallTimeoutUs = 2'000'000;

// Prefers the D-Bus error's name and message; without a name, the errno text is used, whichever
// sign the code has.
std::string ErrorText(const sd_bus_error* error, int code) {
    if (error != nullptr && error->name != nullptr) {
        return std::string(error->name) +
               (error->message != nullptr ? std::string(": ") + error->message : "");
    }
    return std::strerror(code < 0 ? -code : code);
}

}  // namespace

struct CSleepWatcher::Callbacks {
    static int OnSignal(sd_bus_message* message, void* self, sd_bus_error* error);
    static int OnSubscribed(sd_bus_message* message, void* self, sd_bus_error* error);
    static int OnInhibit(sd_bus_message* message, void* self, sd_bus_error* error);
};

CSleepWatcher::~CSleepWatcher() {
    Close();
}

bool CSleepWatcher::Open(const std::string& address) {
    // Starting with Close() lets Open() be called on a watcher that is already open without
    // keeping the old connection or lock.
    Close();
    int r = 0;
    // An empty address means the system bus; otherwise a bus is built by hand as a client of the
    // given address.
    if (address.empty()) {
        r = sd_bus_open_system(&bus_);
    } else if ((r = sd_bus_new(&bus_)) >= 0) {
        if ((r = sd_bus_set_address(bus_, address.c_str())) >= 0 &&
            (r = sd_bus_set_bus_client(bus_, 1)) >= 0) {
            r = sd_bus_start(bus_);
        }
    }
    // Each step runs only while the previous ones succeeded, so r carries the first failure to the
    // single error path below.
    if (r >= 0) r = sd_bus_set_method_call_timeout(bus_, kCallTimeoutUs);
    if (r >= 0) {
        r = sd_bus_match_signal_async(bus_, &match_, kLogin, kPath, kManager, "PrepareForSleep",
                                      &Callbacks::OnSignal, &Callbacks::OnSubscribed, this);
    }
    if (r >= 0) {
        AskForDelay();
        // Sends the subscription now, so that the owner's loop needs to watch for input only.
        r = sd_bus_flush(bus_);
    }
    // Close() frees whatever part of the setup had already succeeded.
    if (r < 0) {
        LogInfo("CSleepWatcher::Open()",
                std::string("no system bus, sleep and resume are noticed by the clocks only: ") +
                    std::strerror(-r));
        Close();
        return false;
    }
    return true;
}

void CSleepWatcher::Close() {
    ReleaseSleepDelay();
    // Unref returns null, so each handle is cleared in the same step as its release.
    inhibit_ = sd_bus_slot_unref(inhibit_);
    match_ = sd_bus_slot_unref(match_);
    bus_ = sd_bus_flush_close_unref(bus_);
    subscribed_ = false;
    delayRefused_ = false;
    news_.clear();
}

int CSleepWatcher::Descriptor() const {
    return bus_ != nullptr ? sd_bus_get_fd(bus_) : -1;
}

short CSleepWatcher::Events() const {
    if (bus_ == nullptr) return 0;
    const int events = sd_bus_get_events(bus_);
    // When sd-bus reports no events or an error, POLLIN still lets the loop notice the bus.
    return static_cast<short>(events > 0 ? events : POLLIN);
}

std::vector<SleepNews> CSleepWatcher::Read() {
    while (bus_ != nullptr) {
        // sd_bus_process handles one message per call and returns 0 once nothing is left; the
        // callbacks append to news_ meanwhile.
        const int r = sd_bus_process(bus_, nullptr);
        if (r == 0) break;
        if (r < 0) {
            Fail("the system bus went away", r);
            break;
        }
    }
    std::vector<SleepNews> news;
    news.swap(news_);
    return news;
}

void CSleepWatcher::ReleaseSleepDelay() {
    if (delayFd_ >= 0) ::close(delayFd_);
    delayFd_ = -1;
}

void CSleepWatcher::AskForDelay() {
    // Only one Inhibit request at a time and only while no lock is held; after a refusal it is
    // never asked again.
    if (bus_ == nullptr || inhibit_ != nullptr || delayFd_ >= 0 || delayRefused_) return;
    const int r = sd_bus_call_method_async(bus_, &inhibit_, kLogin, kPath, kManager, "Inhibit",
                                           &Callbacks::OnInhibit, this, "ssss", "sleep", "Pexilo",
                                           "De-register the phone before sleep", "delay");
    if (r < 0) {
        delayRefused_ = true;
        LogInfo("CSleepWatcher", std::string("no sleep delay: ") + std::strerror(-r));
    }
}

void CSleepWatcher::Fail(const std::string& what, int error) {
    LogInfo("CSleepWatcher", what + ": " + std::strerror(error < 0 ? -error : error));
    std::vector<SleepNews> pending;
    pending.swap(news_);
    Close();
    news_.swap(pending);  // what arrived before the end is still told
}

int CSleepWatcher::Callbacks::OnSignal(sd_bus_message* message, void* self, sd_bus_error*) {
    auto* watcher = static_cast<CSleepWatcher*>(self);
    int start = 0;
    if (sd_bus_message_read(message, "b", &start) < 0) return 0;  // not the signal we know: ignored
    if (start) {
        watcher->news_.push_back(SleepNews::kGoingToSleep);
    } else {
        // The sleep is over: the old lock has nothing left to delay, and the next sleep needs one.
        watcher->ReleaseSleepDelay();
        watcher->news_.push_back(SleepNews::kResumed);
        watcher->AskForDelay();
    }
    return 0;
}

int CSleepWatcher::Callbacks::OnSubscribed(sd_bus_message* message, void* self, sd_bus_error*) {
    auto* watcher = static_cast<CSleepWatcher*>(self);
    if (sd_bus_message_is_method_error(message, nullptr)) {
        LogInfo("CSleepWatcher",
                "the bus refused the subscription: " +
                    ErrorText(sd_bus_message_get_error(message), sd_bus_message_get_errno(message)));
        return 0;
    }
    watcher->subscribed_ = true;
    return 0;
}

int CSleepWatcher::Callbacks::OnInhibit(sd_bus_message* message, void* self, sd_bus_error*) {
    auto* watcher = static_cast<CSleepWatcher*>(self);
    // The reply ends the pending call, so its slot is dropped and a later AskForDelay() can ask
    // again.
    watcher->inhibit_ = sd_bus_slot_unref(watcher->inhibit_);
    if (sd_bus_message_is_method_error(message, nullptr)) {
        // No logind on this bus, or it refused: sleep is still reported, only without the delay.
        watcher->delayRefused_ = true;
        LogInfo("CSleepWatcher", "no sleep delay: " + ErrorText(sd_bus_message_get_error(message),
                                                                sd_bus_message_get_errno(message)));
        return 0;
    }
    int fd = -1;
    if (sd_bus_message_read(message, "h", &fd) < 0 || fd < 0) return 0;
    // The message owns its descriptor; the lock is held by our own copy.
    watcher->ReleaseSleepDelay();
    // The duplicate is numbered 3 or above and closed on exec; if fcntl fails, delayFd_ becomes -1
    // and no lock is held.
    watcher->delayFd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    return 0;
}
