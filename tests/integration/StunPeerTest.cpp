// The NAT probe against a real RFC 3489 server: stund on 127.0.0.1 and 127.0.0.2.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "integration/StunServerProcess.h"
#include "media/NatProbe.h"
#include "media/OwnAddress.h"
#include "media/OwnAddressScope.h"
#include "support/TempDir.h"

namespace {

using integration::FindProgram;
using integration::StunServerProcess;
using integration::UdpPortFree;

// A port P with P and P + 1 free on both server addresses.
std::uint16_t FreeServerPort() {
    // Draws an even port from 20000 + 2 × (0..4999), e.g. 20000 + 2 × 1234 = 22468, and also
    // checks 22469, since the server takes port + 1 as its second port; after 200 failed draws it
    // returns 0, which SetUp rejects.
    std::mt19937 random(std::random_device{}());
    for (int i = 0; i < 200; ++i) {
        const auto port = static_cast<std::uint16_t>(20000 + 2 * (random() % 5000));
        bool free = true;
        for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
            // Once one bind fails, free stays false and the remaining checks are skipped.
            free = free && UdpPortFree(address, port) &&
                   UdpPortFree(address, static_cast<std::uint16_t>(port + 1));
        }
        if (free) return port;
    }
    return 0;
}

class StunPeer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(FindProgram("stund").empty()) << "stund is missing: install the package stun-server";
        const std::uint16_t port = FreeServerPort();
        ASSERT_NE(port, 0);
        server_ = std::make_unique<StunServerProcess>("127.0.0.1", "127.0.0.2", port, dir_.File("stund.log"));
        ASSERT_TRUE(server_->Started());
        // WaitReady sends binding requests until one is answered; on failure the stund log shows
        // why.
        ASSERT_TRUE(server_->WaitReady()) << ReadAll(dir_.File("stund.log"));
    }

    TempDir dir_;
    OwnAddressScope scope_{{"127.0.0.1"}};
    // Declared last, server_ is destroyed first, stopping stund before scope_ and dir_ go.
    std::unique_ptr<StunServerProcess> server_;
};

TEST_F(StunPeer, LoopbackIsOpenInternetAndBlockedOnceTheServerIsGone) {
    stun::SAddress4 mapped;
    SNatTestDetail detail;
    EXPECT_EQ(NatTypeTest("127.0.0.1", server_->port(), 0, &mapped, {}, &detail), NatType::kOpen);
    EXPECT_EQ(mapped.address, 0x7F000001u);
    EXPECT_TRUE(detail.test1 && detail.test2 && detail.test3 && detail.test10);
    EXPECT_TRUE(detail.portPreserved);
    EXPECT_TRUE(detail.sameMapping);
    EXPECT_TRUE(detail.hairpin);
    EXPECT_FALSE(detail.behindNat);
    EXPECT_EQ(detail.changedAddress.address, 0x7F000002u);
    EXPECT_EQ(detail.droppedDatagrams, 0);

    server_->Stop();
    // With the server stopped, nothing answers, so the verdict is Blocked and mapped is reset to
    // the empty address.
    EXPECT_EQ(NatTypeTest("127.0.0.1", server_->port(), 0, &mapped, {}, &detail), NatType::kBlocked);
    EXPECT_EQ(mapped, stun::SAddress4{});
}

// The server's own client must reach the same verdict.
TEST_F(StunPeer, AgreesWithTheReferenceClient) {
    const std::string client = FindProgram("stun");
    ASSERT_FALSE(client.empty()) << "the STUN client is missing: install the package stun-client";
    // stderr is merged into the pipe so the client's verdict is caught wherever it prints it; if
    // popen fails, output stays empty and the substring check fails.
    const std::string command =
        client + " 127.0.0.1:" + std::to_string(server_->port()) + " -i 127.0.0.1 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        ::pclose(pipe);
    }
    EXPECT_THAT(output, ::testing::HasSubstr("Open"));
    // A null mapped-address pointer is accepted when only the verdict is wanted.
    EXPECT_EQ(NatTypeTest("127.0.0.1", server_->port(), 0, nullptr), NatType::kOpen);
}

TEST_F(StunPeer, ProbesKeepTheMappedAddressAndPorts) {
    // The settings point at the test's server before InitialSipStun and InitialAudioPort run their
    // probes, whose results PublicValues then holds.
    scope_.settings().stunServer = "127.0.0.1";
    scope_.settings().stunPort = server_->port();
    ASSERT_TRUE(InitialSipStun());
    ASSERT_TRUE(InitialAudioPort());
    EXPECT_EQ(LastNatType(), NatType::kOpen);
    EXPECT_EQ(PublicValues().address, 0x7F000001u);
    // Without a NAT the mapping is the local port itself.
    EXPECT_EQ(PublicValues().sipPort, scope_.settings().localSipPort);
    EXPECT_EQ(PublicValues().audioPort, scope_.settings().audioPort);
    // The audio endpoint handed out for media carries the configured audio port.
    EXPECT_EQ(AudioMediaEndpoint().port, scope_.settings().audioPort);
}

}  // namespace
