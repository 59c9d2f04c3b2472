// CUdpTransport: the SIP transport of the user agent. One UDP socket bound to the client's SIP
// port, a receive thread that hands every datagram to the receiver callback, and the send path
// every SIP message leaves through. Every datagram is scrambled on the wire (WireScramble.h) unless the
// read-only settings key "WireScramble" turned that off for standard servers; received datagrams are
// recognised by their first byte and unscrambled when needed, in either mode.
//
// All messages go to the server address unless SendMsg is given a destination (the sender of the
// request an answer is for).
//
// Robustness:
// - a transient read error (ECONNREFUSED left by an ICMP port-unreachable, EINTR, ENOBUFS,
//   ENOMEM, EAGAIN) is logged and the receive loop goes on; only a broken socket ends it;
// - an empty datagram is ignored instead of ending the loop;
// - a datagram larger than the receive buffer is dropped whole (MSG_TRUNC tells its real size)
//   instead of being parsed cut short;
// - the receive thread waits in poll() without a time limit, so an idle line costs nothing;
//   StopModule wakes it at once (an eventfd in its poll set) and waits for it
//   (at most 2000 ms) before the socket is closed, so the descriptor number is never closed
//   under a thread that still polls it;
// - a send holds `socketLock_` shared while it uses the descriptor and closing holds it
//   exclusively, so a retransmission on the timer thread never writes to a descriptor that the
//   owner closed (and the system may have handed out again);
// - SendMsg scrambles into its own buffer and leaves the caller's data as it was.
#pragma once

#include <netinet/in.h>

#include <sys/types.h>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

// An IPv4 destination or source, host byte order.
struct SDestination {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    bool operator==(const SDestination&) const = default;
};

class CUdpTransport {
public:
    // The largest UDP datagram, and one byte for the terminating NUL.
    static constexpr std::size_t kRxBufferSize = 65536;
    static constexpr int kStopBoundMs = 2000;

    // One received datagram, unscrambled; `data` stays valid for the call only and is followed
    // by a NUL byte. Runs on the receive thread.
    using Receiver = std::function<void(const char* data, std::size_t length, const SDestination& from)>;

    CUdpTransport();
    virtual ~CUdpTransport();
    CUdpTransport(const CUdpTransport&) = delete;
    CUdpTransport& operator=(const CUdpTransport&) = delete;

    // Where received datagrams go; set before StartModule.
    void SetReceiver(Receiver receiver) { receiver_ = std::move(receiver); }

    // Configuration, before StartModule.
    void SetServer(std::uint32_t address, std::uint16_t port);
    SDestination Server() const;
    void SetListen(std::uint16_t port, std::uint32_t address);
    // Scrambling of sent datagrams ("WireScramble", default on).
    void SetWireScramble(bool on) { scramble_ = on; }
    bool WireScramble() const { return scramble_; }

    // Opens and binds the socket and starts the receive thread. True when running (also when it
    // already was).
    bool StartModule();
    // Ends the receive thread (waits at most kStopBoundMs) and closes the socket.
    void StopModule();
    bool IsRunning() const { return running_.load(); }
    // The port the socket is bound to (0 while closed).
    std::uint16_t BoundPort() const;

    // Sends one datagram: the byte count, -1 for a refused send (no socket, no destination), 0
    // after an internal fault. A failed sendto is logged and its result returned.
    int SendMsg(const char* data, int length, const SDestination* destination = nullptr);
    // One read of the socket: a datagram is logged, unscrambled and handed to the receiver. A
    // positive result keeps the receive loop going; 0 or less ends it.
    int Receive();

    // Log entries of this layer.
    void LogError(std::string_view where, std::string_view what) const;
    void LogInfo(std::string_view where, std::string_view what) const;
    void LogMessage(bool outgoing, std::string_view text) const;

protected:
    // The socket read; a seam for tests that inject read errors. Returns what recvfrom returns
    // (with MSG_TRUNC, the real datagram size), errno set on failure.
    virtual ssize_t ReadDatagram(char* buffer, std::size_t capacity, sockaddr_in* from);

    int Socket() const { return sock_.load(); }

private:
    void ReceiveLoop();
    void CloseSocket();

    mutable std::mutex configLock_;
    std::uint32_t listenAddress_ = 0;
    std::uint16_t listenPort_ = 5060;
    std::uint32_t serverAddress_ = 0;
    std::uint16_t serverPort_ = 0;
    std::atomic<bool> scramble_{true};

    // Held shared while a send uses `sock_`, exclusively while the socket is closed.
    mutable std::shared_mutex socketLock_;
    std::atomic<int> sock_{-1};
    int wakeFd_ = -1;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequested_{false};
    std::mutex threadLock_;
    std::condition_variable ended_;
    std::thread thread_;

    Receiver receiver_;
    std::vector<char> rxBuffer_ = std::vector<char>(kRxBufferSize);
    std::size_t rxLength_ = 0;
};
