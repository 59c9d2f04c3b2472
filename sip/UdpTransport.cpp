/*
 * Runs one UDP socket with a receive thread and a send path. SetServer and SetListen store
 * settings under configLock_. StartModule copies them, binds the socket, creates an eventfd and
 * starts ReceiveLoop. The loop polls the socket and the eventfd and calls Receive for each
 * readable datagram; Receive passes it to receiver_. StopModule and the destructor set
 * stopRequested_, signal the eventfd, join the thread and only then close the descriptors. SendMsg
 * holds socketLock_ shared while it uses sock_.
 */
#include "sip/UdpTransport.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "app/Log.h"
#include "net/UdpSocket.h"
#include "sip/WireScramble.h"

namespace {

// Read errors after which the socket is still usable: an ICMP error left by an earlier send,
// an interrupted call, a momentary shortage of buffers, or a datagram that vanished between
// poll and read (a bad checksum).
bool IsTransientReadError(int error) {
    switch (error) {
        case ECONNREFUSED:
        case ECONNRESET:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case EINTR:
        case ENOBUFS:
        case ENOMEM:
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        // This case is compiled only where EWOULDBLOCK has its own value; two case labels with the
        // same value would not compile.
        case EWOULDBLOCK:
#endif
            return true;
        default:
            return false;
    }
}

}  // namespace

CUdpTransport::CUdpTransport() = default;

CUdpTransport::~CUdpTransport() {
    // The owner stops the module before the receiver's target goes; this is the last safety net.
    stopRequested_ = true;
    if (wakeFd_ >= 0) {
        // Writing an 8-byte increment of 1 makes wakeFd_ readable, so a poll in ReceiveLoop
        // returns at once and sees stopRequested_.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    CloseSocket();
}

void CUdpTransport::SetServer(std::uint32_t address, std::uint16_t port) {
    std::lock_guard<std::mutex> guard(configLock_);
    serverAddress_ = address;
    serverPort_ = port;
}

SDestination CUdpTransport::Server() const {
    std::lock_guard<std::mutex> guard(configLock_);
    return {serverAddress_, serverPort_};
}

void CUdpTransport::SetListen(std::uint16_t port, std::uint32_t address) {
    std::lock_guard<std::mutex> guard(configLock_);
    listenPort_ = port;
    listenAddress_ = address;
}

std::uint16_t CUdpTransport::BoundPort() const {
    // The shared lock keeps CloseSocket from closing the descriptor during getsockname. The result
    // is 0 when the socket is closed or the call fails.
    std::shared_lock<std::shared_mutex> guard(socketLock_);
    const int sock = sock_.load();
    if (sock < 0) return 0;
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
    return ntohs(local.sin_port);
}

void CUdpTransport::LogError(std::string_view where, std::string_view what) const {
    ::LogError(where, what);
}
void CUdpTransport::LogInfo(std::string_view where, std::string_view what) const {
    ::LogInfo(where, what);
}
void CUdpTransport::LogMessage(bool outgoing, std::string_view text) const {
    ::LogSipMessage(outgoing, text);
}

void CUdpTransport::CloseSocket() {
    // The exclusive lock waits for each SendMsg and BoundPort holding the lock shared.
    // exchange(-1) makes sure a descriptor is closed only once, even if two callers race.
    std::unique_lock<std::shared_mutex> guard(socketLock_);
    const int sock = sock_.exchange(-1);
    if (sock >= 0) ::close(sock);
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
        wakeFd_ = -1;
    }
}

bool CUdpTransport::StartModule() {
    // threadLock_ serializes starts with StopModule and with the end of ReceiveLoop, which also
    // takes it.
    std::lock_guard<std::mutex> guard(threadLock_);
    if (running_.load()) return true;
    std::uint16_t port = 0;
    std::uint32_t address = 0;
    {
        std::lock_guard<std::mutex> config(configLock_);
        port = listenPort_;
        address = listenAddress_;
    }
    // Port 0 is refused rather than letting the system pick a port.
    if (port == 0) {
        LogError("StartModule()", "listen port null");
        return false;
    }
    if (thread_.joinable()) thread_.join();  // a loop that ended on its own, or a timed-out stop
    // Releases a socket and eventfd left open by a stop that timed out. The old thread has just
    // been joined, so nothing still polls them.
    CloseSocket();

    CUdpSocket socket;
    if (const int error = socket.Create(); error != 0) {
        // Create returns its error code, which is copied into errno before LogSystemError is
        // called.
        errno = error;
        LogSystemError();
        LogError("StartModule()", "Create Socket Error...");
        return false;
    }
    if (address == 0) LogInfo("StartModule()", "listen IP is empty, using INADDR_ANY instead......");
    if (const int error = socket.Bind(address, port); error != 0) {
        errno = error;
        LogSystemError();
        LogError("StartModule()", "bind()");
        return false;
    }
    // The eventfd is non-blocking, so the wake-up writes in StopModule and the destructor never
    // block.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        LogSystemError();
        LogError("StartModule()", "Create thread");
        return false;
    }
    // The socket, the cleared stop flag and running_ are all set before the thread starts. The
    // loop's first load then sees the new descriptor, and a StopModule called right away finds the
    // module running and waits for it.
    sock_ = socket.Release();
    stopRequested_ = false;
    running_ = true;
    try {
        thread_ = std::thread(&CUdpTransport::ReceiveLoop, this);
    } catch (const std::exception& error) {
        // If the thread cannot be created, running_ is rolled back and the socket and eventfd are
        // closed, so a later StartModule starts clean.
        running_ = false;
        LogError("StartModule()", std::string("Create thread: ") + error.what());
        CloseSocket();
        return false;
    }
    return true;
}

void CUdpTransport::StopModule() {
    // The flag is set before threadLock_ is taken, so the loop sees it after any poll return even
    // while this call waits for the lock.
    stopRequested_ = true;
    std::unique_lock<std::mutex> guard(threadLock_);
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
    }
    // A handler on the receive thread cannot join its own thread or wait for its own loop to end.
    // It returns with the flag set, and the loop ends after Receive returns.
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
        return;  // asked from a handler on the receive thread: the loop ends when it returns
    }
    // wait_for releases threadLock_ while it sleeps, which lets ReceiveLoop take the lock to clear
    // running_ and notify. The predicate also covers a loop that had already ended.
    if (!ended_.wait_for(guard, std::chrono::milliseconds(kStopBoundMs), [&] { return !running_.load(); })) {
        // The socket stays open until the thread ends (the destructor or the next start joins it).
        LogError("StopModule()", "Wait Thread Terminate Timeout!");
        return;
    }
    // The join comes before CloseSocket, so the descriptor number is closed only after no thread
    // can poll it.
    if (thread_.joinable()) thread_.join();
    CloseSocket();
}

void CUdpTransport::ReceiveLoop() {
    // The descriptor is loaded once. Every path in this file that closes it joins this thread
    // first.
    const int sock = sock_.load();
    while (!stopRequested_.load()) {
        pollfd fds[2] = {{sock, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // No time limit: a datagram or StopModule's eventfd ends the wait, so an idle line
        // costs no wake-ups.
        const int ready = ::poll(fds, 2, -1);
        // The eventfd is never read, so its counter stays set once it is signalled. This check is
        // what ends the loop instead of an endless series of poll returns.
        if (stopRequested_.load()) break;
        if (ready < 0) {
            if (errno == EINTR) continue;
            LogSystemError();
            LogError("Receive()", "poll()");
            break;
        }
        if (ready == 0) continue;
        // POLLERR is handed to Receive too, so recvfrom takes the pending socket error, such as an
        // ICMP refusal, and reports it as transient.
        if ((fds[0].revents & (POLLIN | POLLERR)) != 0) {
            // Receive returns 1 or the datagram length to keep going, and -1 only for a read error
            // that is not transient.
            if (Receive() <= 0) break;
        } else if ((fds[0].revents & POLLNVAL) != 0) {
            LogError("Receive()", "socket is invalid");
            break;
        }
    }
    // running_ is cleared under threadLock_, so StopModule cannot check its predicate and then
    // sleep through this notify.
    std::lock_guard<std::mutex> guard(threadLock_);
    running_ = false;
    ended_.notify_all();
}

ssize_t CUdpTransport::ReadDatagram(char* buffer, std::size_t capacity, sockaddr_in* from) {
    socklen_t size = sizeof *from;
    // MSG_TRUNC makes the result the full datagram size even past capacity. MSG_DONTWAIT returns
    // EAGAIN instead of blocking when the datagram is gone after poll.
    return ::recvfrom(sock_.load(), buffer, capacity, MSG_TRUNC | MSG_DONTWAIT,
                      reinterpret_cast<sockaddr*>(from), &size);
}

int CUdpTransport::Receive() {
    try {
        rxBuffer_[0] = '\0';
        sockaddr_in from{};
        errno = 0;
        // One byte is held back for the NUL: a 65535-byte datagram fills bytes 0 to 65534, and the
        // NUL goes at 65535.
        const ssize_t n = ReadDatagram(rxBuffer_.data(), kRxBufferSize - 1, &from);
        if (n < 0) {
            // errno is saved before the logging calls so that the check tests the read's own
            // error.
            const int error = errno;
            LogSystemError();
            if (IsTransientReadError(error)) {
                LogInfo("Receive()", "recv() failed for now; still receiving");
                return 1;
            }
            LogError("Receive()", "recv()");
            return -1;
        }
        if (n == 0) {
            LogInfo("Receive()", "empty datagram ignored");
            return 1;
        }
        // With MSG_TRUNC, n is the real size. A 70000-byte datagram gives n = 70000 > 65535, so it
        // is dropped and the loop continues.
        if (static_cast<std::size_t>(n) > kRxBufferSize - 1) {
            rxBuffer_[0] = '\0';
            LogError("Receive()",
                     "datagram of " + std::to_string(n) + " bytes is larger than the buffer; dropped");
            return 1;
        }
        const std::size_t length = static_cast<std::size_t>(n);
        // The log shows the bytes as received, before unscrambling.
        LogMessage(false, std::string_view(rxBuffer_.data(), length));
        WireScrambleReceive(rxBuffer_.data(), length);
        rxBuffer_[length] = '\0';
        rxLength_ = length;
        // The source is converted to host byte order, which is what SDestination uses.
        const SDestination source{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
        // The receiver runs on this thread and reads rxBuffer_ directly, so the data is valid only
        // until the next Receive.
        if (receiver_) receiver_(rxBuffer_.data(), length, source);
        return static_cast<int>(length);
    } catch (...) {
        LogError("CallControl::Receive()", "There is an excepion occured!");
        // An exception from the receiver or from logging is logged, and 1 is returned so the loop
        // keeps running.
        return 1;
    }
}

int CUdpTransport::SendMsg(const char* data, int length, const SDestination* destination) {
    try {
        // The descriptor stays open (and ours) until this send is done.
        std::shared_lock<std::shared_mutex> socketGuard(socketLock_);
        const int sock = sock_.load();
        if (sock < 0) {
            LogError("SendMsg()", "socket is invalid");
            return -1;
        }
        SDestination to = Server();
        // A destination replaces the server only when both its address and its port are non-zero;
        // otherwise the message goes to the server.
        if (destination != nullptr && destination->address != 0 && destination->port != 0) to = *destination;
        if (to.address == 0 || to.port == 0) {
            LogError("SendMsg()", "not specify peer address");
            return -1;
        }
        if (data == nullptr || length <= 0) {
            LogError("SendMsg()", "nothing to send");
            return -1;
        }
        std::string wire(data, static_cast<std::size_t>(length));
        if (scramble_.load()) WireScrambleSend(wire.data(), wire.size());
        // Messages shorter than 8 bytes are not logged, such as the 4-byte CR LF keep-alive.
        if (length >= 8) LogMessage(true, wire);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(to.port);
        peer.sin_addr.s_addr = htonl(to.address);
        const ssize_t sent = ::sendto(sock, wire.data(), wire.size(), 0,
                                      reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
        if (sent < 1) {
            LogSystemError();
            LogError("SendMsg()", "sendto()");
        }
        // A failed sendto returns -1, and a zero-byte send returns 0.
        return static_cast<int>(sent);
    } catch (...) {
        LogError("CallControl::SendData()", "There is an excepion occured!");
        return 0;
    }
}
