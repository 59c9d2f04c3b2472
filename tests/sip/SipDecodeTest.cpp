// Decoding: where each line is stored, folding, the start line, the body rules, and the
// edge cases that the user agent depends on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SipTestSupport.h"
#include "sip/SipMessage.h"

using siptest::Crlf;

namespace {

// A complete INVITE with two Via lines, two Record-Route lines, a quoted display name in From and
// an SDP body announced as 129 bytes. Crlf turns each line feed into a CRLF pair, so the text has
// real SIP line ends; several tests below decode it.
const std::string kInvite = Crlf(
    "INVITE sip:8613912345678@198.51.100.7:5060 SIP/2.0\n"
    "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK-proxy-1\n"
    "Via: SIP/2.0/UDP 203.0.113.5:5060;branch=z9hG4bK-ua-1;rport=5060\n"
    "Record-Route: <sip:192.0.2.10:5060;lr>\n"
    "Record-Route: <sip:192.0.2.11;lr>\n"
    "From: \"Bob\" <sip:13800138000@192.0.2.10>;tag=abc123\n"
    "To: <sip:8613912345678@198.51.100.7>\n"
    "Call-ID: 998877@203.0.113.5\n"
    "CSeq: 101 INVITE\n"
    "Contact: <sip:13800138000@203.0.113.5:5060>\n"
    "Max-Forwards: 69\n"
    "Allow: INVITE,ACK,CANCEL,BYE\n"
    "Supported: 100rel\n"
    "User-Agent: TestPhone 1.0\n"
    "Content-Type: application/sdp\n"
    "Content-Length: 129\n"
    "\n"
    "v=0\n"
    "o=- 1 1 IN IP4 203.0.113.5\n"
    "s=-\n"
    "c=IN IP4 203.0.113.5\n"
    "t=0 0\n"
    "m=audio 30000 RTP/AVP 18 0 101\n"
    "a=rtpmap:101 telephone-event/8000\n");

}  // namespace

// Decode only splits the text: each header line is stored whole, name included and line end
// removed, in the text of its record, and its bit is set in presentMask. The values inside are
// parsed later, only when a record's own Decode is called.
TEST(SipDecode, StoresEachLineInItsRecord) {
    CSipMessage m;
    m.Clear();
    ASSERT_EQ(m.Decode(kInvite), 0);
    EXPECT_EQ(m.startLine.kind, e_req_invite);
    EXPECT_EQ(m.startLine.status, 0);
    EXPECT_EQ(m.startLine.uri.user, "8613912345678");
    EXPECT_EQ(m.startLine.uri.host, "198.51.100.7");
    EXPECT_EQ(m.startLine.uri.port, 5060);
    EXPECT_EQ(m.startLine.version, "SIP/2.0");
    EXPECT_EQ(m.from.text, "From: \"Bob\" <sip:13800138000@192.0.2.10>;tag=abc123");
    EXPECT_EQ(m.to.text, "To: <sip:8613912345678@198.51.100.7>");
    EXPECT_EQ(m.callId.text, "Call-ID: 998877@203.0.113.5");
    EXPECT_EQ(m.cseq.text, "CSeq: 101 INVITE");
    EXPECT_EQ(m.contact.text, "Contact: <sip:13800138000@203.0.113.5:5060>");
    EXPECT_EQ(m.maxForwards.text, "Max-Forwards: 69");
    EXPECT_EQ(m.allow.text, "Allow: INVITE,ACK,CANCEL,BYE");
    EXPECT_EQ(m.supported.text, "Supported: 100rel");
    EXPECT_EQ(m.userAgent.text, "User-Agent: TestPhone 1.0");
    // Thirteen bits: Via and Record-Route each occur twice in kInvite but set their bit once, and
    // neither the start line nor the body sets any.
    const std::uint32_t expected = SipBit::kVia | SipBit::kRecordRoute | SipBit::kFrom | SipBit::kTo |
                                   SipBit::kCallId | SipBit::kCSeq | SipBit::kContact | SipBit::kMaxForwards |
                                   SipBit::kAllow | SipBit::kSupported | SipBit::kUserAgent |
                                   SipBit::kContentType | SipBit::kContentLength;
    EXPECT_EQ(m.presentMask, expected);
    // None of kInvite's lines belongs to the second mask.
    EXPECT_EQ(m.presentMaskExt, 0u);
    EXPECT_TRUE(m.HasRecordRoute());
    EXPECT_TRUE(m.HasSdpBody());
    // The application/sdp body sets the SDP flag only; the text, floor and plain body flags stay
    // false.
    EXPECT_FALSE(m.bodyText || m.bodyFloor || m.bodyPlain);

    // Fields are parsed on demand.
    ASSERT_EQ(m.from.Decode(), 0);
    // From.Decode takes user and host from the URI inside the angle brackets and the tag from
    // ;tag. The quoted "Bob" does not land in display, which stays empty.
    EXPECT_EQ(m.from.uri.user, "13800138000");
    EXPECT_EQ(m.from.uri.host, "192.0.2.10");
    EXPECT_EQ(m.from.tag, "abc123");
    EXPECT_TRUE(m.from.display.empty());
    ASSERT_EQ(m.to.Decode(), 0);
    // To has no ;tag in kInvite, so tag stays empty after decoding.
    EXPECT_TRUE(m.to.tag.empty());
    ASSERT_EQ(m.cseq.Decode(), 0);
    EXPECT_EQ(m.cseq.number, 101);
    // The method word after the number maps to the same e_req_invite kind as the start line.
    EXPECT_EQ(m.cseq.method, e_req_invite);
    ASSERT_EQ(m.callId.Decode(), 0);
    // value is the part after the name and colon.
    EXPECT_EQ(m.callId.value, "998877@203.0.113.5");
    ASSERT_EQ(m.contact.Decode(), 0);
    EXPECT_EQ(m.contact.uri.port, 5060);
    ASSERT_EQ(m.maxForwards.Decode(), 0);
    EXPECT_EQ(m.maxForwards.value, 69);
    ASSERT_EQ(m.contentLength.Decode(), 0);
    EXPECT_EQ(m.contentLength.length, 129);
    ASSERT_EQ(m.via.Decode(), 0);
    EXPECT_EQ(m.via.protocol, "SIP/2.0");
    EXPECT_EQ(m.via.transport, "UDP");
    EXPECT_EQ(m.via.host, "192.0.2.10");
    EXPECT_EQ(m.via.port, 5060);
    EXPECT_EQ(m.via.branch, "z9hG4bK-proxy-1");
    EXPECT_EQ(m.via.moreLines, "Via: SIP/2.0/UDP 203.0.113.5:5060;branch=z9hG4bK-ua-1;rport=5060");
    ASSERT_EQ(m.recordRoute.Decode(), 0);
    EXPECT_EQ(m.recordRoute.host, "192.0.2.10");
    EXPECT_EQ(m.recordRoute.port, 5060);
    EXPECT_EQ(m.recordRoute.lr, 1);
}

// With Content-Type application/sdp, Decode hands the body to the sdp member; its remote media
// list then holds one audio entry whose port 30000 comes from the line m=audio 30000 RTP/AVP 18 0
// 101.
TEST(SipDecode, SdpBodyGoesToTheSdpDecoder) {
    CSipMessage m;
    m.Clear();
    ASSERT_EQ(m.Decode(kInvite), 0);
    MediaDesList remote;
    ASSERT_EQ(m.sdp.GetRemoteMediaDes(&remote), 0);
    ASSERT_EQ(remote.size(), 1u);
    EXPECT_EQ(remote[0].kind, MediaKind::kAudio);
    EXPECT_EQ(remote[0].port, 30000);
}

// The text uses bare line feeds, so Decode finds no CRLF line end: the whole text, line feeds
// included, becomes the start line and no header record is filled. The start line is still
// classified from its first words, SIP/2.0 200, as e_rsp_ok with status 200.
TEST(SipDecode, LfOnlyLinesAreOneLongStartLine) {
    const std::string text =
        "SIP/2.0 200 OK\nVia: SIP/2.0/UDP 192.0.2.1\nCall-ID: x\nCSeq: 1 INVITE\nContent-Length: 0\n\n";
    CSipMessage m;
    m.Clear();
    EXPECT_EQ(m.Decode(text), 0);
    EXPECT_EQ(m.startLine.text, text);
    EXPECT_EQ(m.startLine.kind, e_rsp_ok);
    EXPECT_EQ(m.startLine.status, 200);
    EXPECT_EQ(m.presentMask, 0u);
    EXPECT_TRUE(m.callId.text.empty());
    EXPECT_TRUE(m.via.text.empty());
}

// Header names match in any case, the one-letter compact names map to the same records as the long
// names (v Via, i Call-ID, f From, t To, m Contact, l Content-Length, k Supported), and blanks
// between a name and its colon are allowed, as in "cseq  :".
TEST(SipDecode, CompactAndOddlyCasedNames) {
    const std::string text = Crlf(
        "SIP/2.0 180 Ringing\n"
        "v: SIP/2.0/UDP 1.2.3.4\n"
        "VIA: SIP/2.0/UDP 5.6.7.8\n"
        "via: SIP/2.0/UDP 9.9.9.9\n"
        "i: compact-id\n"
        "f: <sip:a@b>;tag=1\n"
        "t: <sip:c@d>\n"
        "m: <sip:e@f>\n"
        "l: 0\n"
        "k: timer\n"
        "cseq  : 4 INVITE\n"
        "\n");
    CSipMessage m;
    m.Clear();
    ASSERT_EQ(m.Decode(text), 0);
    // Repeated Via lines are joined in text with CRLF between them; firstLine keeps the first line
    // and moreLines the rest, each followed by its CRLF.
    EXPECT_EQ(m.via.text, "v: SIP/2.0/UDP 1.2.3.4\r\nVIA: SIP/2.0/UDP 5.6.7.8\r\nvia: SIP/2.0/UDP 9.9.9.9");
    EXPECT_EQ(m.via.firstLine, "v: SIP/2.0/UDP 1.2.3.4");
    EXPECT_EQ(m.via.moreLines, "VIA: SIP/2.0/UDP 5.6.7.8\r\nvia: SIP/2.0/UDP 9.9.9.9\r\n");
    EXPECT_EQ(m.callId.text, "i: compact-id");
    EXPECT_EQ(m.from.text, "f: <sip:a@b>;tag=1");
    EXPECT_EQ(m.to.text, "t: <sip:c@d>");
    EXPECT_EQ(m.contact.text, "m: <sip:e@f>");
    EXPECT_EQ(m.contentLength.text, "l: 0");
    EXPECT_EQ(m.supported.text, "k: timer");
    EXPECT_EQ(m.cseq.text, "cseq  : 4 INVITE");
    ASSERT_EQ(m.cseq.Decode(), 0);
    EXPECT_EQ(m.cseq.number, 4);
    ASSERT_EQ(m.via.Decode(), 0);
    EXPECT_EQ(m.via.host, "1.2.3.4");
    EXPECT_EQ(m.via.port, 5060);
}

// A response that copies the received lines with keepText writes both Via lines and both
// Record-Route lines back, because the joined text of each record is written as it stands.
TEST(SipDecode, TwoViaLinesAreRepeatedByAKeptTextResponse) {
    CSipMessage rx;
    rx.Clear();
    ASSERT_EQ(rx.Decode(kInvite), 0);
    EXPECT_EQ(rx.via.text,
              "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK-proxy-1\r\n"
              "Via: SIP/2.0/UDP 203.0.113.5:5060;branch=z9hG4bK-ua-1;rport=5060");
    // A response built from the received message, as a call line answers.
    CSipMessage tx;
    tx.Clear();
    tx.startLine.kind = e_rsp_ring;
    tx.startLine.status = 180;
    // keepText makes each record write its stored text instead of rebuilding the line from parsed
    // fields; the casts let one loop reach all five records through their SipHeader base.
    for (SipHeader* pair : {static_cast<SipHeader*>(&tx.from), static_cast<SipHeader*>(&tx.to),
                            static_cast<SipHeader*>(&tx.cseq), static_cast<SipHeader*>(&tx.callId),
                            static_cast<SipHeader*>(&tx.via)}) {
        pair->keepText = true;
    }
    tx.from.text = rx.from.text;
    // The local tag is appended to the copied To text, and the kept line goes out with it.
    tx.to.text = rx.to.text + ";tag=777";
    tx.cseq.text = rx.cseq.text;
    tx.callId.text = rx.callId.text;
    tx.via.text = rx.via.text;
    tx.recordRoute.text = rx.recordRoute.text;
    tx.recordRoute.keepText = true;
    // From, To, CSeq, Call-ID and Via are written whatever the mask says, but Record-Route is
    // optional and goes out only when its bit is set, even with keepText.
    tx.SetPresent(SipBit::kRecordRoute);
    char buffer[2048];
    const int n = tx.Encode(buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    // Encode writes the start line from kind and status with the table's reason, then the kept
    // lines in a fixed order, and ends with Content-Length: 0 because no body flag is set.
    EXPECT_EQ(std::string(buffer, n),
              Crlf("SIP/2.0 180 Ringing\n"
                   "From: \"Bob\" <sip:13800138000@192.0.2.10>;tag=abc123\n"
                   "To: <sip:8613912345678@198.51.100.7>;tag=777\n"
                   "CSeq: 101 INVITE\n"
                   "Call-ID: 998877@203.0.113.5\n"
                   "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK-proxy-1\n"
                   "Via: SIP/2.0/UDP 203.0.113.5:5060;branch=z9hG4bK-ua-1;rport=5060\n"
                   "Record-Route: <sip:192.0.2.10:5060;lr>\n"
                   "Record-Route: <sip:192.0.2.11;lr>\n"
                   "Content-Length: 0\n"
                   "\n"));
}

// first holds only the value of the first Record-Route line, without its name; more holds each
// later line whole with its CRLF; text joins them all.
TEST(SipDecode, RecordRouteFolding) {
    CSipMessage m;
    m.Clear();
    ASSERT_EQ(m.Decode(kInvite), 0);
    EXPECT_EQ(m.recordRoute.first, "<sip:192.0.2.10:5060;lr>");
    EXPECT_EQ(m.recordRoute.more, "Record-Route: <sip:192.0.2.11;lr>\r\n");
    EXPECT_EQ(m.recordRoute.text,
              "Record-Route: <sip:192.0.2.10:5060;lr>\r\nRecord-Route: <sip:192.0.2.11;lr>");
}

// Require and Proxy-Require share one record: the later Proxy-Require line replaces the Require
// text while both bits stay set, so require.Decode yields foo, not 100rel.
TEST(SipDecode, RequireIsReplacedByProxyRequire) {
    const std::string text = Crlf(
        "SIP/2.0 183 Session Progress\n"
        "Require: 100rel\n"
        "Proxy-Require: foo\n"
        "\n");
    CSipMessage m;
    m.Clear();
    ASSERT_EQ(m.Decode(text), 0);
    EXPECT_EQ(m.require.text, "Proxy-Require: foo");
    EXPECT_EQ(m.presentMask, SipBit::kRequire | SipBit::kProxyRequire);
    ASSERT_EQ(m.require.Decode(), 0);
    EXPECT_EQ(m.require.value, "foo");
}

// Route lines are stored in the supported record and Reply-to lines in require, each replacing
// what an earlier line left there; the route record stays empty although its bit is set. Code that
// reads route or supported must allow for this.
TEST(SipDecode, RouteAndSubjectAreStoredInSupported) {
    const std::string text =
        Crlf("BYE sip:a@b SIP/2.0\nSupported: 100rel\nRoute: <sip:r;lr>\nReply-to: x\n\n");
    CSipMessage m;
    m.Clear();
    ASSERT_EQ(m.Decode(text), 0);
    EXPECT_EQ(m.supported.text, "Route: <sip:r;lr>");
    EXPECT_EQ(m.require.text, "Reply-to: x");
    EXPECT_TRUE(m.route.text.empty());
    EXPECT_TRUE(m.IsPresent(SipBit::kRoute));
}

// Only the first word of the reason phrase is kept, so "Session Progress" becomes "Session"; 183
// maps to e_rsp_ring.
TEST(SipDecode, StatusLine183KeepsOneWordOfTheReason) {
    CSipMessage m;
    m.Clear();
    ASSERT_EQ(m.Decode(Crlf("SIP/2.0 183 Session Progress\n\n")), 0);
    EXPECT_EQ(m.startLine.kind, e_rsp_ring);
    EXPECT_EQ(m.startLine.status, 183);
    EXPECT_EQ(m.startLine.reason, "Session");
    EXPECT_EQ(m.startLine.version, "SIP/2.0");
    EXPECT_TRUE(m.IsResponse());
    m.Clear();
    // The version also matches in lower case. Status 181 maps to e_rsp_fail rather than a ringing
    // kind, and its reason is cut to "Call".
    ASSERT_EQ(m.Decode(Crlf("sip/2.0 181 Call Is Being Forwarded\n\n")), 0);
    EXPECT_EQ(m.startLine.kind, e_rsp_fail);
    EXPECT_EQ(m.startLine.reason, "Call");
}

// An expires parameter on Contact is taken as the Expires value: it sets kExpires and
// expires.value, and sets kContact without storing the line in contact.text, so ExpiresValue
// reports 60.
TEST(SipDecode, ContactExpiresParameter) {
    CSipMessage m;
    m.Clear();
    ASSERT_EQ(m.Decode(Crlf("SIP/2.0 200 OK\nContact: <sip:a@b>;expires=60\n\n")), 0);
    EXPECT_TRUE(m.IsPresent(SipBit::kExpires));
    EXPECT_TRUE(m.IsPresent(SipBit::kContact));
    EXPECT_EQ(m.expires.value, 60);
    EXPECT_TRUE(m.contact.text.empty());
    std::int32_t expires = 0;
    EXPECT_TRUE(m.ExpiresValue(&expires));
    EXPECT_EQ(expires, 60);

    m.Clear();
    // Without an expires parameter kExpires stays clear and expires.value 0; contact.text is still
    // empty when no Expires line came first.
    ASSERT_EQ(m.Decode(Crlf("SIP/2.0 200 OK\nContact: <sip:a@b>;q=1\n\n")), 0);
    EXPECT_FALSE(m.IsPresent(SipBit::kExpires));
    EXPECT_EQ(m.expires.value, 0);
    EXPECT_TRUE(m.contact.text.empty());

    m.Clear();
    // After an Expires line the Contact line is stored in contact.text, and ExpiresValue reports
    // the header's 3600.
    ASSERT_EQ(m.Decode(Crlf("SIP/2.0 200 OK\nExpires: 3600\nContact: <sip:a@b>\n\n")), 0);
    EXPECT_EQ(m.contact.text, "Contact: <sip:a@b>");
    EXPECT_TRUE(m.ExpiresValue(&expires));
    EXPECT_EQ(expires, 3600);

    m.Clear();
    // With both present, ExpiresValue gives the Contact parameter, 120, over the Expires header,
    // 3600.
    ASSERT_EQ(m.Decode(Crlf("SIP/2.0 200 OK\nExpires: 3600\nContact: <sip:a@b>;expires=120\n\n")), 0);
    EXPECT_TRUE(m.ExpiresValue(&expires));
    EXPECT_EQ(expires, 120);
}

// Lines of the second mask and where Decode stores them: Event and Subscription-State keep only
// their value, X-UTSINGLESI lands in subscriptionExpires.value, Subscription-Expires in
// pAssertedId.text, and X-ISMARTREL in failReason. Server and Accept are checked only through
// their bits; "Accept :" is recognised despite the blank before the colon.
TEST(SipDecode, TableBLinesAndTheirOddHomes) {
    const std::string text = Crlf(
        "NOTIFY sip:a@b SIP/2.0\n"
        "RSeq: 12\n"
        "RAck: 12 1 INVITE\n"
        "Event: presence\n"
        "Subscription-State: active;expires=60\n"
        "X-UTSINGLESI: single\n"
        "Subscription-Expires: 300\n"
        "X-ISMARTREL: Q.850;cause=17;text=\"busy\"\n"
        "Server: PBX\n"
        "Accept : application/sdp\n"
        "\n");
    CSipMessage m;
    m.Clear();
    ASSERT_EQ(m.Decode(text), 0);
    EXPECT_EQ(m.rseq.text, "RSeq: 12");
    ASSERT_EQ(m.rseq.Decode(), 0);
    EXPECT_EQ(m.rseq.value, 12);
    EXPECT_EQ(m.rack.text, "RAck: 12 1 INVITE");
    EXPECT_EQ(m.event.value, "presence");
    EXPECT_TRUE(m.event.text.empty());
    EXPECT_EQ(m.subscriptionState.value, "active;expires=60");
    EXPECT_EQ(m.subscriptionExpires.value, "single");
    EXPECT_EQ(m.pAssertedId.text, "Subscription-Expires: 300");
    EXPECT_EQ(m.failReason.text, "X-ISMARTREL: Q.850;cause=17;text=\"busy\"");
    // failReason.Decode splits the value at its parameters: protocol is the word before the first
    // semicolon, cause and reasonText are the values of cause= and text=, with the quotes of the
    // text kept.
    ASSERT_EQ(m.failReason.Decode(), 0);
    EXPECT_EQ(m.failReason.protocol, "Q.850");
    EXPECT_EQ(m.failReason.cause, "17");
    EXPECT_EQ(m.failReason.reasonText, "\"busy\"");
    EXPECT_EQ(m.presentMaskExt, SipBitExt::kRSeq | SipBitExt::kRAck | SipBitExt::kEvent |
                                    SipBitExt::kSubscriptionState | SipBitExt::kUTSingleSI |
                                    SipBitExt::kSubscriptionExpires | SipBitExt::kISmartRel |
                                    SipBitExt::kServer | SipBitExt::kAccept);
}

// A line starting with blanks continues the line above: Decode drops the CRLF but keeps the
// blanks, so the stored text has two blanks before nonce. The comma inside the quoted nonce does
// not split parameters, and stale=TRUE reads as true.
TEST(SipDecode, ChallengeWithContinuationLine) {
    const std::string text = Crlf(
        "SIP/2.0 401 Unauthorized\n"
        "WWW-Authenticate: Digest realm=\"corvel\",\n"
        "  nonce=\"abc,def\", algorithm=MD5, stale=TRUE, opaque=\"op\"\n"
        "\n");
    CSipMessage m;
    m.Clear();
    ASSERT_EQ(m.Decode(text), 0);
    EXPECT_EQ(m.wwwAuthenticate.text,
              "WWW-Authenticate: Digest realm=\"corvel\",  nonce=\"abc,def\", algorithm=MD5, stale=TRUE, "
              "opaque=\"op\"");
    ASSERT_EQ(m.wwwAuthenticate.Decode(), 0);
    EXPECT_EQ(m.wwwAuthenticate.realm, "corvel");
    EXPECT_EQ(m.wwwAuthenticate.nonce, "abc,def");
    EXPECT_EQ(m.wwwAuthenticate.algorithm, "MD5");
    EXPECT_TRUE(m.wwwAuthenticate.stale);
    EXPECT_EQ(m.wwwAuthenticate.opaque, "op");
}

// application/dtmf-relay is treated as an SDP-kind body and sent to the sdp member. Content-Length
// 24 matches Signal=5 CRLF Duration=160 CRLF: 8 + 2 + 12 + 2 bytes.
TEST(SipDecode, DtmfRelayBodyGoesToTheSdpDecoder) {
    const std::string head = Crlf(
        "INFO sip:a@b SIP/2.0\n"
        "Call-ID: d\n"
        "Content-Type: application/dtmf-relay\n"
        "Content-Length: 24\n"
        "\n");
    CSipMessage m;
    m.Clear();
    EXPECT_EQ(m.Decode(head + Crlf("Signal=5\nDuration=160\n")), 0);
    EXPECT_TRUE(m.HasSdpBody());
    EXPECT_EQ(m.contentType.bodyKind, e_body_sdp);
    // The SDP decoder's verdict is the message's: an "m=" line without a value fails it.
    m.Clear();
    siptest::LogCapture log;
    EXPECT_EQ(m.Decode(head + Crlf("Signal=5\nm=\n")), -1);
    EXPECT_TRUE(m.HasSdpBody());
    EXPECT_TRUE(log.Contains("Sdp.Decode()")) << log.Text();
}

// A body with no Content-Type line fails the decode with a logged error, whatever Content-Length
// announces.
TEST(SipDecode, BodyWithoutContentTypeFails) {
    siptest::LogCapture log;
    CSipMessage m;
    m.Clear();
    EXPECT_EQ(m.Decode(Crlf("INVITE sip:a@b SIP/2.0\nCall-ID: x\nContent-Length: 4\n\nv=0\n")), -1);
    EXPECT_TRUE(log.Contains("[Error] [Decode()] ContentType.Decode()")) << log.Text();
    // The header records are filled all the same.
    EXPECT_EQ(m.callId.text, "Call-ID: x");
}

// Content-Length 300 with nothing after the blank line still decodes to 0, and no SDP body is
// recorded. The second text has no blank line after its headers at all and is accepted too.
TEST(SipDecode, ContentTypeWithoutBodyIsFine) {
    CSipMessage m;
    m.Clear();
    EXPECT_EQ(
        m.Decode(Crlf("INVITE sip:a@b SIP/2.0\nContent-Type: application/sdp\nContent-Length: 300\n\n")), 0);
    EXPECT_FALSE(m.HasSdpBody());
    m.Clear();
    EXPECT_EQ(m.Decode(Crlf("INVITE sip:a@b SIP/2.0\nContent-Type: application/sdp\n")), 0);
    EXPECT_FALSE(m.HasSdpBody());
}

TEST(SipDecode, OtherBodyKinds) {
    // The lambda clears the message before each decode, so flags from one case do not carry into
    // the next; the body follows the blank line with no Content-Length.
    const auto decode = [](const std::string& type, const std::string& body, CSipMessage& m) {
        m.Clear();
        return m.Decode(Crlf("MESSAGE sip:a@b SIP/2.0\nContent-Type: " + type + "\n\n") + body);
    };
    CSipMessage m;
    // For application/text the stored text skips a prefix chosen by the body's second character:
    // "x1abcde" is seven characters, so HELLO starts at index 7.
    ASSERT_EQ(decode("application/text", "x1abcdeHELLO", m), 0);
    EXPECT_TRUE(m.bodyText);
    EXPECT_EQ(m.textBody.text, "HELLO");  // second character "1": from the eighth
    // The type matches in any case; "x2a" is three characters, so HELLO starts at index 3.
    ASSERT_EQ(decode("Application/Text", "x2aHELLO", m), 0);
    EXPECT_EQ(m.textBody.text, "HELLO");  // otherwise from the fourth
    // A body shorter than the prefix, here two characters, gives empty text.
    ASSERT_EQ(decode("application/text", "x1", m), 0);
    EXPECT_EQ(m.textBody.text, "");
    ASSERT_EQ(decode("application/floor-control+xml", "<floor/>", m), 0);
    EXPECT_TRUE(m.bodyFloor);
    EXPECT_EQ(m.floorBody.text, "<floor/>");
    ASSERT_EQ(decode("application/xpidf+xml", "<x/>", m), 0);
    EXPECT_TRUE(m.bodyXpidf);
    ASSERT_EQ(decode("application/buddycontrol+xml", "<b/>", m), 0);
    EXPECT_TRUE(m.bodyBuddy);
    // text/plain shares floorBody with floor-control and is told apart by bodyPlain.
    ASSERT_EQ(decode("text/plain", "hi there", m), 0);
    EXPECT_TRUE(m.bodyPlain);
    EXPECT_EQ(m.floorBody.text, "hi there");
    siptest::LogCapture log;
    // An unknown type still decodes to 0: no body flag is set, floorBody stays empty, and the type
    // is logged.
    ASSERT_EQ(decode("multipart/mixed;boundary=x", "--x--", m), 0);
    EXPECT_FALSE(m.bodyPlain || m.bodyFloor || m.bodySdp || m.bodyText);
    EXPECT_TRUE(m.floorBody.text.empty());
    EXPECT_TRUE(log.Contains("Unknown content type found!")) << log.Text();
}

// Lines with an unknown name, or with no colon at all, are logged under "[Decode() unkown field]"
// and skipped; the lines after them are still stored.
TEST(SipDecode, UnknownLinesAreLoggedAndSkipped) {
    siptest::LogCapture log;
    CSipMessage m;
    m.Clear();
    ASSERT_EQ(m.Decode(Crlf("OPTIONS sip:a@b SIP/2.0\nX-Custom: 1\nno colon here\nCall-ID: z\n\n")), 0);
    EXPECT_EQ(m.callId.text, "Call-ID: z");
    EXPECT_TRUE(log.Contains("[Decode() unkown field] X-Custom: 1")) << log.Text();
    EXPECT_TRUE(log.Contains("[Decode() unkown field] no colon here")) << log.Text();
}

TEST(SipDecode, LinesAreStoredFromTheirName) {
    // A blank or a line feed before the name would, sent back in a kept line, continue or end
    // the header block of the answer.
    CSipMessage m;
    m.Clear();
    // The Via line begins with a blank and the Call-ID line follows a lone line feed; both are
    // stored starting at their name.
    ASSERT_EQ(m.Decode("OPTIONS sip:a@b SIP/2.0\r\n Via: SIP/2.0/UDP h\r\n\nCall-ID: x\r\n\r\n"), 0);
    EXPECT_EQ(m.via.text, "Via: SIP/2.0/UDP h");
    EXPECT_EQ(m.callId.text, "Call-ID: x");
}

// Call-ID keeps only the last line of that name, unlike Via, whose repeated lines are joined.
TEST(SipDecode, LastOfRepeatedLinesWins) {
    CSipMessage m;
    m.Clear();
    ASSERT_EQ(m.Decode(Crlf("OPTIONS sip:a@b SIP/2.0\nCall-ID: first\nCall-ID: second\n\n")), 0);
    EXPECT_EQ(m.callId.text, "Call-ID: second");
}

// keepText on the start line, From, To and Via writes them back as received; CSeq and Call-ID are
// rebuilt from their parsed values, which here match the received lines.
TEST(SipDecode, DecodeThenEncodeKeepsTheMessage) {
    CSipMessage m;
    m.Clear();
    ASSERT_EQ(m.Decode(kInvite), 0);
    // Rebuild from the fields what the user agent would rebuild.
    ASSERT_EQ(m.cseq.Decode(), 0);
    ASSERT_EQ(m.callId.Decode(), 0);
    m.startLine.keepText = true;
    m.from.keepText = true;
    m.to.keepText = true;
    m.via.keepText = true;
    char buffer[2048];
    // The decoded SDP fills the remote list; with no local list there is no offer to write.
    EXPECT_EQ(m.Encode(buffer, sizeof buffer), -1);
    // Copying the decoded remote media list into the local list gives the encoder an SDP body to
    // write.
    MediaDesList remote;
    m.sdp.GetRemoteMediaDes(&remote);
    m.sdp.SetLocalMediaDes(&remote);
    const int n = m.Encode(buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    CSipMessage again;
    again.Clear();
    // Decoding the output again gives the same start line and Via text, Call-ID and CSeq lines
    // equal to kInvite's, and an SDP body.
    ASSERT_EQ(again.Decode(std::string_view(buffer, n)), 0);
    EXPECT_EQ(again.startLine.text, m.startLine.text);
    EXPECT_EQ(again.via.text, m.via.text);
    EXPECT_EQ(again.callId.text, "Call-ID: 998877@203.0.113.5");
    EXPECT_EQ(again.cseq.text, "CSeq: 101 INVITE");
    EXPECT_TRUE(again.HasSdpBody());
}
