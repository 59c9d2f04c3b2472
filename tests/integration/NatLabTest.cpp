// The NAT probe behind a real NAT: the client in a network namespace behind a router namespace
// that masquerades (keeping ports, or with --random-fully), stund in a third namespace with two
// addresses. The namespaces are made by nat_lab/nat_lab.sh and exist only for the test.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "integration/StunServerProcess.h"
#include "media/NatProbe.h"
#include "media/OwnAddress.h"
#include "media/OwnAddressScope.h"
#include "support/TempDir.h"

namespace {

using integration::FindProgram;
using integration::StunServerProcess;

const std::string kLab = std::string(PEXILO_SOURCE_DIR) + "/tests/integration/nat_lab/nat_lab.sh";
constexpr std::uint32_t kRouterOutside = 0xC6120001;  // 198.18.0.1, the address the NAT maps to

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
    bool InClient(const std::function<void()>& work) const {
        bool entered = false;
        std::thread inside([&] {
            const int fd = ::open(("/run/netns/" + Namespace("cli")).c_str(), O_RDONLY | O_CLOEXEC);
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

struct LabCase {
    const char* mode;
    NatType expected;
};

class NatLabTest : public ::testing::TestWithParam<LabCase> {
protected:
    void SetUp() override {
        for (const char* tool : {"ip", "iptables", "stund"}) {
            ASSERT_FALSE(FindProgram(tool).empty()) << tool << " is missing: run scripts/setup";
        }
        ASSERT_EQ(::geteuid(), 0u) << "the NAT lab needs root for its network namespaces";
    }
    TempDir dir_;
};

TEST_P(NatLabTest, VerdictAndMappingBehindTheNat) {
    const LabCase& c = GetParam();
    NatLab lab(c.mode, dir_.File("lab.log"));
    ASSERT_TRUE(lab.ok()) << ReadAll(dir_.File("lab.log"));
    StunServerProcess server("198.18.0.2", "198.18.0.3", 3478, dir_.File("stund.log"),
                             {"ip", "netns", "exec", lab.Namespace("srv")});
    ASSERT_TRUE(server.Started());

    OwnAddressScope scope({"10.77.1.2"});
    scope.settings().stunServer = "198.18.0.2";
    scope.settings().stunPort = 3478;
    bool ready = false, sip = false, audio = false;
    NatType type = NatType::kFailure;
    stun::SAddress4 mapped;
    SNatTestDetail detail;
    ASSERT_TRUE(lab.InClient([&] {
        ready = server.WaitReady();
        if (!ready) return;
        type = NatTypeTest("198.18.0.2", 3478, 0, &mapped, {}, &detail);
        sip = InitialSipStun();
        audio = InitialAudioPort();
    }));
    ASSERT_TRUE(ready) << ReadAll(dir_.File("stund.log"));
    EXPECT_EQ(type, c.expected) << NatTypeName(type);
    EXPECT_EQ(mapped.address, kRouterOutside);
    EXPECT_TRUE(detail.behindNat);
    EXPECT_FALSE(detail.test2);  // a NAT lets in only what answers its own mapping
    EXPECT_EQ(detail.sameMapping, c.expected != NatType::kSymmetric);

    // The probes keep what the far side must use: the router's outside address and mapped ports.
    ASSERT_TRUE(sip);
    ASSERT_TRUE(audio);
    EXPECT_EQ(OwnAddressText(false), "198.18.0.1");
    EXPECT_EQ(OwnAddressText(true), "10.77.1.2");
    EXPECT_NE(PublicValues().sipPort, 0);
    EXPECT_NE(PublicValues().audioPort, 0);
    if (c.expected != NatType::kSymmetric) {
        // Linux keeps the source port where it is free.
        EXPECT_EQ(PublicValues().sipPort, SipPort(true));
        EXPECT_EQ(PublicValues().audioPort, AudioPort(true));
    }
    RecordProperty("verdict", NatTypeName(type));
    RecordProperty("sip", OwnAddressText(false) + ":" + std::to_string(SipPort(false)) + " for " +
                              OwnAddressText(true) + ":" + std::to_string(SipPort(true)));
}

INSTANTIATE_TEST_SUITE_P(Masquerade, NatLabTest,
                         ::testing::Values(LabCase{"cone", NatType::kPortRestrictedCone},
                                           LabCase{"symmetric", NatType::kSymmetric}),
                         [](const auto& info) { return std::string(info.param.mode); });

}  // namespace
