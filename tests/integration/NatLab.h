// The NAT lab of nat_lab/nat_lab.sh for one test: a client namespace behind a router namespace
// that masquerades (keeping ports, or with --random-fully), and a server namespace outside with
// two addresses. Made when the object is, removed when it goes, whatever the test's outcome.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdint>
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
