// The lab of nat_lab/nat_lab.sh for one test, made when the object is and removed when it goes,
// whatever the test's outcome; its namespaces carry the test's process id in their names.
// - "cone", "symmetric": a client namespace behind a router namespace that masquerades (keeping
//   ports, or with --random-fully), and a server namespace outside with two addresses.
// - "roam": a client namespace joined to the server namespace by two networks, 10.77.1.0/24 over
//   the client's interface c1 (its default route) and 10.77.2.0/24 over c2, with the server at
//   198.18.0.2 reachable over either; a test changes the client's addresses and routes with Ip().
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace integration {

inline const std::string kLab = std::string(PEXILO_SOURCE_DIR) + "/tests/integration/nat_lab/nat_lab.sh";
inline constexpr std::uint32_t kRouterOutside = 0xC6120001;  // 198.18.0.1, the address the NAT maps to

class NatLab {
public:
    NatLab(const std::string& mode, const std::string& log)
        : prefix_("pxn" + std::to_string(::getpid() % 100000)) {
        ok_ = std::system((kLab + " up " + prefix_ + " " + mode + " >" + log + " 2>&1").c_str()) == 0;
    }
    ~NatLab() { std::system((kLab + " down " + prefix_ + " >/dev/null 2>&1").c_str()); }
    NatLab(const NatLab&) = delete;
    NatLab& operator=(const NatLab&) = delete;

    bool ok() const { return ok_; }
    std::string Namespace(const char* role) const { return prefix_ + "-" + role; }
    // The lab's interface `name` ("c1", "s2", ...).
    std::string Link(const char* name) const { return prefix_ + "-" + name; }

    // Runs `commands` (ip commands without the "ip", one a line, an "@" standing for the lab's
    // interface prefix: "addr del 10.77.1.2/24 dev @c1") in the namespace of `role`, all in one
    // ip process, so they reach the kernel as one burst. True when every one succeeded.
    bool Ip(const char* role, std::string commands) const {
        for (std::size_t at = commands.find('@'); at != std::string::npos; at = commands.find('@', at)) {
            commands.replace(at, 1, prefix_ + "-");
        }
        FILE* ip = ::popen(("ip -n " + Namespace(role) + " -batch - 2>&1").c_str(), "w");
        if (ip == nullptr) return false;
        const bool written = std::fwrite(commands.data(), 1, commands.size(), ip) == commands.size();
        return ::pclose(ip) == 0 && written;
    }

    // Runs `work` on a thread that lives in the client's namespace: the sockets it opens are there.
    bool InClient(const std::function<void()>& work) const { return In("cli", work); }
    bool In(const char* role, const std::function<void()>& work) const {
        bool entered = false;
        std::thread inside([&] {
            const int fd = ::open(("/run/netns/" + Namespace(role)).c_str(), O_RDONLY | O_CLOEXEC);
            entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
            if (fd >= 0) ::close(fd);
            if (entered) work();
        });
        inside.join();
        return entered;
    }

private:
    std::string prefix_;
    bool ok_ = false;
};

}  // namespace integration
