// Encoding: the INVITE and REGISTER layouts byte for byte, the header forms, keepText,
// the buffer bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "SipTestSupport.h"
#include "sip/SipMessage.h"

using siptest::Crlf;

namespace {

// Encodes into a zeroed buffer of the given size and returns the bytes written as a string, or a
// marker string on -1 so a comparison fails visibly. The checks require the result to be shorter
// than the buffer and followed by a NUL, so Encode needs one byte beyond the message.
std::string EncodeToString(CSipMessage& m, std::size_t capacity = CSipMessage::kMessageBufferSize) {
    std::vector<char> buffer(capacity, '\0');
    const int n = m.Encode(buffer.data(), buffer.size());
    if (n < 0) return "<encode failed>";
    EXPECT_LT(static_cast<std::size_t>(n), capacity);
    EXPECT_EQ(buffer[static_cast<std::size_t>(n)], '\0');
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

// An INVITE as the user agent builds it.
void BuildInvite(CSipMessage& m) {
    // Clear first, then fill the fields that Encode builds lines from. From, To, CSeq, Call-ID and
    // Via are written without any bit, so only the optional headers need SetPresent.
    m.Clear();
    m.startLine.kind = e_req_invite;
    m.startLine.uri.user = "13800138000";
    m.startLine.uri.host = "192.0.2.10";
    m.from.uri.user = "8613912345678";
    m.from.uri.host = "192.0.2.10";
    m.from.tag = "1804289383";
    m.to.uri.user = "13800138000";
    m.to.uri.host = "192.0.2.10";
    m.cseq.number = 1;
    m.cseq.method = e_req_invite;
    m.callId.value = "5123417000000001@198.51.100.7";
    m.via.transport = "UDP";
    m.via.host = "198.51.100.7";
    m.via.port = 5060;
    m.via.branch = "z9hG4bK5123";
    m.contact.uri.user = "8613912345678";
    m.contact.uri.host = "198.51.100.7";
    m.contact.uri.port = 5060;
    m.maxForwards.value = 70;
    m.allow.value = "REGISTER,UPDATE,INVITE,CANCEL,OPTIONS,ACK,BYE,SUBSCRIBE,NOTIFY";
    m.userAgent.value = "Pexilo 1.0.109.716";
    m.supported.value = "100rel";
    m.contentType.value = "application/sdp";
    m.SetPresent(SipBit::kContact | SipBit::kMaxForwards | SipBit::kAllow | SipBit::kUserAgent |
                 SipBit::kSupported | SipBit::kContentType);
    CMediaDes audio;
    audio.kind = MediaKind::kAudio;
    audio.direction = MediaDirection::kSendRecv;
    audio.address = 0x07643AC6;  // 198.51.100.7 in network byte order on a little-endian host
    audio.port = 17000;
    audio.audioCodecs = {{AudioCodec::kG729, 20, 0},
                         {AudioCodec::kPCMU, 20, 0},
                         {AudioCodec::kPCMA, 20, 0},
                         {AudioCodec::kTelephoneEvent, 0, 101}};
    MediaDesList list{audio};
    // A successful SetLocalMediaDes together with SetSdpBody(true) gives Encode an SDP body to
    // render and count in Content-Length.
    ASSERT_EQ(m.sdp.SetLocalMediaDes(&list), 0);
    m.SetSdpBody(true);
}

}  // namespace

// The INVITE layout: URIs written bare, without angle brackets, Via ending in ;rport, optional
// headers in a fixed order, then Content-Length before Content-Type and the SDP text after the
// blank line. The expected length comes from sdp.Encode(), so the comparison does not depend on
// the SDP size.
TEST(SipEncode, InviteLayoutByteForByte) {
    CSipMessage m;
    BuildInvite(m);
    const std::string sdp = m.sdp.Encode();
    ASSERT_FALSE(sdp.empty());
    const std::string expected = Crlf(
                                     "INVITE sip:13800138000@192.0.2.10 SIP/2.0\n"
                                     "From: sip:8613912345678@192.0.2.10;tag=1804289383\n"
                                     "To: sip:13800138000@192.0.2.10\n"
                                     "CSeq: 1 INVITE\n"
                                     "Call-ID: 5123417000000001@198.51.100.7\n"
                                     "Via: SIP/2.0/UDP 198.51.100.7:5060;branch=z9hG4bK5123;rport\n"
                                     "Contact: sip:8613912345678@198.51.100.7:5060\n"
                                     "Max-Forwards: 70\n"
                                     "Allow: REGISTER,UPDATE,INVITE,CANCEL,OPTIONS,ACK,BYE,SUBSCRIBE,NOTIFY\n"
                                     "User-Agent: Pexilo 1.0.109.716\n"
                                     "Supported: 100rel\n"
                                     "Content-Length: " +
                                     std::to_string(sdp.size()) +
                                     "\n"
                                     "Content-Type: application/sdp\n"
                                     "\n") +
                                 sdp;
    EXPECT_EQ(EncodeToString(m), expected);
}

// A REGISTER with no user in the request URI writes sip:host:port; the port appears because it is
// nonzero. With no body, Content-Length is 0 and no Content-Type is written; Authorization joins
// its five parameters with commas and no blanks.
TEST(SipEncode, RegisterLayoutByteForByte) {
    CSipMessage m;
    m.Clear();
    m.startLine.kind = e_req_register;
    m.startLine.uri.host = "192.0.2.10";
    m.startLine.uri.port = 5060;
    m.from.uri.user = "8613912345678";
    m.from.uri.host = "192.0.2.10";
    m.from.tag = "846930886";
    m.to.uri = m.from.uri;
    m.to.tag = "as6151ad25";
    m.cseq.number = 2;
    m.cseq.method = e_req_register;
    m.callId.value = "Corvel-Phone1681692777@198.51.100.7";
    m.via.transport = "UDP";
    m.via.host = "198.51.100.7";
    m.via.port = 5062;
    m.via.branch = "z9hG4bK98765";
    m.contact.uri.user = "8613912345678";
    m.contact.uri.host = "198.51.100.7";
    m.contact.uri.port = 5062;
    m.expires.value = 360;
    m.authorization.username = "8613912345678";
    m.authorization.realm = "corvel";
    m.authorization.nonce = "4f1a2b3c";
    m.authorization.uri.user = "8613912345678";
    m.authorization.uri.host = "192.0.2.10";
    m.authorization.response = "0123456789abcdef0123456789abcdef";
    m.userAgent.value = "Pexilo 1.0.109.716";
    m.SetPresent(SipBit::kContact | SipBit::kExpires | SipBit::kAuthorization | SipBit::kUserAgent);
    EXPECT_EQ(EncodeToString(m),
              Crlf("REGISTER sip:192.0.2.10:5060 SIP/2.0\n"
                   "From: sip:8613912345678@192.0.2.10;tag=846930886\n"
                   "To: sip:8613912345678@192.0.2.10;tag=as6151ad25\n"
                   "CSeq: 2 REGISTER\n"
                   "Call-ID: Corvel-Phone1681692777@198.51.100.7\n"
                   "Via: SIP/2.0/UDP 198.51.100.7:5062;branch=z9hG4bK98765;rport\n"
                   "Contact: sip:8613912345678@198.51.100.7:5062\n"
                   "Expires: 360\n"
                   "Authorization: Digest username=\"8613912345678\",realm=\"corvel\",nonce=\"4f1a2b3c\","
                   "uri=\"sip:8613912345678@192.0.2.10\",response=\"0123456789abcdef0123456789abcdef\"\n"
                   "User-Agent: Pexilo 1.0.109.716\n"
                   "Content-Length: 0\n"
                   "\n"));
}

// Via always writes SIP/2.0/ before the transport and ends with ;rport. A port of 0 and an empty
// branch are left out, and the compact flag turns the name into v.
TEST(SipEncode, ViaLineWithRport) {
    SVia via;
    via.transport = "UDP";
    via.host = "10.0.0.2";
    via.port = 5060;
    via.branch = "z9hG4bK12";
    char out[128] = {};
    const int n = via.Encode(out, sizeof out);
    EXPECT_EQ(std::string(out, n), "Via: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK12;rport\r\n");
    via.port = 0;
    via.branch.clear();
    EXPECT_EQ(std::string(out, via.Encode(out, sizeof out)), "Via: SIP/2.0/UDP 10.0.0.2;rport\r\n");
    EXPECT_EQ(std::string(out, via.Encode(out, sizeof out, true)), "v: SIP/2.0/UDP 10.0.0.2;rport\r\n");
}

// The digest line carries exactly username, realm, nonce, uri and response, joined by commas;
// algorithm and qop are never written.
TEST(SipEncode, AuthorizationHasExactlyFiveParameters) {
    SProxyAuthor auth;
    auth.username = "u";
    auth.realm = "r";
    auth.nonce = "n";
    auth.uri.SetVerbatim("sip:u@d");
    auth.response = "x";
    char out[256] = {};
    const int n = auth.Encode(out, sizeof out);
    const std::string line(out, n);
    EXPECT_EQ(line,
              "Proxy-Authorization: Digest "
              "username=\"u\",realm=\"r\",nonce=\"n\",uri=\"sip:u@d\",response=\"x\"\r\n");
    EXPECT_EQ(std::count(line.begin(), line.end(), '='), 5);
    EXPECT_EQ(line.find("algorithm"), std::string::npos);
    EXPECT_EQ(line.find("qop"), std::string::npos);
    // keepText is not honoured: the line is always rebuilt.
    auth.text = "Proxy-Authorization: stale";
    auth.keepText = true;
    EXPECT_EQ(std::string(out, auth.Encode(out, sizeof out)), line);
}

// SetPresent with every bit, then Clear, shows that Clear resets the masks: the encoder writes
// only the start line, the five mandatory headers and Content-Length: 0.
TEST(SipEncode, ClearedMessageWritesOnlyTheMandatoryLines) {
    CSipMessage m;
    m.SetPresent(0x7FFFFFFFu);
    m.SetPresentExt(0x7FFFFFu);
    m.Clear();
    m.startLine.kind = e_req_options;
    m.startLine.uri.host = "h";
    m.from.uri.host = "f";
    m.to.uri.host = "t";
    m.cseq.number = 3;
    m.cseq.method = e_req_options;
    m.callId.value = "c";
    m.via.transport = "UDP";
    m.via.host = "v";
    EXPECT_EQ(EncodeToString(m), Crlf("OPTIONS sip:h SIP/2.0\n"
                                      "From: sip:f\n"
                                      "To: sip:t\n"
                                      "CSeq: 3 OPTIONS\n"
                                      "Call-ID: c\n"
                                      "Via: SIP/2.0/UDP v;rport\n"
                                      "Content-Length: 0\n"
                                      "\n"));
}

// Kept text is written for the mandatory lines, but a kept Content-Length is ignored: the length
// is counted from the body, 5 bytes of hello. Optional lines come out in a fixed order that does
// not follow the order of the assignments, and Record-Route is built from host and port as
// <sip:rr:5070>.
TEST(SipEncode, OptionalHeadersInFixedOrderAndOneContentLength) {
    CSipMessage m;
    m.Clear();
    m.startLine.kind = e_rsp_ok;
    m.startLine.status = 200;
    m.from.text = "From: <sip:a@b>;tag=1";
    m.from.keepText = true;
    m.to.text = "To: <sip:c@d>;tag=2";
    m.to.keepText = true;
    m.cseq.text = "CSeq: 7 SUBSCRIBE";
    m.cseq.keepText = true;
    m.callId.text = "Call-ID: x@y";
    m.callId.keepText = true;
    m.via.text = "Via: SIP/2.0/UDP p:5060;branch=z9hG4bK1";
    m.via.keepText = true;
    m.contentLength.text = "Content-Length: 999";  // never written as kept
    m.contentLength.keepText = true;
    m.route.value = "<sip:r;lr>";
    m.recordRoute.host = "rr";
    m.recordRoute.port = 5070;
    m.require.value = "100rel";
    m.rseq.value = 9;
    m.rack.value = "1 1 INVITE";
    m.event.value = "presence";
    m.subscriptionState.value = "active";
    m.subscriptionExpires.value = "600";
    m.utInfo.value = "u";
    m.minExpires.value = 99;  // Min-Expires is never written
    m.SetPresent(SipBit::kRoute | SipBit::kRecordRoute | SipBit::kRequire | SipBit::kUTInfo |
                 SipBit::kMinExpires);
    // kUTSingleSI is the bit that writes the Subscription-Expires line from
    // subscriptionExpires.value.
    m.SetPresentExt(SipBitExt::kRSeq | SipBitExt::kRAck | SipBitExt::kEvent | SipBitExt::kSubscriptionState |
                    SipBitExt::kUTSingleSI);
    m.textBody.text = "hello";
    m.bodyText = true;
    m.contentType.value = "application/text";
    m.SetPresent(SipBit::kContentType);
    EXPECT_EQ(EncodeToString(m), Crlf("SIP/2.0 200 OK\n"
                                      "From: <sip:a@b>;tag=1\n"
                                      "To: <sip:c@d>;tag=2\n"
                                      "CSeq: 7 SUBSCRIBE\n"
                                      "Call-ID: x@y\n"
                                      "Via: SIP/2.0/UDP p:5060;branch=z9hG4bK1\n"
                                      "Require: 100rel\n"
                                      "Record-Route: <sip:rr:5070>\n"
                                      "Route: <sip:r;lr>\n"
                                      "X-UTINFO: u\n"
                                      "RSeq: 9\n"
                                      "RAck: 1 1 INVITE\n"
                                      "Event: presence\n"
                                      "Subscription-State: active\n"
                                      "Subscription-Expires: 600\n"
                                      "Content-Length: 5\n"
                                      "Content-Type: application/text\n"
                                      "\n"
                                      "hello"));
}

// With no reason set, the phrase for the status comes from a table, here for 481; a set reason
// such as "Session" is written instead.
TEST(SipEncode, StatusLinesUseTheTableOrTheGivenReason) {
    SStartLine line;
    line.kind = e_rsp_fail;
    line.status = 481;
    char out[128];
    EXPECT_EQ(std::string(out, line.Encode(out, sizeof out)),
              "SIP/2.0 481 Call/Transaction Does Not Exsit\r\n");
    line.status = 183;
    line.kind = e_rsp_ring;
    line.reason = "Session";
    EXPECT_EQ(std::string(out, line.Encode(out, sizeof out)), "SIP/2.0 183 Session\r\n");
}

// With keepText, From and To keep their stored value but write their name anew: "t:   " becomes
// "To: " and "FROM:" becomes "From:", or f: with the compact flag. The constructor's flag picks
// From (true) or To (false).
TEST(SipEncode, KeptFromAndToRewriteOnlyTheirName) {
    SFromTo to(false);
    to.text = "t:   <sip:100@192.0.2.1>;tag=55";
    to.keepText = true;
    char out[128];
    EXPECT_EQ(std::string(out, to.Encode(out, sizeof out)), "To: <sip:100@192.0.2.1>;tag=55\r\n");
    SFromTo from(true);
    from.text = "FROM: \"Alice\" <sip:a@b>;tag=1";
    from.keepText = true;
    EXPECT_EQ(std::string(out, from.Encode(out, sizeof out)), "From: \"Alice\" <sip:a@b>;tag=1\r\n");
    EXPECT_EQ(std::string(out, from.Encode(out, sizeof out, true)), "f: \"Alice\" <sip:a@b>;tag=1\r\n");
}

// With a display name, From quotes it and puts the URI in angle brackets with no blank between;
// Contact writes the same name unquoted. Without a display, as in the INVITE layout, the URI is
// written bare.
TEST(SipEncode, FromToAndContactForms) {
    SFromTo from(true);
    from.display = "Alice";
    from.uri.user = "a";
    from.uri.host = "b";
    from.tag = "9";
    char out[128];
    EXPECT_EQ(std::string(out, from.Encode(out, sizeof out)), "From: \"Alice\"<sip:a@b>;tag=9\r\n");
    SContact contact;
    contact.display = "Alice";
    contact.uri.user = "a";
    contact.uri.host = "b";
    contact.uri.port = 5060;
    EXPECT_EQ(std::string(out, contact.Encode(out, sizeof out)), "Contact: Alice<sip:a@b:5060>\r\n");
    EXPECT_EQ(std::string(out, contact.Encode(out, sizeof out, true)), "m: Alice<sip:a@b:5060>\r\n");
}

// The compact flag swaps in one-letter names for From, To, Call-ID, Via, Contact, Supported,
// Content-Length and Content-Type; CSeq keeps its long name. Assigning presentMask replaces
// BuildInvite's bits, so Max-Forwards, Allow and User-Agent drop out, and l is 2 for the body hi.
TEST(SipEncode, CompactFlagUsesCompactNames) {
    CSipMessage m;
    BuildInvite(m);
    m.SetSdpBody(false);
    m.SetPresent(0);
    m.presentMask = SipBit::kContact | SipBit::kSupported | SipBit::kContentType;
    m.contentType.value = "text/plain";
    m.floorBody.text = "hi";
    m.bodyPlain = true;
    std::vector<char> buffer(2048);
    const int n = m.Encode(buffer.data(), buffer.size(), true);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buffer.data(), n),
              Crlf("INVITE sip:13800138000@192.0.2.10 SIP/2.0\n"
                   "f: sip:8613912345678@192.0.2.10;tag=1804289383\n"
                   "t: sip:13800138000@192.0.2.10\n"
                   "CSeq: 1 INVITE\n"
                   "i: 5123417000000001@198.51.100.7\n"
                   "v: SIP/2.0/UDP 198.51.100.7:5060;branch=z9hG4bK5123;rport\n"
                   "m: sip:8613912345678@198.51.100.7:5060\n"
                   "k: 100rel\n"
                   "l: 2\n"
                   "c: text/plain\n"
                   "\n"
                   "hi"));
}

// The DTMF body writes Signal from the first value and Duration from the third; the middle value,
// 50, does not appear. The body is 24 bytes: 8 + 2 + 12 + 2 with the CRLFs.
TEST(SipEncode, DtmfRelayBody) {
    CSipMessage m;
    BuildInvite(m);
    m.startLine.kind = e_req_info;
    m.cseq.method = e_req_info;
    m.SetSdpBody(false);
    m.bodyDtmf = true;
    m.dtmf = {5, 50, 160};
    m.contentType.value = "application/dtmf-relay";
    const std::string text = EncodeToString(m);
    EXPECT_NE(text.find("Content-Length: 24\r\nContent-Type: application/dtmf-relay\r\n\r\n"
                        "Signal=5\r\nDuration=160\r\n"),
              std::string::npos)
        << text;
}

// With first empty, value is written alone; with first set, first and the kept later lines in more
// are written. Setting host overrides first: the line is rebuilt as <sip:p0>, without lr, while
// more is still appended.
TEST(SipEncode, RecordRouteForms) {
    SRecordRoute rr;
    char out[256];
    rr.value = "<sip:p1;lr>";
    EXPECT_EQ(std::string(out, rr.Encode(out, sizeof out)), "Record-Route: <sip:p1;lr>\r\n");
    rr.first = "<sip:p1;lr>";
    rr.more = "Record-Route: <sip:p2;lr>\r\n";
    EXPECT_EQ(std::string(out, rr.Encode(out, sizeof out)),
              "Record-Route: <sip:p1;lr>\r\nRecord-Route: <sip:p2;lr>\r\n");
    rr.host = "p0";
    EXPECT_EQ(std::string(out, rr.Encode(out, sizeof out)),
              "Record-Route: <sip:p0>\r\nRecord-Route: <sip:p2;lr>\r\n");
}

// A mandatory header with nothing to write fails the whole Encode with -1 and a log line naming
// the header.
TEST(SipEncode, EmptyMandatoryHeaderFails) {
    CSipMessage m;
    BuildInvite(m);
    m.callId.value.clear();
    m.callId.keepText = true;  // kept but empty: the write fails
    siptest::LogCapture log;
    char buffer[2048];
    EXPECT_EQ(m.Encode(buffer, sizeof buffer), -1);
    EXPECT_TRUE(log.Contains("[Error] [Encode()] Encode error: Call-ID is empty")) << log.Text();
}

// The buffer must hold the message plus a NUL, so for a message of N bytes every capacity from 0
// to N fails, and N + 1 succeeds with N returned. The 64 guard bytes after each capacity must stay
// '#', so a failed encode never writes past the given size.
TEST(SipEncode, MessageThatDoesNotFitFailsWithoutWritingPastTheBuffer) {
    CSipMessage m;
    BuildInvite(m);
    const std::string full = EncodeToString(m, 4096);
    ASSERT_GT(full.size(), 100u);
    siptest::LogCapture log;
    // Every capacity below the needed size (length + NUL) fails and leaves the guard bytes alone.
    for (std::size_t capacity = 0; capacity <= full.size(); ++capacity) {
        std::vector<char> area(capacity + 64, '#');
        const int n = m.Encode(area.data(), capacity);
        ASSERT_EQ(n, -1) << capacity;
        for (std::size_t i = capacity; i < area.size(); ++i) ASSERT_EQ(area[i], '#') << capacity << " " << i;
    }
    EXPECT_TRUE(log.Contains("Encode error")) << log.Text();
    std::vector<char> exact(full.size() + 1);
    EXPECT_EQ(m.Encode(exact.data(), exact.size()), static_cast<int>(full.size()));
}

// Body sizes are capped apart from the buffer size: a text body of 1024 bytes fails even with 8192
// bytes of room while 1023 fits, and a floor body of 2048 bytes fails too.
TEST(SipEncode, OversizedBodiesFail) {
    CSipMessage m;
    BuildInvite(m);
    m.SetSdpBody(false);
    m.bodyText = true;
    m.textBody.text.assign(1024, 'x');
    std::vector<char> buffer(8192);
    siptest::LogCapture log;
    EXPECT_EQ(m.Encode(buffer.data(), buffer.size()), -1);
    m.textBody.text.resize(1023);
    EXPECT_GT(m.Encode(buffer.data(), buffer.size()), 0);
    m.bodyText = false;
    m.bodyFloor = true;
    m.floorBody.text.assign(2048, 'y');
    EXPECT_EQ(m.Encode(buffer.data(), buffer.size()), -1);
    EXPECT_TRUE(log.Contains("Encode error")) << log.Text();
}

// The SDP body flag is still set but the local media list is empty, so no SDP text can be produced
// and Encode fails with a log line.
TEST(SipEncode, SdpBodyThatCannotBeRenderedFails) {
    CSipMessage m;
    BuildInvite(m);
    MediaDesList empty;
    m.sdp.SetLocalMediaDes(&empty);
    char buffer[2048];
    siptest::LogCapture log;
    EXPECT_EQ(m.Encode(buffer, sizeof buffer), -1);
    EXPECT_TRUE(log.Contains("SDP body cannot be rendered")) << log.Text();
}
