/*
 * Tests the STUN message codec: stun::Encode builds bytes from an SMessage, and stun::Decode fills
 * an SMessage from a datagram, returning false and a reason through its last argument. Datagrams
 * are built with the stun_wire Datagram and Attr helpers, and some header or attribute-length
 * bytes are then overwritten to break them. The tests cover the exact wire form of a binding
 * request, a round trip of every attribute, a table of refused inputs with their reasons, the
 * largest accepted sizes, and published sample vectors that must each fail at a stated point.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "media/Stun.h"
#include "media/StunWire.h"

namespace {

using stun_wire::Attr;
using stun_wire::Datagram;
using ::testing::HasSubstr;

TEST(StunCodec, RequestCarriesTestNumberAndChangeFlagsOnTheWire) {
    const stun::SMessage request = stun::BindingRequest(3, stun::ChangeFlag::kPort);
    const std::vector<std::uint8_t> wire = stun::Encode(request);
    // 28 bytes is the 20-byte header plus one 8-byte attribute. The first four bytes hold a
    // message type of 1 and a body length of 8.
    ASSERT_EQ(wire.size(), 28u);
    EXPECT_EQ(std::vector<std::uint8_t>(wire.begin(), wire.begin() + 4),
              (std::vector<std::uint8_t>{0, 1, 0, 8}));
    EXPECT_EQ(wire[4], 3);  // first byte of the transaction ID is the test number
    // The attribute is type 3 with length 4, and its value of 2 is what ChangeFlag::kPort puts on
    // the wire.
    EXPECT_EQ(std::vector<std::uint8_t>(wire.begin() + 20, wire.end()),
              (std::vector<std::uint8_t>{0, 3, 0, 4, 0, 0, 0, 2}));
    // Fresh transaction IDs for each request.
    EXPECT_NE(stun::BindingRequest(3, 0).id, request.id);
}

TEST(StunCodec, EveryAttributeSurvivesEncodeAndDecode) {
    stun::SMessage m;
    m.type = stun::kBindingErrorResponse;
    // Gives the transaction ID a known pattern (0, 7, 14, ...) so the decoded ID can be compared
    // byte for byte.
    for (std::size_t i = 0; i < m.id.size(); ++i) m.id[i] = static_cast<std::uint8_t>(i * 7);
    m.hasMappedAddress = true;
    m.mappedAddress = {40000, 0xC0000201};
    m.hasResponseAddress = true;
    m.responseAddress = {1, 2};
    m.hasChangeRequest = true;
    m.changeRequest = 6;
    m.hasSourceAddress = true;
    m.sourceAddress = {3478, 0x7F000001};
    m.hasChangedAddress = true;
    m.changedAddress = {3479, 0x7F000002};
    m.hasUsername = true;
    m.username = "user";
    m.hasPassword = true;
    m.password = "secretXY";
    m.hasErrorCode = true;
    m.errorCode = {4, 20, "Unknown Attribute"};
    m.hasUnknownAttributes = true;
    m.unknownAttributes = {0x0024, 0x0025};
    m.hasReflectedFrom = true;
    m.reflectedFrom = {9, 10};
    m.xorOnly = true;
    m.hasXorMappedAddress = true;
    m.xorMappedAddress = {11, 12};
    m.hasServerName = true;
    m.serverName = "stund 0.97 test";
    m.hasSecondaryAddress = true;
    m.secondaryAddress = {13, 14};
    m.hasMessageIntegrity = true;

    const std::vector<std::uint8_t> wire = stun::Encode(m);
    stun::SMessage d;
    std::string why;
    ASSERT_TRUE(stun::Decode(wire.data(), wire.size(), d, &why)) << why;
    EXPECT_EQ(d.type, m.type);
    // The decoded length is the body size, which is the whole datagram minus its 20-byte header.
    EXPECT_EQ(d.length, wire.size() - 20);
    EXPECT_EQ(d.id, m.id);
    EXPECT_EQ(d.mappedAddress, m.mappedAddress);
    EXPECT_EQ(d.responseAddress, m.responseAddress);
    EXPECT_EQ(d.changeRequest, 6u);
    EXPECT_EQ(d.sourceAddress, m.sourceAddress);
    EXPECT_EQ(d.changedAddress, m.changedAddress);
    EXPECT_EQ(d.username, "user");
    EXPECT_EQ(d.password, "secretXY");
    EXPECT_EQ(d.errorCode.errorClass, 4);
    EXPECT_EQ(d.errorCode.number, 20);
    // Text is padded with zeros to a multiple of four bytes, and decoding keeps the padding.
    // Seventeen reason characters come back with three zeros, and the fifteen-character server
    // name comes back with one.
    EXPECT_EQ(d.errorCode.reason, std::string("Unknown Attribute") + std::string(3, '\0'));  // padded to 4
    EXPECT_EQ(d.unknownAttributes, m.unknownAttributes);
    EXPECT_EQ(d.reflectedFrom, m.reflectedFrom);
    EXPECT_TRUE(d.xorOnly);
    EXPECT_EQ(d.xorMappedAddress, m.xorMappedAddress);
    EXPECT_EQ(d.serverName, std::string("stund 0.97 test") + '\0');
    EXPECT_EQ(d.secondaryAddress, m.secondaryAddress);
    ASSERT_TRUE(d.hasMessageIntegrity);
    // Whatever was set for integrity, the decoded 20 bytes are this fixed text.
    EXPECT_EQ(std::string(d.messageIntegrity.begin(), d.messageIntegrity.end()), "hmac-not-implemented");
}

// Datagrams that must be refused, and the reason given for each.
struct BadCase {
    const char* name;
    std::vector<std::uint8_t> datagram;
    const char* reason;
};
// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

// An attribute body of `size` zero bytes with the family in byte 1. The layout is reserved,
// family, two port bytes, then four address bytes, as the accepted MAPPED-ADDRESS below shows.
std::vector<std::uint8_t> Address(std::uint8_t family, std::size_t size = 8) {
    std::vector<std::uint8_t> body(size, 0);
    body[1] = family;
    return body;
}

std::vector<BadCase> BadCases() {
    std::vector<std::uint8_t> headerLies = Datagram({Attr(1, Address(1))});
    // Byte 3 is the low byte of the header's length field, so adding 4 makes the header claim more
    // than the datagram holds.
    headerLies[3] += 4;  // claims four bytes more than it carries
    std::vector<std::uint8_t> headerShort = Datagram({Attr(1, Address(1))});
    headerShort[3] -= 4;
    std::vector<std::uint8_t> attributeLies = Datagram({Attr(1, Address(1))});
    // Bytes 20 and 21 are the first attribute's type and bytes 22 and 23 its length, so this
    // enlarges only the attribute's claimed length.
    attributeLies[23] = 12;  // MAPPED-ADDRESS claims 12 bytes where 8 are left
    std::vector<std::uint8_t> tail = Datagram({Attr(1, Address(1))});
    tail.insert(tail.end(), {0x80, 0x22});
    // The message length covers two extra bytes, fewer than the four an attribute header needs, so
    // the decoder reports an oversized attribute.
    tail[3] += 2;  // two bytes that cannot hold an attribute header
    // The table fixes these limits. Addresses must be 8 bytes and family 1. A change request must
    // be 4 bytes. An error code must be more than 2 and at most 261 bytes. A string must be under
    // 256 bytes and a multiple of four. Integrity must be 20 bytes. The unknown-attributes list
    // must have an even length and no more than 16 bytes. Where the reason names an attribute, a
    // named parse step failed on it.
    return {
        {"Empty", {}, "Bad message"},
        {"ShorterThanHeader", std::vector<std::uint8_t>(19, 0), "Bad message"},
        {"HeaderLengthTooLong", headerLies, "Message header length doesn't match message size: "},
        {"HeaderLengthTooShort", headerShort, "Message header length doesn't match message size: "},
        {"AttributeLongerThanMessage", attributeLies, "claims attribute is larger than size of message"},
        {"TruncatedAttributeHeader", tail, "claims attribute is larger than size of message"},
        {"AddressOfTwelveBytes", Datagram({Attr(1, Address(1, 12))}), "hdrLen wrong for Address"},
        {"AddressOfTwelveBytesNamed", Datagram({Attr(5, Address(1, 12))}), "problem parsing ChangedAddress"},
        {"Ipv6Mapped", Datagram({Attr(1, Address(2))}), "ipv6 not supported"},
        {"Ipv6Full", Datagram({Attr(0x8020, Address(2, 20))}), "hdrLen wrong for Address"},
        {"Ipv6XorNewCode", Datagram({Attr(0x0020, Address(2))}), "problem parsing XorMappedAddress"},
        {"FamilySeven", Datagram({Attr(4, Address(7))}), "bad address family: 7"},
        {"ChangeRequestOfEight", Datagram({Attr(3, std::vector<std::uint8_t>(8, 0))}),
         "Incorrect size for ChangeRequest"},
        {"ErrorCodeOf300", Datagram({Attr(9, std::vector<std::uint8_t>(300, 'x'))}),
         "head on Error too large"},
        {"ErrorCodeOf262", Datagram({Attr(9, std::vector<std::uint8_t>(262, 'x'))}),
         "head on Error too large"},
        {"ErrorCodeWithoutHeader", Datagram({Attr(9, {0, 0})}), "problem parsing ErrorCode"},
        {"StringOf256", Datagram({Attr(6, std::vector<std::uint8_t>(256, 'a'))}), "String is too large"},
        {"StringOf4000", Datagram({Attr(0x8022, std::vector<std::uint8_t>(4000, 'a'))}),
         "String is too large"},
        {"StringOfSix", Datagram({Attr(7, std::vector<std::uint8_t>(6, 'a'))}), "Bad length string 6"},
        {"IntegrityOfSixteen", Datagram({Attr(8, std::vector<std::uint8_t>(16, 0))}),
         "MessageIntegrity must be 20 bytes"},
        {"UnknownAttributesOdd", Datagram({Attr(10, {0, 1, 0})}), "problem parsing UnknownAttribute"},
        {"UnknownAttributesTooMany", Datagram({Attr(10, std::vector<std::uint8_t>(18, 0))}),
         "problem parsing UnknownAttribute"},
        {"UnknownMandatory", Datagram({Attr(1, Address(1)), Attr(0x0024, {0, 0, 0, 0})}),
         "Unknown mandatory attribute: 0x0024"},
        {"UnknownMandatoryHighest", Datagram({Attr(0x7fff, {})}), "Unknown mandatory attribute: 0x7fff"},
    };
}

class StunBadInput : public ::testing::TestWithParam<BadCase> {};

// Only a substring of the reason is checked, so reasons may carry trailing detail such as the
// sizes in the header-length message.
TEST_P(StunBadInput, IsRefusedWithItsReason) {
    const BadCase& c = GetParam();
    stun::SMessage m;
    std::string why;
    EXPECT_FALSE(stun::Decode(c.datagram.data(), c.datagram.size(), m, &why));
    EXPECT_THAT(why, HasSubstr(c.reason));
}

// The name generator turns each case name into the test name, so a failure shows which datagram
// was refused.
INSTANTIATE_TEST_SUITE_P(Decode, StunBadInput, ::testing::ValuesIn(BadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StunCodec, AcceptsLimitsAndSkipsOptionalUnknowns) {
    // A datagram at the accepted limits. An unknown type of 0x8000 or above is skipped, while the
    // same below 0x8000 is refused, as UnknownMandatory shows.
    const std::vector<std::uint8_t> wire = Datagram({
        Attr(0x8028, {1, 2, 3, 4}),                    // unknown, optional: skipped
        Attr(6, std::vector<std::uint8_t>(252, 'u')),  // the longest string
        Attr(7, {}),                                   // an empty string
        Attr(9,
             [] {  // the longest error code
                 // 261 bytes is the largest error code accepted. Bytes 2 and 3 hold class 4 and
                 // number 1, and the other 257 bytes form the reason.
                 std::vector<std::uint8_t> v(261, 'r');
                 v[0] = v[1] = 0;
                 v[2] = 4;
                 v[3] = 1;
                 return v;
             }()),
        Attr(0x0021, {}),
        Attr(0x0020, {0, 1, 0, 5, 1, 2, 3, 4}),  // as stund sends it: known, though below 0x8000
        Attr(1, {0, 1, 0x9c, 0x40, 192, 0, 2, 1}),
    });
    stun::SMessage m;
    std::string why;
    ASSERT_TRUE(stun::Decode(wire.data(), wire.size(), m, &why)) << why;
    EXPECT_EQ(m.username.size(), 252u);
    EXPECT_TRUE(m.hasPassword);
    EXPECT_EQ(m.errorCode.errorClass, 4);
    EXPECT_EQ(m.errorCode.reason.size(), 257u);
    EXPECT_TRUE(m.xorOnly);
    // The 0x0020 attribute's port bytes 0,5 and address bytes 1,2,3,4 come back exactly as sent,
    // and the attribute sets xorOnly.
    EXPECT_EQ(m.xorMappedAddress, (stun::SAddress4{5, 0x01020304}));
    // Port bytes 0x9c,0x40 give 40000, and address bytes 192,0,2,1 give 0xC0000201.
    EXPECT_EQ(m.mappedAddress, (stun::SAddress4{40000, 0xC0000201}));
}

std::vector<std::uint8_t> ReadVector(const std::string& name) {
    // Reads a whole file as bytes. A missing file gives an empty vector, which the loop below
    // rejects before decoding.
    std::ifstream in(std::string(PEXILO_TESTDATA_DIR) + "/rfc5769/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The published vectors are of the newer protocol revision: each breaks a rule of ours somewhere,
// and the decoder must say where rather than misread it.
TEST(StunCodec, NewerRevisionVectorsAreRefusedAtTheirFirstForeignAttribute) {
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {
        {"sample-request.bin", "Unknown mandatory attribute: 0x0024"},
        {"sample-ipv4-response.bin", "Bad length string 11"},
        {"sample-ipv6-response.bin", "problem parsing ServerName"},
        {"sample-request-long-term-auth.bin", "Bad length string 18"},
    };
    // Each sample must fail with its own reason, at the first attribute that breaks one of the
    // decoder's rules: an unknown mandatory type, a string whose length is not a multiple of four,
    // or a ServerName that fails to parse.
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> data = ReadVector(c.file);
        ASSERT_FALSE(data.empty()) << c.file;
        stun::SMessage m;
        std::string why;
        EXPECT_FALSE(stun::Decode(data.data(), data.size(), m, &why)) << c.file;
        EXPECT_THAT(why, HasSubstr(c.reason)) << c.file;
    }
}

}  // namespace
