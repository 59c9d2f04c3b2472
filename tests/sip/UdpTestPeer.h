// A plain UDP socket on 127.0.0.1 for transport tests: it plays the server (or any other sender)
// opposite the user agent, and helpers to find a free port and build SIP answers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace siptest {

inline constexpr std::uint32_t kLoopback = 0x7F000001;  // 127.0.0.1, host order

class UdpTestPeer {
public:
    // Binds to 127.0.0.1:port (0: any free port).
    explicit UdpTestPeer(std::uint16_t port = 0, std::uint32_t address = kLoopback) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        local.sin_addr.s_addr = htonl(address);
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) {
            socklen_t size = sizeof local;
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size);
            port_ = ntohs(local.sin_port);
        }
    }
    ~UdpTestPeer() {
        if (fd_ >= 0) ::close(fd_);
    }
    UdpTestPeer(const UdpTestPeer&) = delete;
    UdpTestPeer& operator=(const UdpTestPeer&) = delete;

    bool Ok() const { return fd_ >= 0 && port_ != 0; }
    std::uint16_t Port() const { return port_; }

    bool SendTo(std::uint16_t port, std::string_view data) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(kLoopback);
        return ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                        sizeof to) == static_cast<ssize_t>(data.size());
    }

    // Waits (real time, at most `timeoutMs`) for one datagram; its bytes, sender port and sender
    // address (host order).
    std::optional<std::string> Receive(int timeoutMs = 2000, std::uint16_t* fromPort = nullptr,
                                       std::uint32_t* fromAddress = nullptr) const {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) return std::nullopt;
        std::vector<char> buffer(65536);
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t n =
            ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (n < 0) return std::nullopt;
        if (fromPort != nullptr) *fromPort = ntohs(from.sin_port);
        if (fromAddress != nullptr) *fromAddress = ntohl(from.sin_addr.s_addr);
        return std::string(buffer.data(), static_cast<std::size_t>(n));
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A port that was free a moment ago on 127.0.0.1 (the user agent refuses port 0).
inline std::uint16_t FreeUdpPort() {
    UdpTestPeer probe;
    return probe.Port();
}

inline std::string XorWire(std::string_view data) {
    std::string out(data);
    for (char& c : out) c = static_cast<char>(static_cast<unsigned char>(c) ^ 0xB5);
    return out;
}

// The header line of `message` whose name is `name` (case-sensitive, first match), without CR LF.
inline std::string HeaderLine(std::string_view message, std::string_view name) {
    std::size_t pos = 0;
    while (pos < message.size()) {
        std::size_t end = message.find("\r\n", pos);
        if (end == std::string_view::npos) end = message.size();
        const std::string_view line = message.substr(pos, end - pos);
        if (line.size() > name.size() && line.substr(0, name.size()) == name && line[name.size()] == ':') {
            return std::string(line);
        }
        if (line.empty()) break;
        pos = end + 2;
    }
    return {};
}

// All header lines of a message (start line excluded), in order, up to the empty line.
inline std::vector<std::string> HeaderLines(std::string_view message) {
    std::vector<std::string> lines;
    std::size_t pos = message.find("\r\n");
    while (pos != std::string_view::npos && pos + 2 < message.size()) {
        pos += 2;
        const std::size_t end = message.find("\r\n", pos);
        if (end == std::string_view::npos || end == pos) break;
        lines.emplace_back(message.substr(pos, end - pos));
        pos = end;
    }
    return lines;
}

// An answer to `request`: its Via, From, CSeq and Call-ID lines, its To line (with `toTag`
// appended when given), then `extra` (lines each ending in CR LF) and Content-Length 0.
inline std::string AnswerTo(std::string_view request, int status, std::string_view reason,
                            std::string_view extra = {}, std::string_view toTag = "srv1") {
    std::string out = "SIP/2.0 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    out += HeaderLine(request, "Via") + "\r\n";
    out += HeaderLine(request, "From") + "\r\n";
    std::string to = HeaderLine(request, "To");
    if (!toTag.empty() && to.find("tag=") == std::string::npos) to += ";tag=" + std::string(toTag);
    out += to + "\r\n";
    out += HeaderLine(request, "Call-ID") + "\r\n";
    out += HeaderLine(request, "CSeq") + "\r\n";
    out += extra;
    out += "Content-Length: 0\r\n\r\n";
    return out;
}

}  // namespace siptest
