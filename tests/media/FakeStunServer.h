// A STUN server on loopback whose answers each test scripts: it listens on 127.0.0.1 and
// 127.0.0.2 on the same port, counts the requests of each test number (the first byte of the
// transaction ID) and sends back whatever the script returns for a request.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "media/Stun.h"

class FakeStunServer {
public:
    using Datagrams = std::vector<std::vector<std::uint8_t>>;
    // `onSecondary`: the request came to 127.0.0.2. `from`: the sender, host order.
    using Script =
        std::function<Datagrams(const stun::SMessage& request, bool onSecondary, stun::SAddress4 from)>;

    static constexpr std::uint32_t kPrimary = 0x7F000001;
    static constexpr std::uint32_t kSecondary = 0x7F000002;

    explicit FakeStunServer(Script script) : script_(std::move(script)) {
        for (int attempt = 0; attempt < 50 && fds_[1] < 0; ++attempt) {
            Close();
            fds_[0] = Bind(kPrimary, 0);
            fds_[1] = Bind(kSecondary, port_);
        }
        if (fds_[1] < 0) throw std::runtime_error("cannot bind the fake STUN server");
        thread_ = std::thread([this] { Run(); });
    }
    ~FakeStunServer() {
        stop_ = true;
        thread_.join();
        Close();
    }

    std::uint16_t port() const { return port_; }
    // Counts once everything already sent to the server has been read.
    int Requests(std::uint8_t test) const {
        Settle();
        std::lock_guard guard(lock_);
        auto it = requests_.find(test);
        return it == requests_.end() ? 0 : it->second;
    }

    // A binding response to `request` carrying `mapped` and, when given, CHANGED-ADDRESS.
    static std::vector<std::uint8_t> Answer(const stun::SMessage& request, stun::SAddress4 mapped,
                                            stun::SAddress4 changed = {}) {
        stun::SMessage answer;
        answer.type = stun::kBindingResponse;
        answer.id = request.id;
        answer.hasMappedAddress = true;
        answer.mappedAddress = mapped;
        answer.hasChangedAddress = changed.address != 0;
        answer.changedAddress = changed;
        return stun::Encode(answer);
    }

private:
    // Waits for two idle rounds of the server: the second began after this call, so it found the
    // sockets empty.
    void Settle() const {
        std::unique_lock guard(lock_);
        const int target = idleRounds_ + 2;
        idle_.wait(guard, [&] { return idleRounds_ >= target; });
    }

    int Bind(std::uint32_t address, std::uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(address);
        local.sin_port = htons(port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
        socklen_t length = sizeof local;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
        return fd;
    }
    void Close() {
        for (int& fd : fds_) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }
    void Run() {
        while (!stop_) {
            pollfd fds[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
            if (::poll(fds, 2, 10) <= 0) {
                std::lock_guard guard(lock_);
                ++idleRounds_;
                idle_.notify_all();
                continue;
            }
            for (int i = 0; i < 2; ++i) {
                if ((fds[i].revents & POLLIN) == 0) continue;
                std::uint8_t buffer[2048];
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t got = ::recvfrom(fds_[i], buffer, sizeof buffer, 0,
                                               reinterpret_cast<sockaddr*>(&from), &length);
                if (got <= 0) continue;
                stun::SMessage request;
                if (!stun::Decode(buffer, static_cast<std::size_t>(got), request)) continue;
                {
                    std::lock_guard guard(lock_);
                    ++requests_[request.id[0]];
                }
                const stun::SAddress4 sender{ntohs(from.sin_port), ntohl(from.sin_addr.s_addr)};
                for (const auto& datagram : script_(request, i == 1, sender)) {
                    ::sendto(fds_[i], datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from),
                             length);
                }
            }
        }
    }

    Script script_;
    int fds_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    std::map<std::uint8_t, int> requests_;
    int idleRounds_ = 0;
    mutable std::condition_variable idle_;
    std::thread thread_;
};
