// The NAT probe and the hole punch behind a real NAT: the client in a network namespace behind a
// router namespace that masquerades (keeping ports, or with --random-fully), stund in a third
// namespace with two addresses. The namespaces are made by nat_lab/nat_lab.sh and exist only for
// the test.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "integration/NatLab.h"
#include "integration/StunServerProcess.h"
#include "media/HolePunch.h"
#include "media/NatProbe.h"
#include "media/OwnAddress.h"
#include "media/OwnAddressScope.h"
#include "media/StreamSet.h"
#include "net/Sdp.h"
#include "support/FakeVoiceEngine.h"
#include "support/TempDir.h"

namespace {

using integration::FindProgram;
using integration::kRouterOutside;
using integration::NatLab;
using integration::StunServerProcess;

struct LabCase {
    const char* mode;
    NatType expected;
};
void PrintTo(const LabCase& c, std::ostream* os) {
    *os << c.mode;
}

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
    FakeVoiceEngine engine;
    CStreamSet streams(&engine);
    PublishStreamSet(&streams);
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
    // What a call's offer announces from behind the NAT.
    MediaDesList offer;
    ASSERT_EQ(streams.GetLocalMediaDes(&offer, true), 0);
    PublishStreamSet(nullptr);
    CSdp sdp;
    sdp.SetLocalMediaDes(&offer);
    const std::string text = sdp.Encode();
    EXPECT_THAT(text, ::testing::HasSubstr("c=IN IP4 198.18.0.1\r\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("m=audio " + std::to_string(PublicValues().audioPort) + " "));
    RecordProperty("sdp", text);
    RecordProperty("verdict", NatTypeName(type));
    RecordProperty("sip", OwnAddressText(false) + ":" + std::to_string(SipPort(false)) + " for " +
                              OwnAddressText(true) + ":" + std::to_string(SipPort(true)));
}

INSTANTIATE_TEST_SUITE_P(Masquerade, NatLabTest,
                         ::testing::Values(LabCase{"cone", NatType::kPortRestrictedCone},
                                           LabCase{"symmetric", NatType::kSymmetric}),
                         [](const auto& info) { return std::string(info.param.mode); });

// A UDP socket bound in one of the lab's namespaces; it stays there whichever thread uses it.
int BoundSocket(const NatLab& lab, const char* role, const char* address, std::uint16_t port) {
    int fd = -1;
    lab.In(role, [&] {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        inet_pton(AF_INET, address, &local.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            fd = -1;
        }
    });
    return fd;
}

// A cone NAT lab with a peer outside, on 198.18.0.2:40000.
class NatLabHolePunch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::geteuid(), 0u) << "the NAT lab needs root for its network namespaces";
        lab = std::make_unique<NatLab>("cone", dir.File("lab.log"));
        ASSERT_TRUE(lab->ok()) << ReadAll(dir.File("lab.log"));
        peer = BoundSocket(*lab, "srv", "198.18.0.2", 40000);
        ASSERT_GE(peer, 0);
    }
    void TearDown() override {
        if (peer >= 0) ::close(peer);
    }

    TempDir dir;
    std::unique_ptr<NatLab> lab;
    int peer = -1;
};

// The burst from behind the NAT reaches a peer outside from the mapped address, and the peer's
// answer to that address comes back in through the pinhole and ends the burst.
TEST_F(NatLabHolePunch, PeerOutsideAnswersThroughThePinhole) {
    CHolePunch burst;
    bool started = false;
    lab->InClient([&] { started = burst.Start(0x0A4D0102, 30000, 0xC6120002, 40000, SHolePunchTiming{}); });
    ASSERT_TRUE(started);

    pollfd p{peer, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1) << "nothing of the burst came through the NAT";
    char buffer[64];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t got =
        ::recvfrom(peer, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0))), "FakeData");
    EXPECT_EQ(ntohl(from.sin_addr.s_addr), kRouterOutside);
    EXPECT_EQ(ntohs(from.sin_port), 30000);  // the port the far side learns from the mapping
    ::sendto(peer, "RTP", 3, 0, reinterpret_cast<sockaddr*>(&from), length);

    burst.Join();
    EXPECT_TRUE(burst.Result().answered);
    EXPECT_LT(burst.Result().cycles, 200);
}

// A peer that starts its stream before the burst leaves: its datagrams are dropped at the router
// without taking the client's port, so the burst still goes out from the announced mapping and the
// stream comes in through the pinhole. (Answering the INVITE's 200 with ACK is what starts such a
// peer's stream, and the ACK's way through the proxy is not always longer than the burst's start.)
TEST_F(NatLabHolePunch, PeerSendingFirstStillGetsTheMappedPort) {
    sockaddr_in mapped{};
    mapped.sin_family = AF_INET;
    mapped.sin_port = htons(30000);
    mapped.sin_addr.s_addr = htonl(kRouterOutside);
    std::atomic<bool> stop{false};
    std::thread stream([&] {
        while (!stop) {
            ::sendto(peer, "RTP", 3, 0, reinterpret_cast<const sockaddr*>(&mapped), sizeof mapped);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    CHolePunch burst;
    bool started = false;
    lab->InClient([&] { started = burst.Start(0x0A4D0102, 30000, 0xC6120002, 40000, SHolePunchTiming{}); });
    EXPECT_TRUE(started);
    sockaddr_in from{};
    if (started) {
        pollfd p{peer, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 10000), 1) << "nothing of the burst came through the NAT";
        char buffer[64];
        socklen_t length = sizeof from;
        ::recvfrom(peer, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
        burst.Join();
    }
    stop = true;
    stream.join();
    ASSERT_TRUE(started);
    EXPECT_EQ(ntohs(from.sin_port), 30000);
    EXPECT_TRUE(burst.Result().answered);
    EXPECT_LT(burst.Result().cycles, 200);
}

}  // namespace
