// The call-line list: identifiers and their wrap, find-or-create by Call-ID, the sequence check
// that tells fresh messages from retransmitted and stale ones, and the dialog fields of
// requests and responses built on a line.
#include <gtest/gtest.h>

#include <string>

#include "SipTestSupport.h"
#include "UdpTestPeer.h"
#include "sip/CallManager.h"

namespace {

// Tests of CCallManager, driven by SIP text built in the helpers below and decoded, or by our own
// encoded INVITE. Each test starts from an empty manager. It then checks line ids, Call-ID lookup,
// the IsFresh sequence rules and the dialog headers that FillRequest and FillResponse copy from
// the stored messages. The second argument of FindOrCreate is true for a message received from the
// far end and false for one of our own. Decoded turns the LF-only helper text into CR LF, and
// fails the test unless Decode returns 0.
CSipMessage Decoded(const std::string& text) {
    CSipMessage m;
    EXPECT_EQ(m.Decode(siptest::Crlf(text)), 0) << text;
    return m;
}

// A far-end request: bob (tag "far") to alice, with its Via on port 5070. An empty cseqMethod
// makes the CSeq method equal the start-line method, while a given one lets a CANCEL or an ACK
// carry another CSeq method.
std::string Request(const std::string& method, const std::string& callId, int cseq,
                    const std::string& cseqMethod = {}) {
    return method +
           " sip:alice@127.0.0.1 SIP/2.0\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKa\n"
           "From: <sip:bob@127.0.0.1>;tag=far\nTo: <sip:alice@127.0.0.1>\nCall-ID: " +
           callId + "\nCSeq: " + std::to_string(cseq) + " " + (cseqMethod.empty() ? method : cseqMethod) +
           "\nContent-Length: 0\n\n";
}

// A far-end answer to one of our requests: From carries our tag "ours" and To the far tag. Each
// line in `extra` must end in "\n", since it is placed just before Content-Length.
std::string Response(int status, const std::string& callId, int cseq, const std::string& method,
                     const std::string& extra = {}) {
    return "SIP/2.0 " + std::to_string(status) +
           " X\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKours\nFrom: <sip:alice@127.0.0.1>;tag=ours\n"
           "To: <sip:bob@127.0.0.1>;tag=far\nCall-ID: " +
           callId + "\nCSeq: " + std::to_string(cseq) + " " + method + "\n" + extra + "Content-Length: 0\n\n";
}

// Our own INVITE as it is before sending: encoded, so its lines carry text.
CSipMessage OurInvite(const std::string& callId, int cseq) {
    CSipMessage m;
    m.startLine.kind = e_req_invite;
    m.startLine.uri.user = "bob";
    m.startLine.uri.host = "127.0.0.1";
    m.from.uri.user = "alice";
    m.from.uri.host = "127.0.0.1";
    m.from.tag = "ours";
    m.to.uri.user = "bob";
    m.to.uri.host = "127.0.0.1";
    m.callId.value = callId;
    m.cseq.number = cseq;
    m.cseq.method = e_req_invite;
    m.via.transport = "UDP";
    m.via.host = "127.0.0.1";
    m.via.port = 5060;
    m.via.branch = "z9hG4bKours";
    char buffer[2048];
    // Only the positive return of Encode is checked; the buffer is scratch and is dropped when the
    // function returns.
    EXPECT_GT(m.Encode(buffer, sizeof buffer), 0);
    return m;
}

// Ids are handed out upward from 1112, and a repeated Call-ID returns its existing line. After
// 32767 the count wraps to 1112 and skips ids still in use.
TEST(CallLinesTest, IdentifiersStartAt1112AndWrapAfter32767) {
    CCallManager lines;
    EXPECT_EQ(lines.FindOrCreate(Decoded(Request("INVITE", "a", 1)), true), 1112);
    EXPECT_EQ(lines.FindOrCreate(Decoded(Request("INVITE", "b", 1)), true), 1113);
    EXPECT_EQ(lines.FindOrCreate(Decoded(Request("INVITE", "a", 2)), true), 1112);  // same Call-ID
    lines.SetLastId(32766);
    // With the last id at 32766, the next is 32767; the one after wraps past 1112 and 1113 (lines
    // a and b) to 1114.
    EXPECT_EQ(lines.FindOrCreate(Decoded(Request("INVITE", "c", 1)), true), 32767);
    // 1112 and 1113 are still in use: the wrap skips them.
    EXPECT_EQ(lines.FindOrCreate(Decoded(Request("INVITE", "d", 1)), true), 1114);
    EXPECT_TRUE(lines.RemoveById(1112));
    lines.SetLastId(32767);
    // With 1112 freed and the last id at 32767, the wrap takes 1112 again. This leaves lines b, c,
    // d and e, four in all.
    EXPECT_EQ(lines.FindOrCreate(Decoded(Request("INVITE", "e", 1)), true), 1112);
    EXPECT_EQ(lines.Count(), 4u);
}

TEST(CallLinesTest, CallIdMatchIsExactAndEmptyNeverMatches) {
    CCallManager lines;
    const int id = lines.FindOrCreate(Decoded(Request("INVITE", "abc@h", 1)), true);
    // A Call-ID differing only in letter case finds no line, which is reported as 1. That value
    // cannot clash with a line id, since ids start at 1112.
    EXPECT_EQ(lines.FindByCallId(Decoded(Request("BYE", "ABC@h", 2))), 1);
    EXPECT_EQ(lines.FindByCallId(Decoded(Request("BYE", "abc@h", 2))), id);
    // Two empty Call-IDs never compare equal, so an empty value can neither match nor remove a
    // line.
    EXPECT_FALSE(CCallManager::SameCallId("", ""));
    EXPECT_FALSE(lines.RemoveByCallId(""));
    EXPECT_TRUE(lines.RemoveByCallId("abc@h"));
}

// An incoming INVITE fills the peer from the From user and the remote request CSeq from its CSeq
// (4). It also stores the topmost Via, with port 5070. An unknown id yields an empty peer and
// state -1.
TEST(CallLinesTest, LineFromIncomingInvite) {
    CCallManager lines;
    const int id = lines.FindOrCreate(Decoded(Request("INVITE", "in", 4)), true);
    const CCallLine* line = lines.Find(id);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->peer, "bob");
    EXPECT_EQ(line->lastRemoteRequestCSeq, 4);
    EXPECT_TRUE(line->hasRemoteRequest);
    EXPECT_EQ(line->lastRemoteCSeq, 0);  // no answer of the far end yet
    EXPECT_EQ(line->via.host, "127.0.0.1");
    EXPECT_EQ(line->via.port, 5070);
    EXPECT_EQ(lines.Peer(id), "bob");
    EXPECT_EQ(lines.Peer(9999), "");
    EXPECT_EQ(lines.LineState(9999), -1);
}

// A BYE is routed by Call-ID to the second line alone, and it replaces that line's stored message.
// The first line still holds its INVITE.
TEST(CallLinesTest, TwoLinesBYEMatchesItsOwnLineOnly) {
    CCallManager lines;
    const int first = lines.FindOrCreate(Decoded(Request("INVITE", "one", 1)), true);
    const int second = lines.FindOrCreate(Decoded(Request("INVITE", "two", 1)), true);
    lines.SetLineState(e_talking, first);
    lines.SetLineState(e_talking, second);
    EXPECT_EQ(lines.FindOrCreate(Decoded(Request("BYE", "two", 2)), true), second);
    EXPECT_EQ(lines.Find(first)->message.startLine.kind, e_req_invite);
    EXPECT_EQ(lines.Find(second)->message.startLine.kind, e_req_bye);
}

// Each case gets a new manager that stores one far-end message, then asks whether a second message
// is new. A repeat of the same CSeq and method is a retransmission. For responses, the same status
// on the same CSeq is a retransmission and a different status is new. Reliable provisionals are
// compared by RSeq, while a repeated unreliable 180 still counts as new. A Call-ID with no line is
// always new.
TEST(CallLinesTest, SequenceCheck) {
    struct Case {
        const char* name;
        std::string stored;  // the line's last message, from the far end
        std::string received;
        bool fresh;
    };
    const Case cases[] = {
        {"retransmitted INVITE", Request("INVITE", "x", 1), Request("INVITE", "x", 1), false},
        {"next INVITE", Request("INVITE", "x", 1), Request("INVITE", "x", 2), true},
        {"older INVITE", Request("INVITE", "x", 5), Request("INVITE", "x", 3), false},
        {"CANCEL of the INVITE", Request("INVITE", "x", 1), Request("CANCEL", "x", 1), true},
        {"BYE after INVITE", Request("INVITE", "x", 1), Request("BYE", "x", 2), true},
        {"retransmitted BYE", Request("BYE", "x", 2), Request("BYE", "x", 2), false},
        // Only a lower number is out of order (RFC 3261 12.2.2): after an INVITE numbered 2^31-1
        // its BYE can only carry the same number.
        {"INFO below", Request("INVITE", "x", 3), Request("INFO", "x", 2), false},
        {"BYE of the INVITE's number", Request("INVITE", "x", 2147483647), Request("BYE", "x", 2147483647),
         true},
        {"INFO above", Request("INVITE", "x", 3), Request("INFO", "x", 4), true},
        {"retransmitted 200", Response(200, "x", 1, "INVITE"), Response(200, "x", 1, "INVITE"), false},
        {"200 to BYE after 200 to INVITE", Response(200, "x", 1, "INVITE"), Response(200, "x", 2, "BYE"),
         true},
        {"failure after provisional", Response(180, "x", 1, "INVITE"), Response(486, "x", 1, "INVITE"), true},
        {"retransmitted failure", Response(486, "x", 1, "INVITE"), Response(486, "x", 1, "INVITE"), false},
        {"reliable 183 again", Response(183, "x", 1, "INVITE", "RSeq: 5\n"),
         Response(183, "x", 1, "INVITE", "RSeq: 5\n"), false},
        {"next reliable 183", Response(183, "x", 1, "INVITE", "RSeq: 5\n"),
         Response(183, "x", 1, "INVITE", "RSeq: 6\n"), true},
        {"unreliable 180 again", Response(180, "x", 1, "INVITE"), Response(180, "x", 1, "INVITE"), true},
        {"unknown Call-ID", Request("INVITE", "x", 9), Request("BYE", "other", 1), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCallManager lines;
        lines.FindOrCreate(Decoded(c.stored), true);
        EXPECT_EQ(lines.IsFresh(Decoded(c.received)), c.fresh);
    }
}

// Our INVITE numbered 3 sets firstLocalCSeq to 3. An answer carrying CSeq 2 lies below anything we
// sent, so it is stale, while CSeq 3 is accepted.
TEST(CallLinesTest, StaleAnswerBelowOurFirstCSeq) {
    CCallManager lines;
    const int id = lines.FindOrCreate(OurInvite("out", 3), false);
    EXPECT_EQ(lines.Find(id)->firstLocalCSeq, 3);
    EXPECT_FALSE(lines.IsFresh(Decoded(Response(200, "out", 2, "INVITE"))));
    EXPECT_TRUE(lines.IsFresh(Decoded(Response(200, "out", 3, "INVITE"))));
}

// After our INVITE (CSeq 1) and its 200 carrying the far tag, each request filled on the line gets
// our From tag, the far To tag, the Call-ID and Max-Forwards 70.
TEST(CallLinesTest, FillRequestForOurDialog) {
    CCallManager lines;
    const int id = lines.FindOrCreate(OurInvite("out", 1), false);
    lines.FindOrCreate(Decoded(Response(200, "out", 1, "INVITE")), true);

    struct Case {
        std::int32_t kind;
        int cseq;
        bool sameBranch;
    };
    // Order matters: ACK and CANCEL reuse the INVITE's number 1, while BYE and INFO draw the next
    // numbers, 2 and 3. Only the CANCEL keeps the INVITE's branch, so only it matches the INVITE
    // transaction.
    for (const Case& c : {Case{e_req_ack, 1, false}, Case{e_req_bye, 2, false}, Case{e_req_info, 3, false},
                          Case{e_req_cancel, 1, true}}) {
        SCOPED_TRACE(c.kind);
        CSipMessage out;
        out.startLine.kind = c.kind;
        out.startLine.uri.host = "127.0.0.1";
        ASSERT_TRUE(lines.FillRequest(out, id));
        char buffer[2048];
        ASSERT_GT(out.Encode(buffer, sizeof buffer), 0);
        const std::string text = buffer;
        EXPECT_EQ(siptest::HeaderLine(text, "From"), "From: sip:alice@127.0.0.1;tag=ours");
        EXPECT_EQ(siptest::HeaderLine(text, "To"), "To: <sip:bob@127.0.0.1>;tag=far");
        EXPECT_EQ(siptest::HeaderLine(text, "CSeq"),
                  "CSeq: " + std::to_string(c.cseq) + " " + MethodName(c.kind));
        EXPECT_EQ(siptest::HeaderLine(text, "Call-ID"), "Call-ID: out");
        EXPECT_EQ(siptest::HeaderLine(text, "Max-Forwards"), "Max-Forwards: 70");
        EXPECT_EQ(siptest::HeaderLine(text, "Via").find("branch=z9hG4bKours") != std::string::npos,
                  c.sameBranch);
    }
    CSipMessage out;
    // An id with no line fills nothing and returns false.
    EXPECT_FALSE(lines.FillRequest(out, 4242));
}

TEST(CallLinesTest, LooseRouteFromRecordRoute) {
    CCallManager lines;
    const int id = lines.FindOrCreate(OurInvite("rr", 1), false);
    lines.FindOrCreate(Decoded(Response(200, "rr", 1, "INVITE",
                                        "Record-Route: <sip:10.0.0.1;lr>\nRecord-Route: <sip:10.0.0.2;lr>\n"
                                        "Contact: <sip:bob@10.9.9.9:5062>\n")),
                       true);
    CSipMessage out;
    out.startLine.kind = e_req_bye;
    ASSERT_TRUE(lines.FillRequest(out, id));
    char buffer[2048];
    ASSERT_GT(out.Encode(buffer, sizeof buffer), 0);
    const std::string text = buffer;
    EXPECT_EQ(siptest::HeaderLine(text, "Route"), "Route: <sip:10.0.0.2;lr>, <sip:10.0.0.1;lr>");
    EXPECT_EQ(text.substr(0, text.find("\r\n")), "BYE sip:bob@10.9.9.9:5062 SIP/2.0");
}

// For an incoming INVITE, the first response gets a generated To tag, and each later response
// reuses that same tag. Each response also copies the request's CSeq and Via.
TEST(CallLinesTest, FillResponseAddsOneTagAndKeepsIt) {
    CCallManager lines;
    const int id = lines.FindOrCreate(Decoded(Request("INVITE", "in", 1)), true);
    std::string tags[2];
    for (int i = 0; i < 2; ++i) {
        CSipMessage out;
        out.startLine.status = i == 0 ? 180 : 200;
        ASSERT_TRUE(lines.FillResponse(out, id));
        char buffer[2048];
        ASSERT_GT(out.Encode(buffer, sizeof buffer), 0);
        const std::string text = buffer;
        tags[i] = siptest::HeaderLine(text, "To");
        EXPECT_EQ(siptest::HeaderLine(text, "CSeq"), "CSeq: 1 INVITE");
        EXPECT_EQ(siptest::HeaderLine(text, "Via"), "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKa");
    }
    EXPECT_NE(tags[0].find(";tag="), std::string::npos);
    EXPECT_EQ(tags[0], tags[1]);
    // A CANCEL matched to the line is answered with the same tag.
    lines.FindOrCreate(Decoded(Request("CANCEL", "in", 1)), true);
    CSipMessage out;
    out.startLine.status = 200;
    ASSERT_TRUE(lines.FillResponse(out, id));
    char buffer[2048];
    ASSERT_GT(out.Encode(buffer, sizeof buffer), 0);
    EXPECT_EQ(siptest::HeaderLine(buffer, "To"), tags[0]);
}

// DumpLines writes one "state Call-ID: value" line per call line, here in creation order; a new
// line starts in e_idle. FirstLineInState returns 0 when no line is in the asked state.
TEST(CallLinesTest, DumpLines) {
    CCallManager lines;
    const int a = lines.FindOrCreate(Decoded(Request("INVITE", "a1", 1)), true);
    lines.FindOrCreate(Decoded(Request("INVITE", "b1", 1)), true);
    lines.SetLineState(e_talking, a);
    EXPECT_EQ(lines.DumpLines(), "e_talking Call-ID: a1\ne_idle Call-ID: b1\n");
    EXPECT_EQ(lines.FirstLineInState(e_talking), a);
    EXPECT_EQ(lines.FirstLineInState(e_wait_user), 0);
}

}  // namespace
