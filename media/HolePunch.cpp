/*
 * Opens NAT pinholes by sending small datagrams from this client's media port to the peer before
 * the voice engine uses that port. A CHolePunch owns one socket and one thread per burst, ends on
 * an answer, an error, its cycle limit or Cancel, and reports through a callback.
 * CHolePunchingEngine wraps a voice engine: Punch starts a burst for the local audio port. While a
 * burst holds that port, the receiver, receive, send and digit calls for channels bound to it are
 * recorded in pending_ and replayed when the burst hands over or is cancelled.
 */
#include "media/HolePunch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "app/Log.h"
#include "media/MediaLock.h"
#include "media/OwnAddress.h"
#include "net/UdpSocket.h"

namespace {

constexpr char kFakeData[] = {'F', 'a', 'k', 'e', 'D', 'a', 't', 'a'};

// Takes the address in host order.
sockaddr_in SocketAddress(std::uint32_t hostOrderAddress, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(hostOrderAddress);
    return address;
}

}  // namespace

// Cancel joins the thread, so the eventfd is closed only after Run has stopped polling it.
CHolePunch::~CHolePunch() {
    Cancel();
    if (wake_ >= 0) ::close(wake_);
}

bool CHolePunch::Start(std::uint32_t localAddress, std::uint16_t localPort, std::uint32_t remoteAddress,
                       std::uint16_t remotePort, const SHolePunchTiming& timing,
                       std::function<void(const SHolePunchResult&)> onEnd) {
    // Only one run at a time. The socket is opened before anything else, so a busy port fails
    // Start without creating a thread.
    if (thread_.joinable()) return false;
    CUdpSocket socket;
    if (socket.Open(localAddress, localPort) != 0) return false;
    // The eventfd is created once and kept for later bursts; Cancel writes to it to wake a thread
    // blocked in poll.
    if (wake_ < 0) wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return false;
    // From here the burst owns the descriptor, and Run closes it when it ends.
    socket_ = socket.Release();
    thread_ = std::thread(&CHolePunch::Run, this, remoteAddress, remotePort, timing, std::move(onEnd));
    return true;
}

// The flag is set before the wake, so Run, once woken, sees it and stops; Join then waits for
// that.
void CHolePunch::Cancel() {
    cancelled_ = true;
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    }
    Join();
}

void CHolePunch::Join() {
    // A join from the burst's own thread would fail, so it is skipped there.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

SHolePunchResult CHolePunch::Result() const {
    std::lock_guard guard(lock_);
    return result_;
}

bool CHolePunch::Send(const void* to, SHolePunchResult& result) {
    if (::sendto(socket_, kFakeData, sizeof kFakeData, 0, static_cast<const sockaddr*>(to),
                 sizeof(sockaddr_in)) < 0) {
        return false;
    }
    ++result.sent;
    return true;
}

// False when the pause was cut short by Cancel.
bool CHolePunch::Pause(int ms) {
    // Waits on the eventfd only, so a datagram arriving during the pause does not cut it short.
    pollfd wake{wake_, POLLIN, 0};
    return ::poll(&wake, 1, ms) == 0 && !cancelled_;
}

void CHolePunch::Run(std::uint32_t remoteAddress, std::uint16_t remotePort, SHolePunchTiming timing,
                     std::function<void(const SHolePunchResult&)> onEnd) {
    const sockaddr_in to = SocketAddress(remoteAddress, remotePort);
    SHolePunchResult r;
    // One datagram goes out before the first wait; if that send fails, the burst ends at once with
    // failed set and zero cycles.
    bool ended = !Send(&to, r);
    r.failed = ended;
    // Each cycle waits up to cycleWaitMs for a datagram or the wake, then sends again. With
    // maxCycles 3 and a silent peer, cycles ends at 3 and answered stays false.
    while (!ended && !cancelled_ && r.cycles < timing.maxCycles) {
        ++r.cycles;
        pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timing.cycleWaitMs);
        if (cancelled_) break;
        if (ready < 0 && errno != EINTR) {
            r.failed = true;
            break;
        }
        if (ready == 0) {
            if (!Send(&to, r)) {
                r.failed = true;
                break;
            }
        } else if (ready > 0 && (fds[0].revents & (POLLIN | POLLERR)) != 0) {
            char buffer[256];
            const ssize_t got = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
            // Any datagram of one byte or more counts as the peer's answer.
            if (got >= 1) {
                r.answered = true;
                break;
            }
            if (got < 0 && errno == ECONNREFUSED) {
                // The peer's port is not open yet (an ICMP answer): give it a moment.
                if (!Pause(timing.resetPauseMs)) break;
            } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
                r.failed = true;
                break;
            }
        }
        if (!Send(&to, r)) {
            r.failed = true;
            break;
        }
    }
    r.cancelled = cancelled_;
    ::close(socket_);
    socket_ = -1;
    {
        std::lock_guard guard(lock_);
        // Stored under the lock for Result, which CancelBurst reads after its join.
        result_ = r;
    }
    // A cancelled burst keeps its result but calls nothing, so HandOver runs only for bursts that
    // end on their own.
    if (!r.cancelled && onEnd) onEnd(r);
}

CHolePunchingEngine::CHolePunchingEngine(VoiceEngineBinding& inner, SHolePunchTiming timing)
    : inner_(inner), timing_(timing) {}

// Bursts are taken out under the lock and cancelled outside it, because a burst thread in HandOver
// needs that lock before it can return.
CHolePunchingEngine::~CHolePunchingEngine() {
    std::map<std::uint16_t, std::unique_ptr<CHolePunch>> bursts;
    {
        std::lock_guard guard(lock_);
        bursts.swap(bursts_);
        pending_.clear();
    }
    for (auto& [port, burst] : bursts) burst->Cancel();
    std::lock_guard guard(lock_);
    finished_.clear();
}

CAudioStream::HolePuncher CHolePunchingEngine::Puncher() {
    return [this](std::uint32_t localAddress, std::uint16_t localPort, std::uint32_t remoteAddress,
                  std::uint16_t remotePort) { Punch(localAddress, localPort, remoteAddress, remotePort); };
}

bool CHolePunchingEngine::Punching() const {
    std::lock_guard guard(lock_);
    return !bursts_.empty();
}

bool CHolePunchingEngine::WaitUntilIdle(int limitMs) const {
    std::unique_lock guard(lock_);
    // True when all bursts have ended within limitMs; HandOver and CancelBurst notify.
    return idle_.wait_for(guard, std::chrono::milliseconds(limitMs), [this] { return bursts_.empty(); });
}

SHolePunchResult CHolePunchingEngine::LastResult() const {
    std::lock_guard guard(lock_);
    return last_;
}

// Ignores the local address and port it is given and punches from this client's own audio port
// instead. Any burst still running on that port is cancelled first. The new burst goes into
// bursts_ before Start, so a HandOver that runs straight away already finds it.
void CHolePunchingEngine::Punch(std::uint32_t, std::uint16_t, std::uint32_t remoteAddress,
                                std::uint16_t remotePort) {
    {
        // Bursts that handed over have returned from their last step by the time the media lock
        // is ours again; their threads only need joining.
        std::vector<std::unique_ptr<CHolePunch>> finished;
        {
            std::lock_guard guard(lock_);
            finished.swap(finished_);
        }
        for (auto& burst : finished) burst->Join();
    }
    // A peer without an address or port gets no burst, although the joins above still happen.
    if (remoteAddress == 0 || remotePort == 0) return;
    const std::uint32_t localAddress = OwnAddress(true);
    const std::uint16_t localPort = AudioPort(true);
    CancelBurst(localPort);

    auto burst = std::make_unique<CHolePunch>();
    CHolePunch* raw = burst.get();
    {
        std::lock_guard guard(lock_);
        bursts_[localPort] = std::move(burst);
    }
    // remoteAddress arrives in network order and is converted for SocketAddress.
    const bool started = raw->Start(
        localAddress, localPort, ntohl(remoteAddress), remotePort, timing_,
        [this, localPort, raw](const SHolePunchResult& result) { HandOver(localPort, raw, result); });
    // The entry is removed again, so later engine calls for this port are not held back by a burst
    // that never ran.
    if (!started) {
        std::unique_ptr<CHolePunch> failed;
        {
            std::lock_guard guard(lock_);
            failed = std::move(bursts_[localPort]);
            bursts_.erase(localPort);
        }
        LogInfo("HolePunch()",
                "Can't open the local media port " + std::to_string(localPort) + ", no hole punching.");
    }
}

// Runs on the burst thread. It polls for the media lock because CancelBurst may be joining this
// thread while its caller holds that lock, and a cancelled burst gives up instead. A burst that
// was already replaced or removed finds another entry, or none, and leaves everything as it is.
void CHolePunchingEngine::HandOver(std::uint16_t port, CHolePunch* burst, const SHolePunchResult& result) {
    // Whoever cancels this burst may hold the media lock while waiting for it: never block on it.
    std::unique_lock media(MediaLock(), std::defer_lock);
    while (!media.try_lock()) {
        if (burst->Cancelled()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard guard(lock_);
    const auto it = bursts_.find(port);
    if (it == bursts_.end() || it->second.get() != burst) return;
    RunPendingSteps(port);
    last_ = result;
    // The burst cannot join its own thread, so it is parked in finished_ for the next Punch to
    // join.
    finished_.push_back(std::move(it->second));
    bursts_.erase(it);
    idle_.notify_all();
    LogInfo("HolePunch()",
            std::string(result.answered ? "Peer answered after " : "No answer from the peer after ") +
                std::to_string(result.cycles) + " cycles, " + std::to_string(result.sent) +
                " datagrams sent.");
}

void CHolePunchingEngine::RunPendingSteps(std::uint16_t port) {
    // Caller holds lock_. For each channel waiting on this port, it replays the receiver binding,
    // then receive, then send followed by the digits queued meanwhile.
    for (auto p = pending_.begin(); p != pending_.end();) {
        if (p->second.port != port) {
            ++p;
            continue;
        }
        const int channel = p->first;
        const SPending steps = p->second;
        p = pending_.erase(p);
        inner_.VeSetLocalReceiver(channel, steps.port, steps.address);
        if (steps.receive) inner_.VeStartReceive(channel);
        if (!steps.send) continue;
        inner_.VeStartSend(channel);
        for (const auto& [digit, inBand] : steps.digits) inner_.VeSendDigit(channel, digit, inBand);
    }
}

// The burst is removed under the lock but cancelled outside it, since its thread may need lock_ in
// HandOver before it can finish. The port's pending steps run after the join.
void CHolePunchingEngine::CancelBurst(std::uint16_t port) {
    std::unique_ptr<CHolePunch> burst;
    {
        std::lock_guard guard(lock_);
        const auto it = bursts_.find(port);
        if (it == bursts_.end()) return;
        burst = std::move(it->second);
        bursts_.erase(it);
    }
    burst->Cancel();
    // The port is free again: what still waited for it goes ahead now.
    std::lock_guard guard(lock_);
    last_ = burst->Result();
    RunPendingSteps(port);
    idle_.notify_all();
}

int CHolePunchingEngine::VeTerminate() {
    std::vector<std::uint16_t> ports;
    {
        std::lock_guard guard(lock_);
        for (const auto& [port, burst] : bursts_) ports.push_back(port);
    }
    // Every burst is cancelled, and its pending steps run, before the wrapped engine terminates.
    for (const std::uint16_t port : ports) CancelBurst(port);
    return inner_.VeTerminate();
}

// Forgets the channel's pending steps, and cancels the burst on its port only when no other
// channel waits. With channels 1 and 2 pending on port 4000, deleting 1 leaves the burst running
// and deleting 2 then cancels it.
int CHolePunchingEngine::VeDeleteChannel(int channel) {
    int port = -1;
    {
        std::lock_guard guard(lock_);
        const auto it = pending_.find(channel);
        if (it != pending_.end()) {
            port = it->second.port;
            pending_.erase(it);
            for (const auto& [other, steps] : pending_) {
                if (steps.port == port) port = -1;  // another channel still waits for this burst
            }
        }
    }
    // Nobody will use the pinhole: stop punching it.
    if (port >= 0) CancelBurst(static_cast<std::uint16_t>(port));
    return inner_.VeDeleteChannel(channel);
}

int CHolePunchingEngine::VeSetLocalReceiver(int channel, int port, const std::string& address) {
    {
        std::lock_guard guard(lock_);
        // A new binding replaces whatever this channel had pending. It is held back only while a
        // burst holds that port; other ports go straight through.
        pending_.erase(channel);
        if (port > 0 && port <= 0xFFFF && bursts_.count(static_cast<std::uint16_t>(port))) {
            pending_[channel] = SPending{port, address, false, false, {}};
            return 0;
        }
    }
    return inner_.VeSetLocalReceiver(channel, port, address);
}

// For a waiting channel, a start only sets a flag that RunPendingSteps acts on later.
int CHolePunchingEngine::VeStartReceive(int channel) {
    {
        std::lock_guard guard(lock_);
        const auto it = pending_.find(channel);
        if (it != pending_.end()) {
            it->second.receive = true;
            return 0;
        }
    }
    return inner_.VeStartReceive(channel);
}

// Stops reach the wrapped engine as well as clearing the pending flag.
int CHolePunchingEngine::VeStopReceive(int channel) {
    {
        std::lock_guard guard(lock_);
        const auto it = pending_.find(channel);
        if (it != pending_.end()) it->second.receive = false;
    }
    return inner_.VeStopReceive(channel);
}

int CHolePunchingEngine::VeStartSend(int channel) {
    {
        std::lock_guard guard(lock_);
        const auto it = pending_.find(channel);
        if (it != pending_.end()) {
            it->second.send = true;
            return 0;
        }
    }
    return inner_.VeStartSend(channel);
}

int CHolePunchingEngine::VeSendDigit(int channel, int digit, bool inBand) {
    {
        std::lock_guard guard(lock_);
        const auto it = pending_.find(channel);
        // Digits are queued only once a held-back send was asked for; a waiting channel that is
        // not sending passes them straight through.
        if (it != pending_.end() && it->second.send) {
            it->second.digits.emplace_back(digit, inBand);
            return 0;
        }
    }
    return inner_.VeSendDigit(channel, digit, inBand);
}

int CHolePunchingEngine::VeStopSend(int channel) {
    {
        std::lock_guard guard(lock_);
        const auto it = pending_.find(channel);
        if (it != pending_.end()) {
            it->second.send = false;
            // Queued digits are dropped together with the send they were waiting for.
            it->second.digits.clear();
        }
    }
    return inner_.VeStopSend(channel);
}
