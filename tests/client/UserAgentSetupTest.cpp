// The user agent configured from the settings: server, bind address, advertised address and
// port, and the "WireScramble" key deciding the wire format of the REGISTER.
#include <gtest/gtest.h>

#include "app/PreferenceSetting.h"
#include "client/UserAgentSetup.h"
#include "media/OwnAddress.h"
#include "sip/UdpTestPeer.h"
#include "support/TempDir.h"

namespace {

class UserAgentSetup : public ::testing::TestWithParam<bool> {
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
    void TearDown() override { PublishPreferences(nullptr); }

    TempDir dir;
    PreferenceSetting settings{dir.File("PRESET.DAT")};
    siptest::UdpTestPeer server;
};

TEST_P(UserAgentSetup, RegisterReachesTheServerInTheConfiguredFormat) {
    settings.wireScramble = GetParam();
    CUserAgentCore agent;
    ASSERT_TRUE(ConfigureUserAgent(agent, settings));
    ASSERT_TRUE(agent.StartModule());
    EXPECT_EQ(agent.BoundPort(), settings.localSipPort);
    ASSERT_GT(agent.Register(), 0);
    std::string wire = server.Receive().value_or("");
    if (GetParam()) wire = siptest::XorWire(wire);
    EXPECT_EQ(siptest::HeaderLine(wire, "Contact"),
              "Contact: sip:alice@127.0.0.1:" + std::to_string(settings.localSipPort));
    EXPECT_EQ(wire.rfind("REGISTER sip:127.0.0.1:" + std::to_string(server.Port()) + " SIP/2.0", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(WireScramble, UserAgentSetup, ::testing::Bool());

TEST(UserAgentSetupErrors, UnusableServerAddressIsReported) {
    TempDir dir;
    PreferenceSetting settings(dir.File("PRESET.DAT"));
    settings.sipServer = "0.0.0.0";
    CUserAgentCore agent;
    EXPECT_FALSE(ConfigureUserAgent(agent, settings));
}

}  // namespace
