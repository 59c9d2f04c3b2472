// Kinds, method and status lookups, reason phrases, URIs, Clear and copies.
#include <gtest/gtest.h>

#include <set>

#include "sip/ReasonPhrase.h"
#include "sip/SipMessage.h"
#include "sip/SipMessageKind.h"

// Every listed method name maps to its kind whatever its letter case.
TEST(SipMessageKind, MethodNamesIgnoreCase) {
    EXPECT_EQ(MethodKind("invite"), e_req_invite);
    EXPECT_EQ(MethodKind("Invite"), e_req_invite);
    EXPECT_EQ(MethodKind("INVITE"), e_req_invite);
    EXPECT_EQ(MethodKind("cancel"), e_req_cancel);
    EXPECT_EQ(MethodKind("BYE"), e_req_bye);
    EXPECT_EQ(MethodKind("options"), e_req_options);
    EXPECT_EQ(MethodKind("Register"), e_req_register);
    EXPECT_EQ(MethodKind("ack"), e_req_ack);
    EXPECT_EQ(MethodKind("INFO"), e_req_info);
    EXPECT_EQ(MethodKind("MESSAGE"), e_req_message);
    EXPECT_EQ(MethodKind("prack"), e_req_prack);
    EXPECT_EQ(MethodKind("SUBSCRIBE"), e_req_subscribe);
    EXPECT_EQ(MethodKind("notify"), e_req_notify);
    EXPECT_EQ(MethodKind("UPDATE"), e_req_update);
}

TEST(SipMessageKind, UnknownMethodIsKindZeroNamedUnknown) {
    // Only whole names match: "INVITEX" is not read as INVITE, and an empty string is unknown too.
    EXPECT_EQ(MethodKind("PUBLISH"), e_unknown);
    EXPECT_EQ(MethodKind(""), e_unknown);
    EXPECT_EQ(MethodKind("INVITEX"), e_unknown);
    // An unknown kind still has a name, "UNKNOWN", so callers never get a null name.
    EXPECT_STREQ(MethodName(MethodKind("PUBLISH")), "UNKNOWN");
}

TEST(SipMessageKind, KindToName) {
    EXPECT_STREQ(MethodName(e_req_update), "UPDATE");
    EXPECT_STREQ(MethodName(e_req_invite), "INVITE");
    EXPECT_STREQ(MethodName(e_req_notify), "NOTIFY");
    // Kinds 0 to 5, 18, negative values and large values are all outside the request range and
    // name "UNKNOWN".
    for (int kind : {0, 1, 2, 3, 4, 5, 18, -1, 1000}) EXPECT_STREQ(MethodName(kind), "UNKNOWN") << kind;
    // Every kind from e_req_update to e_req_notify must round-trip through its name. This needs
    // the request kinds to lie contiguously in that range.
    for (int kind = e_req_update; kind <= e_req_notify; ++kind) EXPECT_EQ(MethodKind(MethodName(kind)), kind);
}

// Only particular codes get their own kind: 100 is try; 180, 182 and 183 are ring; 200 is ok; and
// 300 to 302 are redirect. Neighbours such as 181, 202 and 305 fall to fail.
TEST(SipMessageKind, StatusToKind) {
    EXPECT_EQ(StatusKind(100), e_rsp_try);
    EXPECT_EQ(StatusKind(180), e_rsp_ring);
    EXPECT_EQ(StatusKind(182), e_rsp_ring);
    EXPECT_EQ(StatusKind(183), e_rsp_ring);
    EXPECT_EQ(StatusKind(181), e_rsp_fail);
    EXPECT_EQ(StatusKind(200), e_rsp_ok);
    EXPECT_EQ(StatusKind(202), e_rsp_fail);
    EXPECT_EQ(StatusKind(300), e_rsp_redirect);
    EXPECT_EQ(StatusKind(301), e_rsp_redirect);
    EXPECT_EQ(StatusKind(302), e_rsp_redirect);
    EXPECT_EQ(StatusKind(305), e_rsp_fail);
    EXPECT_EQ(StatusKind(486), e_rsp_fail);
}

TEST(ReasonPhrase, PhrasesAsListed) {
    // Phrases are compared exactly as the table stores them, spacing and letter case included.
    // Codes not in the table, such as 999 and 0, get "SIP Error".
    EXPECT_STREQ(ReasonPhrase(999), "SIP Error");
    EXPECT_STREQ(ReasonPhrase(481), "Call/Transaction Does Not Exsit");
    EXPECT_STREQ(ReasonPhrase(183), "Session Progress");
    EXPECT_STREQ(ReasonPhrase(400), "bad request");
    EXPECT_STREQ(ReasonPhrase(407), "ProxyAuthentication Required");
    EXPECT_STREQ(ReasonPhrase(486), "BusyHere");
    EXPECT_STREQ(ReasonPhrase(423), "Interval TooBrief");
    EXPECT_STREQ(ReasonPhrase(414), "Request-URITooLong");
    EXPECT_STREQ(ReasonPhrase(606), "Not Acceptable");
    EXPECT_STREQ(ReasonPhrase(604), "Does not exist anywhere");
    EXPECT_STREQ(ReasonPhrase(0), "SIP Error");
}

TEST(ReasonPhrase, TableHasDistinctCodesAndShortPhrases) {
    std::set<int> codes;
    // Every entry needs a code no other entry uses and a phrase of at most 127 characters.
    for (const auto& entry : ReasonPhraseTable()) {
        EXPECT_TRUE(codes.insert(entry.code).second) << entry.code;
        EXPECT_LE(std::string(entry.phrase).size(), 127u);
    }
    // With all codes distinct, the set's size equals the table's entry count, 50.
    EXPECT_EQ(codes.size(), 50u);
}

TEST(SipUri, TextFromFields) {
    SipUri uri;
    uri.user = "100";
    uri.host = "10.0.0.1";
    // Text builds "sip:", then the user and "@", then the host.
    EXPECT_EQ(uri.Text(), "sip:100@10.0.0.1");
    uri.user.clear();
    uri.port = 5060;
    // With the user empty, the "@" is dropped; a nonzero port is appended as ":5060".
    EXPECT_EQ(uri.Text(), "sip:10.0.0.1:5060");
    uri.SetVerbatim("sip:as@it.stands;x=1");
    // Once SetVerbatim is called, Text returns that string instead of building one from the
    // fields.
    EXPECT_EQ(uri.Text(), "sip:as@it.stands;x=1");
}

TEST(SipUri, Parse) {
    SipUri uri;
    // Parse trims spaces at both ends, ends the host at ':' and ends the port before ';'.
    ASSERT_EQ(uri.Parse("  sip:8613912345678@192.0.2.10:5061;transport=udp "), 0);
    EXPECT_EQ(uri.user, "8613912345678");
    EXPECT_EQ(uri.host, "192.0.2.10");
    EXPECT_EQ(uri.port, 5061);
    // A trailing '>' ends the host. With no port in the text, port is set back to 0 rather than
    // keeping 5061.
    ASSERT_EQ(uri.Parse("sip:alice@example.com>"), 0);
    EXPECT_EQ(uri.host, "example.com");
    EXPECT_EQ(uri.port, 0);
    EXPECT_EQ(uri.Text(), "sip:alice@example.com");
    EXPECT_EQ(uri.Parse("no scheme"), -1);
    EXPECT_EQ(uri.Parse("sip:example.com"), -1);  // no user part: not a URI the stack reads
    // A port above 65535 is refused, and so is a digit run too long for any integer.
    EXPECT_EQ(uri.Parse("sip:a@b:65536"), -1);
    EXPECT_EQ(uri.Parse("sip:a@b:123456789"), -1);
    // After a refused parse, user and host are left empty, not holding the earlier values.
    EXPECT_TRUE(uri.user.empty());
    EXPECT_TRUE(uri.host.empty());
}

TEST(SipMessage, ClearedMessageHasNoMaskAndNoBody) {
    CSipMessage m;
    m.SetPresent(SipBit::kContact | SipBit::kAllow);
    m.SetPresentExt(SipBitExt::kRAck);
    m.SetSdpBody(true);
    m.bodyText = true;
    m.hasRecordRoute = true;
    m.via.text = "Via: x";
    m.via.keepText = true;
    // Clear resets both presence masks, the body flags, the Record-Route flag and Via's text and
    // keepText.
    m.Clear();
    EXPECT_EQ(m.presentMask, 0u);
    EXPECT_EQ(m.presentMaskExt, 0u);
    EXPECT_FALSE(m.HasSdpBody());
    EXPECT_FALSE(m.bodyText);
    EXPECT_FALSE(m.HasRecordRoute());
    EXPECT_TRUE(m.via.text.empty());
    EXPECT_FALSE(m.via.keepText);
    // Clear leaves each record's role as it was: from stays a From and to stays a To.
    EXPECT_TRUE(m.from.isFrom);
    EXPECT_FALSE(m.to.isFrom);
}

TEST(SipMessage, CopyIsIndependent) {
    CSipMessage a;
    a.callId.value = "abc@192.0.2.1";
    a.via.host = "192.0.2.1";
    a.SetPresent(SipBit::kContact);
    CSipMessage b = a;
    // After the copy, the two messages hold separate strings, so changing b's Call-ID must not
    // reach a.
    b.callId.value = "other";
    EXPECT_EQ(a.callId.value, "abc@192.0.2.1");
    EXPECT_EQ(b.via.host, "192.0.2.1");
    EXPECT_EQ(b.presentMask, SipBit::kContact);
    CSipMessage c;
    c = a;
    EXPECT_EQ(c.callId.value, "abc@192.0.2.1");
    // An assigned copy's To record still reports "To" as its header name.
    EXPECT_STREQ(c.to.Name(), "To");
}
