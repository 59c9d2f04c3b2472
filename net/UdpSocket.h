// CUdpSocket: one IPv4 UDP socket, opened and bound in one step and closed when it goes. The SIP
// transport, the voice engine, the video sockets, the hole puncher and the NAT probe all open
// their sockets through it.
#pragma once

#include <cstdint>

struct SUdpSocketOptions {
    bool nonBlocking = false;
    int receiveBuffer = 0;    // SO_RCVBUF in bytes; 0 leaves the system's
    bool timestamps = false;  // SO_TIMESTAMPNS: arrival times with each datagram
};

class CUdpSocket {
public:
    CUdpSocket() = default;
    ~CUdpSocket() { Close(); }
    CUdpSocket(CUdpSocket&& other) noexcept : fd_(other.Release()) {}
    CUdpSocket& operator=(CUdpSocket&& other) noexcept;
    CUdpSocket(const CUdpSocket&) = delete;
    CUdpSocket& operator=(const CUdpSocket&) = delete;

    // Opens a close-on-exec socket and binds it to `address`:`port` (host byte order; 0 for any
    // address or a port of the system's choice). 0, or the errno of the step that failed; the
    // socket is then closed. An open socket is closed first.
    int Open(std::uint32_t address, std::uint16_t port, const SUdpSocketOptions& options = {});
    // The two steps of Open, for callers that report them apart: 0 or the errno. A failed Bind
    // leaves the socket open.
    int Create(const SUdpSocketOptions& options = {});
    int Bind(std::uint32_t address, std::uint16_t port);
    void Close();
    // Gives the descriptor up to the caller (-1 when closed).
    int Release();
    int Fd() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};
