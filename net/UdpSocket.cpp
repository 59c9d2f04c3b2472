/*
 * Owns one IPv4 datagram socket descriptor. Create makes the socket and applies the options, Bind
 * attaches it to an address, and Open runs both and closes the socket again when binding fails.
 * Moves pass the descriptor along through Release, which leaves the source at -1 so that it closes
 * nothing.
 */
#include "net/UdpSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

CUdpSocket& CUdpSocket::operator=(CUdpSocket&& other) noexcept {
    if (this != &other) {
        // This object's own descriptor is closed first so that it is not lost when the other one
        // is taken over.
        Close();
        fd_ = other.Release();
    }
    return *this;
}

int CUdpSocket::Open(std::uint32_t address, std::uint16_t port, const SUdpSocketOptions& options) {
    if (const int error = Create(options); error != 0) return error;
    const int error = Bind(address, port);
    // A Create failure has already left fd_ at -1, so only a bind failure needs closing here.
    if (error != 0) Close();
    return error;
}

int CUdpSocket::Create(const SUdpSocketOptions& options) {
    Close();
    const int fd =
        ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | (options.nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) return errno;
    if (options.receiveBuffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer, sizeof options.receiveBuffer);
    }
    if (options.timestamps) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    }
    // fd_ is set only after the options are applied, and a failed socket() returns before this
    // point, so the object stays closed.
    fd_ = fd;
    return 0;
}

int CUdpSocket::Bind(std::uint32_t address, std::uint16_t port) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address);
    local.sin_port = htons(port);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return errno;
    return 0;
}

void CUdpSocket::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int CUdpSocket::Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}
