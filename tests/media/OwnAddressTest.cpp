/*
 * Checks the own-address functions against a known provider state. Each test that needs one builds
 * an OwnAddressScope, so the published settings, the local address list and the public values are
 * set at the start and cleared at the end. The tests cover selection and wrap-around in the local
 * list, pinned and system-built lists, the choice between local and mapped public values for each
 * port, the audio and video media endpoints, and strict dotted-quad parsing and printing.
 */
#include "media/OwnAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <set>

#include "OwnAddressScope.h"

namespace {

// Host-order forms of the scope's default local address and of the public address the tests map;
// the endpoint tests wrap them in htonl because MediaEndpoint.address is compared in network
// order.
constexpr std::uint32_t kLocal = 0xC000020A;   // 192.0.2.10
constexpr std::uint32_t kPublic = 0xCB007107;  // 203.0.113.7

TEST(LocalAddressList, EmptyListGivesNoAddress) {
    OwnAddressScope scope(std::vector<std::string>{});
    EXPECT_EQ(LocalAddresses().CurrentLocalAddress(), "");
    EXPECT_EQ(OwnAddress(true), 0u);
    EXPECT_EQ(OwnAddress(false), 0u);
    EXPECT_EQ(OwnAddressText(true), "0.0.0.0");
    bool wrapped = false;
    EXPECT_EQ(LocalAddresses().NextLocalAddress(&wrapped), "");
    EXPECT_TRUE(wrapped);
}

// Walks a two-entry list: Next moves from index 0 to 1 without wrapping and OwnAddressText follows
// the selection, then the next call returns to index 0 and sets wrapped; the flag starts true so
// that a written false is actually observed.
TEST(LocalAddressList, NextWrapsAroundToTheFirstAddress) {
    OwnAddressScope scope({"192.0.2.10", "198.51.100.4"});
    LocalAddressList& list = LocalAddresses();
    EXPECT_EQ(list.CurrentLocalAddress(), "192.0.2.10");
    bool wrapped = true;
    EXPECT_EQ(list.NextLocalAddress(&wrapped), "198.51.100.4");
    EXPECT_FALSE(wrapped);
    EXPECT_EQ(OwnAddressText(true), "198.51.100.4");
    EXPECT_EQ(list.NextLocalAddress(&wrapped), "192.0.2.10");
    EXPECT_TRUE(wrapped);
    EXPECT_EQ(list.Selected(), 0u);
}

// Build with a pinned text replaces the list with that single address, loopback included, and
// selects it.
TEST(LocalAddressList, PinnedAddressIsTheOnlyEntry) {
    LocalAddressList list;
    ASSERT_TRUE(list.Build("127.0.0.1"));
    EXPECT_EQ(list.Addresses(), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(list.CurrentLocalAddress(), "127.0.0.1");
}

// Each text fails as an address: a host name, the zero address (which ParseDotted cannot tell from
// a failure), an octet over 255, or three parts. Build must return false and also empty the list
// assigned beforehand.
TEST(LocalAddressList, PinnedTextThatIsNoAddressGivesAnEmptyList) {
    LocalAddressList list;
    list.Assign({"192.0.2.10"});
    for (const char* pinned : {"localhost", "0.0.0.0", "127.0.0.256", "1.2.3"}) {
        EXPECT_FALSE(list.Build(pinned)) << pinned;
        EXPECT_TRUE(list.Addresses().empty()) << pinned;
    }
}

// Runs against the host's real interfaces, so it checks properties only: the return value matches
// non-emptiness, and each entry parses to a non-zero address outside 127/8 that appears once.
TEST(LocalAddressList, SystemListHoldsUsableAddressesOnly) {
    LocalAddressList list;
    const bool any = list.Build();
    EXPECT_EQ(any, !list.Addresses().empty());
    std::set<std::string> seen;
    for (const std::string& text : list.Addresses()) {
        const std::uint32_t address = ParseDotted(text);
        EXPECT_NE(address, 0u) << text;
        EXPECT_NE(address >> 24, 127u) << "loopback listed: " << text;
        EXPECT_TRUE(seen.insert(text).second) << "listed twice: " << text;
    }
}

// Each public value is chosen separately: mapping the SIP address, the SIP port and the audio port
// leaves the video port local, while the local forms (argument true) keep returning the settings
// values after mapping.
TEST(OwnAddress, PublicFormPrefersTheMappedValues) {
    OwnAddressScope scope;
    scope.settings().localSipPort = 5070;
    scope.settings().audioPort = 23000;
    scope.settings().videoPort = 19000;

    // Nothing mapped yet (or a failed probe): the public form falls back to the local values.
    EXPECT_EQ(OwnAddress(false), kLocal);
    EXPECT_EQ(SipPort(false), 5070);
    EXPECT_EQ(AudioPort(false), 23000);
    EXPECT_EQ(VideoPort(false), 19000);

    SetPublicSipAddress(kPublic, 40001);
    SetPublicAudioPort(40002);
    EXPECT_EQ(OwnAddress(false), kPublic);
    EXPECT_EQ(OwnAddressText(false), "203.0.113.7");
    EXPECT_EQ(SipPort(false), 40001);
    EXPECT_EQ(AudioPort(false), 40002);
    EXPECT_EQ(VideoPort(false), 19000);

    EXPECT_EQ(OwnAddress(true), kLocal);
    EXPECT_EQ(OwnAddressText(true), "192.0.2.10");
    EXPECT_EQ(SipPort(true), 5070);
    EXPECT_EQ(AudioPort(true), 23000);
    EXPECT_EQ(VideoPort(true), 19000);
}

// After the settings are unpublished the ports fall back to 5060, 22000 and 18000, and a mapped
// SIP port of 0 still lets the mapped address reach the audio endpoint.
TEST(OwnAddress, WithoutSettingsTheDefaultPortsApply) {
    OwnAddressScope scope;
    PublishPreferences(nullptr);
    EXPECT_EQ(SipPort(true), 5060);
    EXPECT_EQ(AudioPort(true), 22000);
    EXPECT_EQ(VideoPort(true), 18000);
    SetPublicSipAddress(kPublic, 0);
    SetPublicAudioPort(40002);
    EXPECT_EQ(AudioMediaEndpoint().address, htonl(kPublic));  // STUN is on by default
}

// Turning stunOption off puts both the endpoint address and the port back to the local values even
// though both mappings stay set.
TEST(OwnAddress, AudioMediaEndpointFollowsTheStunOption) {
    OwnAddressScope scope;
    scope.settings().audioPort = 23000;

    MediaEndpoint endpoint = AudioMediaEndpoint();
    EXPECT_EQ(endpoint.address, htonl(kLocal));
    EXPECT_EQ(endpoint.port, 23000);

    SetPublicSipAddress(kPublic, 40001);
    // Only the SIP port was mapped: the audio port stays the local one rather than 0.
    endpoint = AudioMediaEndpoint();
    EXPECT_EQ(endpoint.address, htonl(kPublic));
    EXPECT_EQ(endpoint.port, 23000);

    SetPublicAudioPort(40002);
    endpoint = AudioMediaEndpoint();
    EXPECT_EQ(endpoint.address, htonl(kPublic));
    EXPECT_EQ(endpoint.port, 40002);

    scope.settings().stunOption = false;
    endpoint = AudioMediaEndpoint();
    EXPECT_EQ(endpoint.address, htonl(kLocal));
    EXPECT_EQ(endpoint.port, 23000);
}

// The private video endpoint keeps the local address and the settings' video port even after a
// public SIP mapping exists.
TEST(OwnAddress, PrivateVideoEndpointIsTheLocalOne) {
    OwnAddressScope scope;
    scope.settings().videoPort = 19000;
    SetPublicSipAddress(kPublic, 40001);
    const MediaEndpoint endpoint = PrivateVideoEndpoint();
    EXPECT_EQ(endpoint.address, htonl(kLocal));
    EXPECT_EQ(endpoint.port, 19000);
}

// Only four decimal parts of at most three digits, each 0 to 255, with no blanks, signs, suffixes
// or empty parts, are accepted; any other text yields 0.
TEST(DottedAddress, ParsesStrictDottedQuadsOnly) {
    const struct {
        const char* text;
        std::uint32_t address;
    } cases[] = {
        {"192.0.2.10", 0xC000020A},
        {"255.255.255.255", 0xFFFFFFFF},
        {"0.0.0.1", 1},
        {"010.1.1.1", 0x0A010101},  // decimal, never octal
        {"", 0},
        {"1.2.3", 0},
        {"1.2.3.4.5", 0},
        {"1.2.3.256", 0},
        {"1.2.3.0004", 0},
        {"1..3.4", 0},
        {" 1.2.3.4", 0},
        {"1.2.3.4 ", 0},
        {"1.2.3.4/24", 0},
        {"-1.2.3.4", 0},
        {"host.example", 0},
    };
    // The text is quoted in the failure message so that the empty and blank-padded cases stay
    // visible.
    for (const auto& c : cases) EXPECT_EQ(ParseDotted(c.text), c.address) << '"' << c.text << '"';
    // DottedText takes a host-order value, the same form that ParseDotted returns.
    EXPECT_EQ(DottedText(0xC000020A), "192.0.2.10");
    EXPECT_EQ(DottedText(0), "0.0.0.0");
    EXPECT_EQ(DottedText(0xFFFFFFFF), "255.255.255.255");
}

}  // namespace
