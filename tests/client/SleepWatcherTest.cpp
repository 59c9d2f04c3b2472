// The sleep watcher against a private message bus that the test starts (dbus-daemon with a
// configuration of its own), with the test itself playing logind: it owns the name
// org.freedesktop.login1, hands out delay locks as pipes (as logind does: the lock is held while
// the write end is open) and emits PrepareForSleep.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/SleepWatcher.h"
#include "integration/PeerProcess.h"
#include "support/TempDir.h"

namespace {

constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

// A connection of the test's own to the private bus.
sd_bus* Connect(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
        return sd_bus_unref(bus);
    }
    return bus;
}

// logind as far as the watcher uses it.
class FakeLogind {
public:
    explicit FakeLogind(const std::string& address) : bus_(Connect(address)) {
        static const sd_bus_vtable kTable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogind::Inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
            SD_BUS_VTABLE_END,
        };
        ok_ = bus_ != nullptr &&
              sd_bus_add_object_vtable(bus_, &object_, kPath, kManager, kTable, this) >= 0 &&
              sd_bus_request_name(bus_, "org.freedesktop.login1", 0) >= 0;
    }
    ~FakeLogind() {
        for (int fd : locks) ::close(fd);
        sd_bus_slot_unref(object_);
        sd_bus_flush_close_unref(bus_);
    }

    bool ok() const { return ok_; }
    sd_bus* bus() const { return bus_; }
    bool PrepareForSleep(bool start) {
        return sd_bus_emit_signal(bus_, kPath, kManager, "PrepareForSleep", "b", start ? 1 : 0) >= 0 &&
               sd_bus_flush(bus_) >= 0;
    }
    // Whether the holder let go of lock `index` (every write end closed).
    bool Released(std::size_t index) const {
        pollfd p{locks.at(index), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
    }

    std::vector<std::string> requests;  // "what who mode" of each Inhibit call
    std::vector<int> locks;             // the read end of each lock handed out

private:
    static int Inhibit(sd_bus_message* call, void* self, sd_bus_error*) {
        auto* logind = static_cast<FakeLogind*>(self);
        const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        int r = sd_bus_message_read(call, "ssss", &what, &who, &why, &mode);
        if (r < 0) return r;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
        logind->requests.push_back(std::string(what) + " " + who + " " + mode);
        logind->locks.push_back(ends[0]);
        r = sd_bus_reply_method_return(call, "h", ends[1]);  // the message carries its own copy
        ::close(ends[1]);
        return r;
    }

    sd_bus* bus_ = nullptr;
    sd_bus_slot* object_ = nullptr;
    bool ok_ = false;
};

class SleepWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string daemon = integration::FindProgram({"/usr/bin/dbus-daemon", "/bin/dbus-daemon"});
        ASSERT_FALSE(daemon.empty()) << "dbus-daemon is missing: run scripts/setup";
        const std::string socket = dir_.File("bus");
        WriteAll(dir_.File("bus.conf"),
                 "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig>\n"
                 "  <type>session</type>\n"
                 "  <listen>unix:path=" +
                     socket +
                     "</listen>\n"
                     "  <auth>EXTERNAL</auth>\n"
                     "  <policy context=\"default\">\n"
                     "    <allow send_destination=\"*\"/>\n"
                     "    <allow receive_sender=\"*\"/>\n"
                     "    <allow own=\"*\"/>\n"
                     "  </policy>\n"
                     "</busconfig>\n");
        daemon_ = std::make_unique<integration::PeerProcess>(
            std::vector<std::string>{daemon, "--config-file=" + dir_.File("bus.conf"), "--nofork",
                                     "--nopidfile"},
            dir_.File("bus.log"));
        ASSERT_TRUE(daemon_->Started());
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!std::filesystem::exists(socket) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(std::filesystem::exists(socket)) << daemon_->Log();
        address_ = "unix:path=" + socket;
    }

    // Lets the bus, the fake logind and the watcher talk until `done` or 5 s; the watcher's news
    // are gathered in `news`.
    bool Pump(FakeLogind* logind, const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::vector<pollfd> fds;
            if (watcher.Active()) fds.push_back({watcher.Descriptor(), watcher.Events(), 0});
            if (logind != nullptr) {
                fds.push_back(
                    {sd_bus_get_fd(logind->bus()), static_cast<short>(sd_bus_get_events(logind->bus())), 0});
            }
            ::poll(fds.data(), fds.size(), 50);
            if (logind != nullptr) {
                while (sd_bus_process(logind->bus(), nullptr) > 0) {
                }
            }
            for (SleepNews n : watcher.Read()) news.push_back(n);
        }
        return true;
    }

    TempDir dir_;
    std::unique_ptr<integration::PeerProcess> daemon_;
    std::string address_;
    CSleepWatcher watcher;
    std::vector<SleepNews> news;
};

TEST_F(SleepWatcherTest, DelaysTheSleepUntilReleasedAndHearsTheResume) {
    FakeLogind logind(address_);
    ASSERT_TRUE(logind.ok());
    ASSERT_TRUE(watcher.Open(address_));
    ASSERT_TRUE(Pump(&logind, [&] { return watcher.Subscribed() && watcher.HoldsSleepDelay(); }));
    ASSERT_EQ(logind.requests, std::vector<std::string>{"sleep Pexilo delay"});
    EXPECT_FALSE(logind.Released(0));

    ASSERT_TRUE(logind.PrepareForSleep(true));
    ASSERT_TRUE(Pump(&logind, [&] { return !news.empty(); }));
    EXPECT_EQ(news, std::vector<SleepNews>{SleepNews::kGoingToSleep});
    // The sleep waits for the phone until it lets go.
    EXPECT_FALSE(logind.Released(0));
    watcher.ReleaseSleepDelay();
    EXPECT_TRUE(Pump(&logind, [&] { return logind.Released(0); }));

    news.clear();
    ASSERT_TRUE(logind.PrepareForSleep(false));
    ASSERT_TRUE(Pump(&logind, [&] { return !news.empty() && watcher.HoldsSleepDelay(); }));
    EXPECT_EQ(news, std::vector<SleepNews>{SleepNews::kResumed});
    // A fresh lock for the next sleep.
    EXPECT_EQ(logind.requests.size(), 2u);
    EXPECT_FALSE(logind.Released(1));
}

TEST_F(SleepWatcherTest, OnlyLogindIsBelieved) {
    FakeLogind logind(address_);
    ASSERT_TRUE(logind.ok());
    ASSERT_TRUE(watcher.Open(address_));
    ASSERT_TRUE(Pump(&logind, [&] { return watcher.Subscribed(); }));

    // Another client sends the same signal from the same path; its round trip afterwards makes
    // sure the bus has routed the signal before logind speaks.
    sd_bus* impostor = Connect(address_);
    ASSERT_NE(impostor, nullptr);
    ASSERT_GE(sd_bus_emit_signal(impostor, kPath, kManager, "PrepareForSleep", "b", 1), 0);
    sd_bus_message* reply = nullptr;
    ASSERT_GE(sd_bus_call_method(impostor, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "GetId", nullptr, &reply, ""),
              0);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(impostor);

    ASSERT_TRUE(logind.PrepareForSleep(false));
    ASSERT_TRUE(Pump(&logind, [&] { return !news.empty(); }));
    EXPECT_EQ(news, std::vector<SleepNews>{SleepNews::kResumed});
}

TEST_F(SleepWatcherTest, ABusWithoutLogindStillListens) {
    ASSERT_TRUE(watcher.Open(address_));
    ASSERT_TRUE(Pump(nullptr, [&] { return watcher.Subscribed(); }));
    EXPECT_FALSE(watcher.HoldsSleepDelay());
    // logind starts later: its signals are heard.
    FakeLogind logind(address_);
    ASSERT_TRUE(logind.ok());
    ASSERT_TRUE(logind.PrepareForSleep(true));
    ASSERT_TRUE(Pump(&logind, [&] { return !news.empty(); }));
    EXPECT_EQ(news, std::vector<SleepNews>{SleepNews::kGoingToSleep});
    EXPECT_TRUE(watcher.Active());
}

TEST(SleepWatcherNoBus, NoBusNoFeatureNoError) {
    TempDir dir;
    CSleepWatcher watcher;
    EXPECT_FALSE(watcher.Open("unix:path=" + dir.File("nobody-listens")));
    EXPECT_FALSE(watcher.Active());
    EXPECT_EQ(watcher.Descriptor(), -1);
    EXPECT_TRUE(watcher.Read().empty());
    watcher.ReleaseSleepDelay();
}

}  // namespace
