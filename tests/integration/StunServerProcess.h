// stund, the RFC 3489 STUN server, run for one test: on two addresses of loopback (or of a network
// namespace, through "ip netns exec"), in its own process group, stopped when the object goes.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "media/Stun.h"

extern char** environ;

namespace integration {

// The full path of a program found in the usual places, empty when there is none.
inline std::string FindProgram(const std::string& name) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = path.find(':', start);
        const std::string dir =
            path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

// True when a UDP socket can be bound to `address`:`port` right now.
inline bool UdpPortFree(const std::string& address, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    ::close(fd);
    return free;
}

// One binding request to `address`:`port`; true when an answer comes within `waitMs`.
inline bool StunAnswers(const std::string& address, std::uint16_t port, int waitMs) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    const std::vector<std::uint8_t> request = stun::Encode(stun::BindingRequest(1, 0));
    ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    bool answered = false;
    if (::poll(&p, 1, waitMs) == 1) {
        std::uint8_t buffer[2048];
        answered = ::recv(fd, buffer, sizeof buffer, 0) > 0;
    }
    ::close(fd);
    return answered;
}

class StunServerProcess {
public:
    // `prefix` runs stund inside something, e.g. {"ip", "netns", "exec", "lab-server"}.
    StunServerProcess(std::string primary, std::string secondary, std::uint16_t port, std::string logPath,
                      std::vector<std::string> prefix = {})
        : primary_(std::move(primary)), port_(port) {
        const std::string stund = FindProgram("stund");
        if (stund.empty()) return;
        std::vector<std::string> argv = prefix;
        if (!argv.empty()) argv[0] = FindProgram(argv[0]);
        argv.insert(argv.end(), {stund, "-h", primary_, "-a", secondary, "-p", std::to_string(port), "-o",
                                 std::to_string(port + 1)});
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    ~StunServerProcess() { Stop(); }
    StunServerProcess(const StunServerProcess&) = delete;
    StunServerProcess& operator=(const StunServerProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    std::uint16_t port() const { return port_; }

    // Waits until the server answers from this process's network (up to `tries` × 100 ms).
    bool WaitReady(int tries = 50) const {
        for (int i = 0; i < tries && pid_ > 0; ++i) {
            if (StunAnswers(primary_, port_, 100)) return true;
        }
        return false;
    }

    void Stop() {
        if (pid_ <= 1) return;
        ::kill(-pid_, SIGTERM);
        for (int i = 0; i < 150; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    std::string primary_;
    std::uint16_t port_;
    pid_t pid_ = -1;
};

}  // namespace integration
