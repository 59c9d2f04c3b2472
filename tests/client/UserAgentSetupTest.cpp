// The user agent configured from the settings: server, bind address, advertised address and
// port, and the "WireScramble" key deciding the wire format of the REGISTER.
#include <gtest/gtest.h>

#include "app/PreferenceSetting.h"
#include "client/UserAgentSetup.h"
#include "media/OwnAddress.h"
#include "sip/UdpTestPeer.h"
#include "support/TempDir.h"

namespace {

class UserAgentSetupBase : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPublicValues();
        LocalAddresses().Assign({"127.0.0.1"});
        settings.userName = "alice";
        settings.password = "secret";
        settings.sipServer = "127.0.0.1";
        settings.sipServerPort = server.Port();
        settings.sipDomain = "127.0.0.1";
        settings.sipDomainPort = server.Port();
        settings.localSipPort = siptest::FreeUdpPort();
        settings.localAddress = "127.0.0.1";
        PublishPreferences(&settings);
    }
    // Publishing nullptr and emptying the address list keep the next test from reaching this
    // fixture's settings, which are destroyed with the fixture.
    void TearDown() override {
        LocalAddresses().Assign({});
        PublishPreferences(nullptr);
    }

    TempDir dir;
    // The settings are bound to a file in the temporary directory; `dir` is declared first, so it
    // already exists when this member is built.
    PreferenceSetting settings{dir.File("PRESET.DAT")};
    siptest::UdpTestPeer server;
};

// The bool parameter is the value given to `settings.wireScramble`; Bool() runs the test once with
// each value.
class UserAgentSetup : public UserAgentSetupBase, public ::testing::WithParamInterface<bool> {};

TEST_P(UserAgentSetup, RegisterReachesTheServerInTheConfiguredFormat) {
    settings.wireScramble = GetParam();
    CUserAgentCore agent;
    ASSERT_TRUE(ConfigureUserAgent(agent, settings));
    ASSERT_TRUE(agent.StartModule());
    EXPECT_EQ(agent.BoundPort(), settings.localSipPort);
    ASSERT_GT(agent.Register(), 0);
    // A missing datagram becomes an empty string, so the header checks below fail instead of
    // dereferencing an empty optional.
    std::string wire = server.Receive().value_or("");
    // With scrambling on, XorWire turns the received bytes back into readable text before the
    // headers are checked.
    if (GetParam()) wire = siptest::XorWire(wire);
    EXPECT_EQ(siptest::HeaderLine(wire, "Contact"),
              "Contact: sip:alice@127.0.0.1:" + std::to_string(settings.localSipPort));
    // `rfind(x, 0) == 0` checks that the request line starts with the server's address and port.
    EXPECT_EQ(wire.rfind("REGISTER sip:127.0.0.1:" + std::to_string(server.Port()) + " SIP/2.0", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(WireScramble, UserAgentSetup, ::testing::Bool());

// Nothing pinned, two local addresses and the second selected (as after a REGISTER without
// answer): the REGISTER leaves from the second one and names it.
TEST_F(UserAgentSetupBase, TheTransportSendsFromTheSelectedLocalAddress) {
    settings.localAddress.clear();
    settings.wireScramble = false;
    LocalAddresses().Assign({"127.0.0.1", "127.0.0.2"});
    bool wrapped = true;
    ASSERT_EQ(LocalAddresses().NextLocalAddress(&wrapped), "127.0.0.2");
    ASSERT_FALSE(wrapped);
    CUserAgentCore agent;
    ASSERT_TRUE(ConfigureUserAgent(agent, settings));
    ASSERT_TRUE(agent.StartModule());
    ASSERT_GT(agent.Register(), 0);
    std::uint32_t from = 0;
    const std::string wire = server.Receive(2000, nullptr, &from).value_or("");
    // The sender address arrives as a 32-bit number, here 0x7F000002 for 127.0.0.2.
    EXPECT_EQ(from, 0x7F000002u);
    EXPECT_EQ(siptest::HeaderLine(wire, "Contact"),
              "Contact: sip:alice@127.0.0.2:" + std::to_string(settings.localSipPort));
}

TEST(UserAgentSetupErrors, UnusableServerAddressIsReported) {
    TempDir dir;
    PreferenceSetting settings(dir.File("PRESET.DAT"));
    settings.sipServer = "0.0.0.0";
    CUserAgentCore agent;
    EXPECT_FALSE(ConfigureUserAgent(agent, settings));
}

}  // namespace
