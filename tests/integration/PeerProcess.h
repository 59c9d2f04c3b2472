// A real peer (sipp, kamailio, a relay script) run as a child process for one test: its own
// process group, output to a log file, stopped with SIGTERM (then SIGKILL) when the object goes.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sip/UdpTestPeer.h"

extern char** environ;

namespace integration {

class PeerProcess {
public:
    PeerProcess(const std::vector<std::string>& argv, const std::string& logPath) : logPath_(logPath) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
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
        group_ = pid_;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    ~PeerProcess() { Stop(); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool Started() const { return pid_ > 0; }

    // The exit status once the process ended within `timeoutMs`.
    std::optional<int> WaitExit(int timeoutMs) {
        if (exitStatus_) return exitStatus_;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (pid_ > 0) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                pid_ = -1;
                if (group_ > 1) ::kill(-group_, SIGKILL);  // leftovers of its own group, if any
                return exitStatus_;
            }
            if (std::chrono::steady_clock::now() >= end) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return exitStatus_;
    }

    void Stop() {
        if (pid_ <= 1 || group_ <= 1) return;
        ::kill(-group_, SIGTERM);
        if (!WaitExit(3000)) {
            ::kill(-group_, SIGKILL);
            WaitExit(3000);
        }
    }

    std::string Log() const { return ReadAll(logPath_); }

private:
    static std::string ReadAll(const std::string& path) {
        std::string out;
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            char buffer[4096];
            std::size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
            std::fclose(f);
        }
        return out;
    }

    std::string logPath_;
    pid_t pid_ = -1;
    pid_t group_ = -1;
    std::optional<int> exitStatus_;
};

// Waits until something is bound to UDP `address`:port (a peer that finished starting), in the
// calling thread's network namespace.
inline bool WaitUntilBound(std::uint16_t port, int timeoutMs, std::uint32_t address = siptest::kLoopback) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(address);
        const bool busy =
            ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
        ::close(fd);
        if (busy) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// kamailio in the foreground on `config`, with its working and runtime files in `dir` and
// `sharedMb` megabytes of shared memory; the caller waits until its port is bound.
inline std::unique_ptr<PeerProcess> StartKamailio(const std::string& program, const std::string& config,
                                                  const std::string& dir, const std::string& log,
                                                  const std::string& sharedMb = "32") {
    return std::make_unique<PeerProcess>(std::vector<std::string>{program, "-f", config, "-DD", "-E", "-w",
                                                                  dir, "-Y", dir, "-m", sharedMb, "-M", "4"},
                                         log);
}

// The scrambling relay (`script`) from 127.0.0.1:`listen` to the server at 127.0.0.1:`upstream`;
// the caller waits until its port is bound.
inline std::unique_ptr<PeerProcess> StartRelay(const std::string& script, std::uint16_t listen,
                                               std::uint16_t upstream, const std::string& log) {
    return std::make_unique<PeerProcess>(
        std::vector<std::string>{"/usr/bin/python3", "-u", script, "--listen",
                                 "127.0.0.1:" + std::to_string(listen), "--upstream",
                                 "127.0.0.1:" + std::to_string(upstream)},
        log);
}

inline std::string FindProgram(const std::vector<std::string>& candidates) {
    for (const std::string& c : candidates) {
        if (::access(c.c_str(), X_OK) == 0) return c;
    }
    return {};
}

}  // namespace integration
