// Field parsing of the header records, on demand, including the refusals.
#include <gtest/gtest.h>

#include <string>

#include "sip/SipMessage.h"

TEST(SipRecord, StartLines) {
    struct Case {
        const char* line;
        int result;
        std::int32_t kind;
        std::int32_t status;
        const char* version;
    };
    // A request needs a method and a URI, and the version may be missing. A response needs exactly
    // three digits after "SIP/2.0". On refusal, kind stays unknown, status stays 0 and version
    // stays empty.
    const Case cases[] = {
        {"INVITE sip:a@b SIP/2.0", 0, e_req_invite, 0, "SIP/2.0"},
        {"bye  sip:a@b   SIP/2.0  ", 0, e_req_bye, 0, "SIP/2.0"},
        {"PUBLISH sip:a@b SIP/2.0", 0, e_unknown, 0, "SIP/2.0"},
        {"INVITE sip:a@b", 0, e_req_invite, 0, ""},  // no version: written as SIP/2.0
        {"SIP/2.0 200 OK", 0, e_rsp_ok, 200, "SIP/2.0"},
        {"SIP/2.0 100 ", 0, e_rsp_try, 100, "SIP/2.0"},
        {"SIP/2.0 699 x", 0, e_rsp_fail, 699, "SIP/2.0"},
        {"", -1, e_unknown, 0, ""},
        {"   ", -1, e_unknown, 0, ""},
        {"INVITE", -1, e_unknown, 0, ""},                  // no request URI
        {"Via: SIP/2.0/UDP h", -1, e_unknown, 0, ""},      // a header line is no start line
        {"SIP/2.0 4294967301 Big", -1, e_unknown, 0, ""},  // no three-digit code
        {"SIP/2.0 20 OK", -1, e_unknown, 0, ""},
        {"SIP/2.0 2000 OK", -1, e_unknown, 0, ""},
        {"SIP/2.0 20x OK", -1, e_unknown, 0, ""},
        {"SIP/2.0", -1, e_unknown, 0, ""},
    };
    // A fresh SStartLine for each case keeps one decode's fields from leaking into the next.
    for (const Case& c : cases) {
        SStartLine line;
        line.text = c.line;
        EXPECT_EQ(line.Decode(), c.result) << c.line;
        EXPECT_EQ(line.kind, c.kind) << c.line;
        EXPECT_EQ(line.status, c.status) << c.line;
        EXPECT_EQ(line.version, c.version) << c.line;
    }
    SStartLine odd;
    odd.text = "INVITE not-a-uri SIP/2.0";
    ASSERT_EQ(odd.Decode(), 0);
    EXPECT_EQ(odd.uri.Text(), "not-a-uri");  // kept as it stands when it does not parse
}

TEST(SipRecord, Via) {
    SVia via;
    // The text holds two Via lines joined by CRLF. Only the first is decoded into fields, and the
    // rest is kept whole in moreLines.
    via.text = "Via: SIP/2.0/UDP 192.0.2.1:5070;branch=z9hG4bK77;rport\r\nVia: SIP/2.0/UDP 192.0.2.2";
    ASSERT_EQ(via.Decode(), 0);
    EXPECT_EQ(via.protocol, "SIP/2.0");
    EXPECT_EQ(via.transport, "UDP");
    EXPECT_EQ(via.host, "192.0.2.1");
    EXPECT_EQ(via.port, 5070);
    EXPECT_EQ(via.branch, "z9hG4bK77");
    EXPECT_EQ(via.firstLine, "SIP/2.0/UDP 192.0.2.1:5070;branch=z9hG4bK77;rport");
    EXPECT_EQ(via.moreLines, "Via: SIP/2.0/UDP 192.0.2.2");
    // Rebuilt, the further lines follow and ";rport" closes the text.
    char out[256];
    // Encode writes into a fixed buffer and returns the byte count. ";rport" is taken off the
    // first line and put after the last, and every line ends in CRLF.
    const int n = via.Encode(out, sizeof out);
    EXPECT_EQ(std::string(out, n),
              "Via: SIP/2.0/UDP 192.0.2.1:5070;branch=z9hG4bK77\r\nVia: SIP/2.0/UDP 192.0.2.2;rport\r\n");

    // Refused: a protocol with no transport, a missing host, a port above 65535, an overlong port,
    // an empty value and an empty text.
    for (const char* bad : {"Via: SIP/2.0 192.0.2.1", "Via: SIP/2.0/UDP", "Via: SIP/2.0/UDP h:70000",
                            "Via: SIP/2.0/UDP h:12345678901234567", "Via:", ""}) {
        SVia v;
        v.text = bad;
        EXPECT_EQ(v.Decode(), -1) << bad;
    }
}

TEST(SipRecord, CSeq) {
    struct Case {
        const char* text;
        int result;
        std::int32_t number;
        std::int32_t method;
    };
    // The number must be a non-negative value that fits in 32 bits, followed by a method.
    // 2147483647 is accepted and one more is refused. On refusal, number stays 0 and method stays
    // unknown.
    const Case cases[] = {
        {"CSeq: 101 INVITE", 0, 101, e_req_invite},
        {"CSeq:   7   register ", 0, 7, e_req_register},
        {"CSeq: 2147483647 BYE", 0, 2147483647, e_req_bye},
        {"CSeq: 2147483648 BYE", -1, 0, e_unknown},
        {"CSeq: 36893488147419103232 REGISTER", -1, 0, e_unknown},
        {"CSeq: 12", -1, 0, e_unknown},
        {"CSeq: x1 INVITE", -1, 0, e_unknown},
        {"CSeq: -1 INVITE", -1, 0, e_unknown},
    };
    for (const Case& c : cases) {
        SCSeq cseq;
        cseq.text = c.text;
        EXPECT_EQ(cseq.Decode(), c.result) << c.text;
        EXPECT_EQ(cseq.number, c.number) << c.text;
        EXPECT_EQ(cseq.method, c.method) << c.text;
    }
}

TEST(SipRecord, FromToAndContact) {
    SFromTo to(false);
    // The scheme matches "SIP:" in any case and the port stops at ';'. The display name "Carol" is
    // not stored.
    to.text = "To: \"Carol\" <SIP:8613912345678@192.0.2.10:5060;user=phone>;tag=a1;x=y";
    ASSERT_EQ(to.Decode(), 0);
    EXPECT_EQ(to.uri.user, "8613912345678");
    EXPECT_EQ(to.uri.host, "192.0.2.10");
    EXPECT_EQ(to.uri.port, 5060);
    // The tag takes everything after "tag=", so the later ";x=y" becomes part of it.
    EXPECT_EQ(to.tag, "a1;x=y");  // everything after "tag="
    EXPECT_TRUE(to.display.empty());

    // Refused: a tel URI, a sip URI with no user, an empty value, port 99999 and an overlong user
    // part.
    for (const char* bad :
         {"To: <tel:+8613912345678>", "To: <sip:no-user-part>", "To:", "To: <sip:a@b:99999>",
          "To: <sip:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa@b>"}) {
        SFromTo t(false);
        t.text = bad;
        EXPECT_EQ(t.Decode(), -1) << bad;
    }
    SContact contact;
    contact.text = "Contact: <sip:100@203.0.113.5:5062>";
    ASSERT_EQ(contact.Decode(), 0);
    EXPECT_EQ(contact.uri.Text(), "sip:100@203.0.113.5:5062");
    // The wildcard "*" has no URI to read, so Decode returns -1.
    contact.text = "Contact: *";
    EXPECT_EQ(contact.Decode(), -1);
}

TEST(SipRecord, Numbers) {
    SExpires expires;
    expires.text = "Expires: 3600";
    ASSERT_EQ(expires.Decode(), 0);
    EXPECT_EQ(expires.value, 3600);
    // Numeric headers need plain decimal digits. Overflow, a minus sign, an empty value and
    // letters are all refused.
    for (const char* bad : {"Expires: 99999999999999999999", "Expires: -5", "Expires:", "Expires: x"}) {
        expires.text = bad;
        EXPECT_EQ(expires.Decode(), -1) << bad;
    }
    SRSeq rseq;
    // Spaces before the number are skipped.
    rseq.text = "RSeq:    42";
    ASSERT_EQ(rseq.Decode(), 0);
    EXPECT_EQ(rseq.value, 42);
    SContentLength length;
    // The compact "l:" name is read too. 4294967296 does not fit in 32 bits, so it is refused.
    length.text = "l: 4294967296";
    EXPECT_EQ(length.Decode(), -1);
    SMin_Expires empty;
    // A record whose text was never set fails to decode.
    EXPECT_EQ(empty.Decode(), -1);
}

TEST(SipRecord, ContentTypeClassification) {
    struct Case {
        const char* value;
        std::int32_t kind;
    };
    // The whole value is matched ignoring case, and dtmf-relay counts as SDP. Any parameters, or
    // an unlisted type, give e_body_none. Decode still succeeds in those cases and value keeps the
    // text as written.
    const Case cases[] = {
        {"application/sdp", e_body_sdp},
        {"APPLICATION/SDP", e_body_sdp},
        {"application/dtmf-relay", e_body_sdp},
        {"application/text", e_body_text},
        {"application/floor-control+xml", e_body_floor},
        {"application/xpidf+xml", e_body_xpidf},
        {"application/buddycontrol+xml", e_body_buddy},
        {"text/plain", e_body_plain},
        {"application/sdp;charset=x", e_body_none},
        {"multipart/mixed", e_body_none},
    };
    for (const Case& c : cases) {
        SContentType type;
        type.text = std::string("Content-Type: ") + c.value;
        EXPECT_EQ(type.Decode(), 0) << c.value;
        EXPECT_EQ(type.bodyKind, c.kind) << c.value;
        EXPECT_EQ(type.value, c.value);
    }
    SContentType empty;
    // A value of spaces alone is refused.
    empty.text = "Content-Type:   ";
    EXPECT_EQ(empty.Decode(), -1);
}

TEST(SipRecord, Authorization) {
    SAuthorization auth;
    // Parameter names match ignoring case ("NONCE"), with or without a space after the comma.
    // Quotes are stripped from values, and uri is parsed into a SipUri.
    auth.text =
        "Authorization: Digest username=\"8613912345678\", realm=\"corvel\",NONCE=\"n1\", "
        "uri=\"sip:8613912345678@192.0.2.10\", response=\"0123456789abcdef0123456789abcdef\", algorithm=MD5";
    ASSERT_EQ(auth.Decode(), 0);
    EXPECT_EQ(auth.username, "8613912345678");
    EXPECT_EQ(auth.realm, "corvel");
    EXPECT_EQ(auth.nonce, "n1");
    EXPECT_EQ(auth.uri.Text(), "sip:8613912345678@192.0.2.10");
    EXPECT_EQ(auth.response, "0123456789abcdef0123456789abcdef");
}

TEST(SipRecord, Challenge) {
    SWWWAuthen challenge;
    challenge.text =
        "WWW-Authenticate: Digest realm=corvel,nonce=\"4f1a\",qop=\"auth\",stale=false,randmac=\"rm\"";
    ASSERT_EQ(challenge.Decode(), 0);
    EXPECT_EQ(challenge.realm, "corvel");
    EXPECT_EQ(challenge.nonce, "4f1a");
    EXPECT_EQ(challenge.qop, "auth");
    EXPECT_EQ(challenge.randmac, "rm");
    EXPECT_FALSE(challenge.stale);
    SProxyAuthen proxy;
    // A value with no closing quote takes the rest of the text.
    proxy.text = "Proxy-Authenticate: Digest realm=\"unterminated";
    ASSERT_EQ(proxy.Decode(), 0);
    EXPECT_EQ(proxy.realm, "unterminated");
    // A challenge with no parameters is refused.
    proxy.text = "Proxy-Authenticate: Digest";
    EXPECT_EQ(proxy.Decode(), -1);
}

TEST(SipRecord, RecordRoute) {
    SRecordRoute rr;
    // Only the first entry is read. lr is 1 when ";lr" is present and 0 otherwise.
    rr.text = "Record-Route: <sip:192.0.2.10:5070;lr>, <sip:p2>";
    ASSERT_EQ(rr.Decode(), 0);
    EXPECT_EQ(rr.host, "192.0.2.10");
    EXPECT_EQ(rr.port, 5070);
    EXPECT_EQ(rr.lr, 1);
    rr.text = "Record-Route: <sip:proxy.example.com>";
    ASSERT_EQ(rr.Decode(), 0);
    EXPECT_EQ(rr.host, "proxy.example.com");
    EXPECT_EQ(rr.port, 0);
    EXPECT_EQ(rr.lr, 0);
    // Text too short to hold "<sip:" still decodes, leaving host empty.
    rr.text = "Record-Route: <s";  // shorter than "<sip:"
    EXPECT_EQ(rr.Decode(), 0);
    EXPECT_TRUE(rr.host.empty());
    // An entry without '<' is refused, and so is a port too large to fit.
    rr.text = "Record-Route: sip:no-brackets";
    EXPECT_EQ(rr.Decode(), -1);
    rr.text = "Record-Route: <sip:h:123456789>";
    EXPECT_EQ(rr.Decode(), -1);
}

TEST(SipRecord, FailReason) {
    SFailReason reason;
    reason.text = "X-ISMARTREL: SIP;cause=480;text=Temporarily Unavailable";
    ASSERT_EQ(reason.Decode(), 0);
    EXPECT_EQ(reason.protocol, "SIP");
    EXPECT_EQ(reason.cause, "480");
    EXPECT_EQ(reason.reasonText, "Temporarily Unavailable");
    // Protocol, "cause=" and "text=" must all be present in that order. Any missing or partial
    // piece is refused.
    for (const char* bad : {"X-ISMARTREL: SIP", "X-ISMARTREL: SIP;cause", "X-ISMARTREL: SIP;cause=1",
                            "X-ISMARTREL: SIP;cause=1;text"}) {
        reason.text = bad;
        EXPECT_EQ(reason.Decode(), -1) << bad;
    }
}
