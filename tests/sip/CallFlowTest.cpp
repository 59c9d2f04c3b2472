// Call flows of the user agent against a scripted server on loopback: what goes on the wire,
// which notifications are raised in which order, and that no line is left behind.
#include <future>

#include "CallTestSupport.h"
#include "sip/Digest.h"

using namespace calltest;
using Pairs = std::vector<std::pair<NotifyKind, int>>;
using KindList = std::vector<NotifyKind>;

namespace {

// Drives the user agent through outgoing, incoming and mid-call SIP flows, with the fixture's
// server standing in for the far end. Each test feeds datagrams in with FromServer or
// HandleDatagram and reads what the agent sent with Next. It reads raised records back with Notes
// or Kinds, so call order matters: a bare Notes() call throws away earlier records, and later
// checks see only what the step under test raised. Timed behaviour runs on the fixture's clock: a
// test advances it and then calls Timer().Poll(), so retransmission and timeout timers fire at
// exact, repeatable times.
class CallFlowTest : public CallFixture {};

// Pins the exact header order of a first INVITE: twelve header lines, with index 10 left
// unchecked, followed by an SDP body with an audio line on port 20000.
TEST_F(CallFlowTest, InviteLayout) {
    const std::string invite = Dial("13800000000");
    const std::string server = std::to_string(this->server.Port());
    const std::string local = std::to_string(localPort);
    // The Request-URI carries the dialled number at the server's address and port, while the To
    // line checked below carries no port.
    EXPECT_EQ(StartLine(invite), "INVITE sip:13800000000@127.0.0.1:" + server + " SIP/2.0");
    const std::vector<std::string> lines = siptest::HeaderLines(invite);
    ASSERT_EQ(lines.size(), 12u);
    // rfind(prefix, 0) == 0 is a starts-with test; tag, Call-ID and branch contain generated
    // parts, so only their fixed prefixes are compared.
    EXPECT_EQ(lines[0].rfind("From: sip:alice@127.0.0.1;tag=", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "To: sip:13800000000@127.0.0.1");
    EXPECT_EQ(lines[2], "CSeq: 1 INVITE");
    EXPECT_EQ(lines[3].rfind("Call-ID: ", 0), 0u);
    EXPECT_NE(lines[3].find("@127.0.0.1"), std::string::npos);
    // The branch must begin with the z9hG4bK cookie, and the Via names our local port, while the
    // Request-URI names the server's.
    EXPECT_EQ(lines[4].rfind("Via: SIP/2.0/UDP 127.0.0.1:" + local + ";branch=z9hG4bK", 0), 0u) << lines[4];
    EXPECT_EQ(lines[5], "Contact: sip:alice@127.0.0.1:" + local);
    EXPECT_EQ(lines[6], "Max-Forwards: 70");
    EXPECT_EQ(lines[7], "Allow: REGISTER,UPDATE,INVITE,CANCEL,OPTIONS,ACK,BYE,SUBSCRIBE,NOTIFY");
    EXPECT_EQ(lines[8].rfind("User-Agent: ", 0), 0u);
    EXPECT_EQ(lines[9], "Supported: 100rel");
    EXPECT_EQ(lines[11], "Content-Type: application/sdp");
    EXPECT_NE(invite.find("\r\n\r\nv=0\r\n"), std::string::npos);
    EXPECT_NE(invite.find("m=audio 20000 RTP/AVP 0 101"), std::string::npos);
    // One media offer was asked for, with the flag false; the same flag is true for the hold offer
    // in HoldAndResumeByReInvite.
    EXPECT_EQ(media.offers, std::vector<bool>{false});
    EXPECT_EQ(Notes(), (Pairs{{NotifyKind::e_call_started, 0}}));
    // Before any answer the new line waits for ringing, and the first line created gets
    // kFirstLineId.
    EXPECT_EQ(agent.LineState(agent.CurrentLine()), e_wait_ring);
    EXPECT_EQ(agent.CurrentLine(), kFirstLineId);
}

// Full outgoing call: 100 and 180 move the line to e_wait_200, the 200 with SDP is ACKed and its
// media handed on, then our BYE ends the call.
TEST_F(CallFlowTest, AnsweredCallAndOurBye) {
    const std::string invite = Dial();
    FromServer(Answer(invite, 100, "Trying"));
    FromServer(Answer(invite, 180, "Ringing"));
    // The 100 raises nothing; only the 180 raises e_ringing, as the record list below shows.
    EXPECT_EQ(agent.LineState(1), e_wait_200);
    // The true argument makes the answer carry an SDP body, whose audio port 40000 reaches
    // media.remotes.
    FromServer(Answer(invite, 200, "OK", {}, true));
    const std::string ack = Next();
    EXPECT_EQ(StartLine(ack).rfind("ACK sip:bob@127.0.0.1:", 0), 0u) << ack;
    EXPECT_EQ(siptest::HeaderLine(ack, "CSeq"), "CSeq: 1 ACK");
    EXPECT_EQ(TagOf(siptest::HeaderLine(ack, "To")), "far1");
    // An ACK for a 2xx is a transaction of its own, so its branch must differ from the INVITE's;
    // the non-2xx case in the next test keeps it.
    EXPECT_NE(BranchOf(siptest::HeaderLine(ack, "Via")), BranchOf(siptest::HeaderLine(invite, "Via")));
    ASSERT_EQ(media.remotes.size(), 1u);
    EXPECT_EQ(media.remotes[0].at(0).port, 40000);
    EXPECT_EQ(
        Notes(),
        (Pairs{{NotifyKind::e_call_started, 0}, {NotifyKind::e_ringing, 0}, {NotifyKind::e_answered, 0}}));
    EXPECT_EQ(agent.LineState(1), e_talking);

    // A retransmitted 200 is acknowledged again and raises nothing.
    FromServer(Answer(invite, 200, "OK", {}, true));
    EXPECT_EQ(siptest::HeaderLine(Next(), "CSeq"), "CSeq: 1 ACK");
    EXPECT_TRUE(Notes().empty());

    // EndCall on a talking line sends BYE in the same dialog, taking the next CSeq number, 2,
    // after the INVITE's 1.
    EXPECT_EQ(agent.EndCall(0, 1), 0);
    const std::string bye = Next();
    EXPECT_EQ(StartLine(bye).rfind("BYE sip:bob@", 0), 0u);
    EXPECT_EQ(siptest::HeaderLine(bye, "CSeq"), "CSeq: 2 BYE");
    EXPECT_EQ(siptest::HeaderLine(bye, "From"), siptest::HeaderLine(invite, "From"));
    EXPECT_EQ(siptest::HeaderLine(bye, "Call-ID"), siptest::HeaderLine(invite, "Call-ID"));
    EXPECT_EQ(TagOf(siptest::HeaderLine(bye, "To")), "far1");
    FromServer(Answer(bye, 200, "OK"));
    // Only the BYE's 200 ends the line: e_ended, then e_line_removed, and the retransmission store
    // is left empty.
    EXPECT_EQ(Notes(), (Pairs{{NotifyKind::e_ended, 0}, {NotifyKind::e_line_removed, 0}}));
    EXPECT_EQ(agent.LineCount(), 0u);
    EXPECT_EQ(agent.Retrans().Size(), 0u);
}

// Runs four final failure codes through one flow; each must end the line after a single ACK and
// raise e_call_failed carrying that very status.
TEST_F(CallFlowTest, FinalFailuresAreAcknowledgedAndEndTheLine) {
    for (int status : {486, 404, 603, 480}) {
        SCOPED_TRACE(status);
        const std::string invite = Dial();
        FromServer(Answer(invite, 180, "Ringing"));
        // The reason text is "Failed" for every code, so the agent has only the number to go on.
        FromServer(Answer(invite, status, "Failed"));
        const std::string ack = Next();
        EXPECT_EQ(siptest::HeaderLine(ack, "CSeq"), "CSeq: 1 ACK");
        // A non-2xx ACK belongs to the INVITE's transaction: same branch.
        EXPECT_EQ(siptest::HeaderLine(ack, "Via"), siptest::HeaderLine(invite, "Via"));
        EXPECT_EQ(TagOf(siptest::HeaderLine(ack, "To")), "far1");
        EXPECT_EQ(Notes(), (Pairs{{NotifyKind::e_call_started, 0},
                                  {NotifyKind::e_ringing, 0},
                                  {NotifyKind::e_call_failed, status},
                                  {NotifyKind::e_line_removed, 0}}));
        EXPECT_EQ(agent.LineCount(), 0u);
        // Its retransmission finds no line, is acknowledged again and raises nothing.
        FromServer(Answer(invite, status, "Failed"));
        EXPECT_EQ(siptest::HeaderLine(Next(), "CSeq"), "CSeq: 1 ACK");
        EXPECT_TRUE(Notes().empty());
        EXPECT_EQ(agent.LineCount(), 0u);
    }
}

// Both challenge forms, 407 with proxy headers and 401 with server headers, must give an ACK, then
// the same INVITE with CSeq 2 and a Digest answer in the matching credentials header.
TEST_F(CallFlowTest, ChallengedInviteIsSentAgainWithCredentials) {
    struct Case {
        int status;
        const char* challengeHeader;
        const char* credentialsHeader;
    };
    for (const Case& c : {Case{407, "Proxy-Authenticate", "Proxy-Authorization"},
                          Case{401, "WWW-Authenticate", "Authorization"}}) {
        SCOPED_TRACE(c.status);
        const std::string invite = Dial();
        FromServer(
            Answer(invite, c.status, "Challenge",
                   std::string(c.challengeHeader) + ": Digest realm=\"pexilo.test\", nonce=\"n0nce\"\r\n"));
        // The ACK is sent before the resent INVITE; reading them in the other order would fail.
        const std::string ack = Next();
        EXPECT_EQ(StartLine(ack).substr(0, 4), "ACK ");
        const std::string again = Next();
        EXPECT_EQ(StartLine(again), StartLine(invite));
        EXPECT_EQ(siptest::HeaderLine(again, "CSeq"), "CSeq: 2 INVITE");
        EXPECT_EQ(siptest::HeaderLine(again, "Call-ID"), siptest::HeaderLine(invite, "Call-ID"));
        EXPECT_EQ(siptest::HeaderLine(again, "From"), siptest::HeaderLine(invite, "From"));
        EXPECT_EQ(siptest::HeaderLine(again, "To"), siptest::HeaderLine(invite, "To"));
        const std::string credentials = siptest::HeaderLine(again, c.credentialsHeader);
        const std::string uri = StartLine(invite).substr(7, StartLine(invite).find(" SIP/") - 7);
        // DigestResponse computes the expected value separately from user, realm, password,
        // method, uri and nonce, so the agent's hashing is checked against an outside result.
        const std::string expected =
            DigestResponse({"alice", "pexilo.test", "secret", "INVITE", uri, "n0nce"});
        EXPECT_NE(credentials.find("response=\"" + expected + "\""), std::string::npos) << credentials;
        EXPECT_NE(credentials.find("uri=\"" + uri + "\""), std::string::npos) << credentials;
        // The challenge itself raises nothing; only the start of the call has been recorded.
        EXPECT_EQ(Notes(), (Pairs{{NotifyKind::e_call_started, 0}}));

        // A second challenge fails the call.
        FromServer(
            Answer(again, c.status, "Challenge",
                   std::string(c.challengeHeader) + ": Digest realm=\"pexilo.test\", nonce=\"n2\"\r\n"));
        EXPECT_EQ(StartLine(Next()).substr(0, 4), "ACK ");
        // A challenge to the request that already carried credentials is not answered again: the
        // call fails with that status and the line is removed.
        EXPECT_EQ(Notes(), (Pairs{{NotifyKind::e_call_failed, c.status}, {NotifyKind::e_line_removed, 0}}));
        EXPECT_EQ(agent.LineCount(), 0u);
    }
    // From now on every INVITE carries credentials.
    EXPECT_NE(siptest::HeaderLine(Dial(), "Authorization"), "");
}

// With registration off, StartCall returns -1, raises exactly one e_call_failed with code 1005,
// and puts nothing on the wire or in the line table.
TEST_F(CallFlowTest, NotRegisteredRaisesOneFailureAndSendsNothing) {
    agent.SetRegistered(false);
    agent.SetCalleeNumber("bob");
    EXPECT_EQ(agent.StartCall(), -1);
    EXPECT_EQ(Notes(), (Pairs{{NotifyKind::e_call_failed, 1005}}));
    EXPECT_TRUE(Quiet());
    EXPECT_EQ(agent.LineCount(), 0u);
}

// Ending a ringing outgoing call sends CANCEL, which copies the INVITE's Request-URI, Via, To and
// Call-ID and keeps CSeq number 1 with the method changed.
TEST_F(CallFlowTest, CancelBeforeAnswer) {
    const std::string invite = Dial();
    FromServer(Answer(invite, 180, "Ringing"));
    // Throws away the started and ringing records, so the checks below see only what the cancel
    // leads to.
    Notes();
    EXPECT_EQ(agent.EndCall(0, 1), 0);
    const std::string cancel = Next();
    // substr(6) drops "INVITE", so both start lines must match from the space onward.
    EXPECT_EQ(StartLine(cancel), "CANCEL" + StartLine(invite).substr(6));
    EXPECT_EQ(siptest::HeaderLine(cancel, "CSeq"), "CSeq: 1 CANCEL");
    EXPECT_EQ(siptest::HeaderLine(cancel, "Via"), siptest::HeaderLine(invite, "Via"));
    EXPECT_EQ(siptest::HeaderLine(cancel, "To"), siptest::HeaderLine(invite, "To"));
    EXPECT_EQ(siptest::HeaderLine(cancel, "Call-ID"), siptest::HeaderLine(invite, "Call-ID"));
    // The line goes idle but stays in the table until the INVITE's own final answer arrives.
    EXPECT_EQ(agent.LineState(kFirstLineId), e_idle);
    EXPECT_EQ(agent.LineCount(), 1u);

    // Between them the CANCEL's 200 and the INVITE's 487 raise e_ended, e_call_failed with 487 and
    // e_line_removed in that order, and the 487 is ACKed.
    FromServer(Answer(cancel, 200, "OK"));
    FromServer(Answer(invite, 487, "Request Terminated"));
    const std::string ack = Next();
    EXPECT_EQ(siptest::HeaderLine(ack, "CSeq"), "CSeq: 1 ACK");
    EXPECT_EQ(
        Notes(),
        (Pairs{{NotifyKind::e_ended, 0}, {NotifyKind::e_call_failed, 487}, {NotifyKind::e_line_removed, 0}}));
    EXPECT_EQ(agent.LineCount(), 0u);
    EXPECT_EQ(agent.Retrans().Size(), 0u);
}

// CANCEL and 200 can cross: a 200 that comes after our CANCEL is still ACKed, and the call it set
// up is then ended with a BYE.
TEST_F(CallFlowTest, AnswerAfterOurCancelIsAcknowledgedAndEnded) {
    const std::string invite = Dial();
    agent.EndCall(0, 1);
    Next();  // CANCEL
    FromServer(Answer(invite, 200, "OK", {}, true));
    EXPECT_EQ(StartLine(Next()).substr(0, 4), "ACK ");
    const std::string bye = Next();
    EXPECT_EQ(StartLine(bye).substr(0, 4), "BYE ");
    FromServer(Answer(bye, 200, "OK"));
    EXPECT_EQ(agent.LineCount(), 0u);
}

// A 183 whose Require names 100rel, in any letter case, gets a PRACK whose RAck holds RSeq 7, CSeq
// 1 and INVITE; any other Require value gets nothing.
TEST_F(CallFlowTest, ReliableProvisionalGetsPrack) {
    struct Case {
        const char* require;
        bool prack;
    };
    for (const Case& c : {Case{"100rel", true}, Case{"100REL", true}, Case{"timer", false}}) {
        SCOPED_TRACE(c.require);
        const std::string invite = Dial();
        FromServer(Answer(invite, 183, "Session Progress",
                          std::string("Require: ") + c.require + "\r\nRSeq: 7\r\n", true));
        if (c.prack) {
            const std::string prack = Next();
            EXPECT_EQ(StartLine(prack).substr(0, 6), "PRACK ");
            EXPECT_EQ(siptest::HeaderLine(prack, "RAck"), "RAck: 7 1 INVITE");
            // PRACK takes the dialog's next CSeq, 2, after the INVITE's 1.
            EXPECT_EQ(siptest::HeaderLine(prack, "CSeq"), "CSeq: 2 PRACK");
        } else {
            EXPECT_TRUE(Quiet());
        }
        // The 183 raises e_ringing and e_early_media whether or not a PRACK went out.
        EXPECT_EQ(Kinds(),
                  (KindList{NotifyKind::e_call_started, NotifyKind::e_ringing, NotifyKind::e_early_media}));
        // Cleanup for the next case: end the call, discard its CANCEL, clear the line table
        // directly since no final answer will come, and drop the records.
        agent.EndCall(0, 1);
        Next();
        agent.Lines().Clear();
        Notes();
    }
}

// Incoming call from offer to far-end BYE: 180 with our new To tag, accept, 200 with SDP, the ACK
// brings e_talking, and the BYE is answered and the line removed.
TEST_F(CallFlowTest, IncomingCallAnsweredAndEndedByFarEnd) {
    FromServer(FarRequest("INVITE", "in-1@127.0.0.1", 1, {}, true));
    const std::string ringing = Next();
    EXPECT_EQ(StartLine(ringing), "SIP/2.0 180 Ringing");
    const std::string ourTag = TagOf(siptest::HeaderLine(ringing, "To"));
    EXPECT_FALSE(ourTag.empty());
    // The answer copies the request's Via as received, branch z9hG4bKfar1 included, so the far end
    // can match it to its transaction.
    EXPECT_EQ(siptest::HeaderLine(ringing, "Via"), "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKfar1");
    EXPECT_EQ(siptest::HeaderLine(ringing, "CSeq"), "CSeq: 1 INVITE");
    const int line = agent.CurrentLine();
    EXPECT_EQ(agent.LineState(line), e_wait_user);
    // The caller's user part becomes the peer of the line and is also stored as the callee number.
    EXPECT_EQ(agent.Peer(line), "bob");
    EXPECT_EQ(agent.CalleeNumber(), "bob");
    // TryPop reads the first record whole, to check its text and line id, which the pairs from
    // Notes do not carry.
    auto first = queue.TryPop();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->kind, NotifyKind::e_incoming);
    EXPECT_EQ(first->text, "bob");
    EXPECT_EQ(first->lineId, line);
    // The offer's SDP is handed to media when the INVITE arrives, before the user accepts.
    ASSERT_EQ(media.remotes.size(), 1u);

    // A retransmitted INVITE gets another 180 with the same tag and no new line.
    FromServer(FarRequest("INVITE", "in-1@127.0.0.1", 1, {}, true));
    // The tag must equal the first 180's; a new tag would start a second dialog.
    EXPECT_EQ(TagOf(siptest::HeaderLine(Next(), "To")), ourTag);
    EXPECT_EQ(agent.LineCount(), 1u);

    EXPECT_EQ(agent.AcceptCall(line), 0);
    const std::string ok = Next();
    EXPECT_EQ(StartLine(ok), "SIP/2.0 200 OK");
    EXPECT_EQ(TagOf(siptest::HeaderLine(ok, "To")), ourTag);
    EXPECT_NE(ok.find("m=audio 20000"), std::string::npos);
    // The line stays in e_wait_200ack until the ACK, and meanwhile the 200 is held for
    // retransmission.
    EXPECT_EQ(agent.LineState(line), e_wait_200ack);

    FromServer(FarRequest("ACK", "in-1@127.0.0.1", 1, ourTag));
    // The ACK raises e_answered then e_established and empties the retransmission store.
    EXPECT_EQ(Kinds(), (KindList{NotifyKind::e_answered, NotifyKind::e_established}));
    EXPECT_EQ(agent.LineState(line), e_talking);
    EXPECT_EQ(agent.Retrans().Size(), 0u);

    FromServer(FarRequest("BYE", "in-1@127.0.0.1", 2, ourTag));
    const std::string byeOk = Next();
    EXPECT_EQ(StartLine(byeOk), "SIP/2.0 200 OK");
    EXPECT_EQ(siptest::HeaderLine(byeOk, "CSeq"), "CSeq: 2 BYE");
    EXPECT_EQ(Kinds(), (KindList{NotifyKind::e_line_removed, NotifyKind::e_remote_hangup,
                                 NotifyKind::e_line_removed}));
    EXPECT_EQ(agent.LineCount(), 0u);
}

// On a call we received, our BYE swaps roles: From holds our tag, To the caller's far1, and its
// CSeq is 2 in our own count, unrelated to the caller's 5.
TEST_F(CallFlowTest, OurByeOnIncomingCallCarriesOurTagAndVia) {
    FromServer(FarRequest("INVITE", "in-2@127.0.0.1", 5, {}, true));
    const std::string ourTag = TagOf(siptest::HeaderLine(Next(), "To"));
    // AcceptCall and the following Next consume the 200, so the next datagram read is the BYE.
    agent.AcceptCall(1);
    Next();
    FromServer(FarRequest("ACK", "in-2@127.0.0.1", 5, ourTag));
    agent.EndCall(0, 1);
    const std::string bye = Next();
    EXPECT_EQ(StartLine(bye).rfind("BYE sip:bob@127.0.0.1:", 0), 0u) << bye;
    EXPECT_EQ(siptest::HeaderLine(bye, "From"), "From: <sip:alice@127.0.0.1>;tag=" + ourTag);
    EXPECT_EQ(siptest::HeaderLine(bye, "To"), "To: <sip:bob@127.0.0.1>;tag=far1");
    EXPECT_EQ(siptest::HeaderLine(bye, "CSeq"), "CSeq: 2 BYE");
    EXPECT_EQ(
        siptest::HeaderLine(bye, "Via").rfind("Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(localPort), 0),
        0u);
}

// Ending a call still offered to the user answers 603 and removes the line at once; the caller's
// ACK then finds nothing and leaves no retransmission pending.
TEST_F(CallFlowTest, RejectingAnOfferedCallAnswers603) {
    FromServer(FarRequest("INVITE", "in-3@127.0.0.1", 1, {}, true));
    Next();
    Notes();
    agent.EndCall(0, 1);
    const std::string decline = Next();
    EXPECT_EQ(StartLine(decline), "SIP/2.0 603 Decline");
    EXPECT_EQ(agent.LineCount(), 0u);
    FromServer(FarRequest("ACK", "in-3@127.0.0.1", 1, TagOf(siptest::HeaderLine(decline, "To"))));
    EXPECT_EQ(agent.Retrans().Size(), 0u);
    EXPECT_EQ(agent.LineCount(), 0u);
}

// A CANCEL for an offered call gets its own 200 first; then the INVITE is closed with 487 under
// the INVITE's CSeq, and e_call_failed carries 1004.
TEST_F(CallFlowTest, FarEndCancelsOfferedCall) {
    FromServer(FarRequest("INVITE", "in-4@127.0.0.1", 1, {}, true));
    Next();
    Notes();
    FromServer(FarRequest("CANCEL", "in-4@127.0.0.1", 1));
    const std::string ok = Next();
    EXPECT_EQ(StartLine(ok), "SIP/2.0 200 OK");
    EXPECT_EQ(siptest::HeaderLine(ok, "CSeq"), "CSeq: 1 CANCEL");
    const std::string terminated = Next();
    EXPECT_EQ(StartLine(terminated), "SIP/2.0 487 Request Terminated");
    EXPECT_EQ(siptest::HeaderLine(terminated, "CSeq"), "CSeq: 1 INVITE");
    EXPECT_EQ(Notes(), (Pairs{{NotifyKind::e_line_removed, 0},
                              {NotifyKind::e_call_failed, 1004},
                              {NotifyKind::e_line_removed, 0}}));
    EXPECT_EQ(agent.LineCount(), 0u);
}

// Hold and resume are re-INVITEs in the existing dialog with CSeq 2 and then 3, each ACKed with
// its own CSeq number.
TEST_F(CallFlowTest, HoldAndResumeByReInvite) {
    // Talking() sets up an answered outgoing call and returns its INVITE; offers is cleared so
    // that only the hold and resume offers are counted.
    const std::string invite = Talking();
    media.offers.clear();
    EXPECT_GT(agent.Hold(true, 1), 0);
    const std::string hold = Next();
    EXPECT_EQ(StartLine(hold).substr(0, 7), "INVITE ");
    EXPECT_EQ(siptest::HeaderLine(hold, "CSeq"), "CSeq: 2 INVITE");
    EXPECT_EQ(siptest::HeaderLine(hold, "Call-ID"), siptest::HeaderLine(invite, "Call-ID"));
    EXPECT_EQ(TagOf(siptest::HeaderLine(hold, "To")), "far1");
    // a=sendonly in the offer is how hold appears on the wire.
    EXPECT_NE(hold.find("a=sendonly"), std::string::npos);
    FromServer(Answer(hold, 200, "OK", {}, true));
    EXPECT_EQ(siptest::HeaderLine(Next(), "CSeq"), "CSeq: 2 ACK");
    EXPECT_EQ(Kinds(), (KindList{NotifyKind::e_call_modify}));

    EXPECT_GT(agent.Hold(false, 1), 0);
    const std::string resume = Next();
    EXPECT_EQ(siptest::HeaderLine(resume, "CSeq"), "CSeq: 3 INVITE");
    FromServer(Answer(resume, 200, "OK", {}, true));
    EXPECT_EQ(siptest::HeaderLine(Next(), "CSeq"), "CSeq: 3 ACK");
    // The offer flag is true for hold and false for resume, in call order.
    EXPECT_EQ(media.offers, (std::vector<bool>{true, false}));
    EXPECT_EQ(agent.LineState(1), e_talking);
}

// RFC 3261 14.1: a refused re-INVITE leaves the call as it was, not held, and says so; 481 and
// 408 say the dialog is gone, and the call ends with our BYE so that the far end stops counting
// it too.
TEST_F(CallFlowTest, RefusedReInviteKeepsTheCallUnlessTheDialogIsGone) {
    // ends is true only for 481 and 408, the statuses after which the dialog counts as gone.
    struct Case {
        int status;
        bool ends;
    };
    for (const Case c :
         {Case{488, false}, Case{500, false}, Case{603, false}, Case{481, true}, Case{408, true}}) {
        SCOPED_TRACE(c.status);
        // Each case sets up a fresh call; the previous case left no line.
        Talking();
        Notes();
        EXPECT_GT(agent.Hold(true, 1), 0);
        const std::string hold = Next();
        FromServer(Answer(hold, c.status, "Refused"));
        // Every refused re-INVITE is ACKed with its CSeq number 2, whatever follows.
        const std::string ack = Next();
        EXPECT_EQ(siptest::HeaderLine(ack, "CSeq"), "CSeq: 2 ACK");
        if (!c.ends) {
            EXPECT_TRUE(Quiet());
            // The call goes on in e_talking with only e_hold_failed raised, so the test ends it
            // itself with EndCall.
            EXPECT_EQ(Notes(), (Pairs{{NotifyKind::e_hold_failed, c.status}}));
            EXPECT_EQ(agent.LineState(1), e_talking);
            EXPECT_EQ(agent.Retrans().Size(), 0u);
            EXPECT_EQ(agent.EndCall(0, 1), 0);
        } else {
            // For a dead dialog the agent reports e_call_failed and sends the BYE by itself; no
            // line counts as busy while that BYE waits.
            EXPECT_EQ(Notes(), (Pairs{{NotifyKind::e_call_failed, c.status}}));
            EXPECT_FALSE(agent.AnyLineBusy());
        }
        // In both branches the BYE takes CSeq 3, after the re-INVITE's 2, and its 200 removes the
        // line.
        const std::string bye = Next();
        EXPECT_EQ(siptest::HeaderLine(bye, "CSeq"), "CSeq: 3 BYE");
        FromServer(Answer(bye, 200, "OK"));
        EXPECT_EQ(Notes(), (Pairs{{NotifyKind::e_ended, 0}, {NotifyKind::e_line_removed, 0}}));
        EXPECT_EQ(agent.LineCount(), 0u);
    }
}

// RFC 3261 14.1: a 491 means our re-INVITE met the far end's; ours goes again after a random
// 2.1 to 4 s on a dialog whose Call-ID we chose, the same offer with the next CSeq.
TEST_F(CallFlowTest, ReInviteRefusedWith491GoesAgainAfterARandomDelay) {
    Talking();
    Notes();
    EXPECT_GT(agent.Hold(true, 1), 0);
    const std::string hold = Next();
    // The 491 is ACKed like any non-2xx but raises nothing and ends nothing.
    FromServer(Answer(hold, 491, "Request Pending"));
    EXPECT_EQ(siptest::HeaderLine(Next(), "CSeq"), "CSeq: 2 ACK");
    EXPECT_TRUE(Notes().empty());
    std::string again;
    int at = 0;
    // Steps the clock in 100 ms ticks for up to 5 s and records the tick at which the resend
    // appears, so "at" is exact to 100 ms and is checked against 2100 to 4000.
    for (int ms = 100; ms <= 5000 && again.empty(); ms += 100) {
        clock.Advance(100);
        agent.Timer().Poll();
        // Receive(0) does not wait, so each tick sees only what that Poll sent.
        if (auto sent = server.Receive(0)) {
            again = *sent;
            at = ms;
        }
    }
    EXPECT_GE(at, 2100);
    EXPECT_LE(at, 4000);
    EXPECT_EQ(StartLine(again), StartLine(hold));
    // The resend is a new transaction: CSeq 3, the same Request-URI and the same sendonly offer.
    EXPECT_EQ(siptest::HeaderLine(again, "CSeq"), "CSeq: 3 INVITE");
    EXPECT_NE(again.find("a=sendonly"), std::string::npos);
    FromServer(Answer(again, 200, "OK", {}, true));
    EXPECT_EQ(siptest::HeaderLine(Next(), "CSeq"), "CSeq: 3 ACK");
    EXPECT_EQ(Kinds(), (KindList{NotifyKind::e_call_modify}));
    EXPECT_EQ(agent.LineState(1), e_talking);
}

// A re-INVITE answered only provisionally does not wait for ever: after 64*T1 it is cancelled
// and taken as timed out, which ends the call (RFC 3261 14.1).
TEST_F(CallFlowTest, ReInviteAnsweredOnlyProvisionallyIsCancelledAfter64T1) {
    const std::string invite = Talking();
    Notes();
    EXPECT_GT(agent.Hold(true, 1), 0);
    const std::string hold = Next();
    // Only a 100 arrives; it stops the re-INVITE's retransmissions, since nothing else goes out
    // before 64000 ms.
    FromServer(Answer(hold, 100, "Trying"));
    std::vector<std::string> sent;
    int at = 0;
    // Ticks 100 ms at a time for up to 70 s and stops after the first tick that sent anything,
    // reading every datagram of that tick, so CANCEL and BYE must both come out at 64000.
    for (int ms = 100; ms <= 70000 && sent.empty(); ms += 100) {
        clock.Advance(100);
        agent.Timer().Poll();
        while (auto datagram = server.Receive(0)) {
            sent.push_back(*datagram);
            at = ms;
        }
    }
    EXPECT_EQ(at, 64000);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(StartLine(sent[0]).rfind("CANCEL ", 0), 0u) << sent[0];
    EXPECT_EQ(siptest::HeaderLine(sent[0], "CSeq"), "CSeq: 2 CANCEL");
    // The CANCEL reuses the re-INVITE's Via and CSeq number 2 so that it matches that transaction.
    EXPECT_EQ(siptest::HeaderLine(sent[0], "Via"), siptest::HeaderLine(hold, "Via"));
    EXPECT_EQ(StartLine(sent[1]).rfind("BYE ", 0), 0u) << sent[1];
    EXPECT_EQ(siptest::HeaderLine(sent[1], "CSeq"), "CSeq: 3 BYE");
    EXPECT_EQ(siptest::HeaderLine(sent[1], "Call-ID"), siptest::HeaderLine(invite, "Call-ID"));
    // 408 is reported although no 408 arrived: the timeout is reported as that status.
    EXPECT_EQ(Notes(), (Pairs{{NotifyKind::e_call_failed, 408}}));
    EXPECT_FALSE(agent.AnyLineBusy());
    // The far end ends the re-INVITE with 487: acknowledged, nothing more.
    FromServer(Answer(sent[0], 200, "OK"));
    FromServer(Answer(hold, 487, "Request Terminated"));
    // The 487 is ACKed with CSeq 2 and raises nothing, as the call is already over for the user.
    EXPECT_EQ(siptest::HeaderLine(Next(), "CSeq"), "CSeq: 2 ACK");
    EXPECT_TRUE(Notes().empty());
    // Only the BYE's 200 removes the line.
    FromServer(Answer(sent[1], 200, "OK"));
    EXPECT_EQ(Notes(), (Pairs{{NotifyKind::e_ended, 0}, {NotifyKind::e_line_removed, 0}}));
    EXPECT_EQ(agent.LineCount(), 0u);
}

// Over UDP a re-INVITE goes again until answered; never answered, the call ends with a BYE.
TEST_F(CallFlowTest, LostReInviteIsSentAgainAndNoAnswerEndsTheCall) {
    const std::string invite = Talking();
    Notes();
    EXPECT_GT(agent.Hold(true, 1), 0);
    const std::string hold = Next();
    std::vector<int> resentAt;
    std::string bye;
    // A datagram equal to the first re-INVITE counts as a retransmission; the first different one
    // is taken as the BYE and stops the loop.
    for (int ms = 100; ms <= 70000 && bye.empty(); ms += 100) {
        clock.Advance(100);
        agent.Timer().Poll();
        while (auto sent = server.Receive(0)) {
            if (*sent == hold) {
                resentAt.push_back(ms);
            } else {
                bye = *sent;
            }
        }
    }
    // Gaps between resends double from 1 s: 1000, 3000 (+2000), 7000 (+4000), 15000 (+8000), 31000
    // (+16000), 63000 (+32000), and no seventh resend comes before the BYE.
    EXPECT_EQ(resentAt, (std::vector<int>{1000, 3000, 7000, 15000, 31000, 63000}));
    // The BYE of this very dialog: its Call-ID and tags, our next CSeq.
    EXPECT_EQ(StartLine(bye).rfind("BYE ", 0), 0u) << bye;
    EXPECT_EQ(siptest::HeaderLine(bye, "CSeq"), "CSeq: 3 BYE");
    EXPECT_EQ(siptest::HeaderLine(bye, "Call-ID"), siptest::HeaderLine(invite, "Call-ID"));
    EXPECT_EQ(siptest::HeaderLine(bye, "From"), siptest::HeaderLine(invite, "From"));
    EXPECT_EQ(TagOf(siptest::HeaderLine(bye, "To")), "far1");
    EXPECT_EQ(Notes(), (Pairs{{NotifyKind::e_call_failed, 408}}));
    // The call is over for the user at once; the line waits only for the BYE's answer.
    EXPECT_FALSE(agent.AnyLineBusy());
    EXPECT_FALSE(agent.AnyInConversation());
    FromServer(Answer(bye, 200, "OK"));
    EXPECT_EQ(Notes(), (Pairs{{NotifyKind::e_ended, 0}, {NotifyKind::e_line_removed, 0}}));
    EXPECT_EQ(agent.LineCount(), 0u);
}

// Answered after a retransmission, the re-INVITE is done: nothing more goes out for it.
TEST_F(CallFlowTest, AnsweredReInviteStopsGoingAgain) {
    Talking();
    Notes();
    EXPECT_GT(agent.Hold(true, 1), 0);
    const std::string hold = Next();
    // At 1000 ms the first retransmission goes out, byte for byte the same as the original.
    clock.Advance(1000);
    agent.Timer().Poll();
    EXPECT_EQ(Next(), hold);
    FromServer(Answer(hold, 200, "OK", {}, true));
    EXPECT_EQ(siptest::HeaderLine(Next(), "CSeq"), "CSeq: 2 ACK");
    // Runs 70 more seconds, past every retransmission and timeout of the re-INVITE; nothing may go
    // out and the call must still be up.
    for (int i = 0; i < 70; ++i) {
        clock.Advance(1000);
        agent.Timer().Poll();
    }
    EXPECT_TRUE(Quiet());
    EXPECT_EQ(agent.LineState(1), e_talking);
    EXPECT_EQ(Kinds(), (KindList{NotifyKind::e_call_modify}));
}

// A re-INVITE from the far end in our outgoing dialog gets a 200 with our SDP, echoing its CSeq
// 10, and raises e_call_modify.
TEST_F(CallFlowTest, FarEndReInviteIsAnsweredWithOurSdp) {
    const std::string invite = Talking();
    // substr(9) strips "Call-ID: " to leave the bare id.
    const std::string callId = siptest::HeaderLine(invite, "Call-ID").substr(9);
    // The far end puts us on hold: a re-INVITE in our dialog (roles of From and To swapped).
    std::string reinvite =
        "INVITE sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKre\r\n";
    reinvite += "From: <sip:bob@127.0.0.1>;tag=far1\r\n";
    // Our From line minus its 6-character "From: " prefix becomes To, so the request carries our
    // own tag.
    reinvite += "To: " + siptest::HeaderLine(invite, "From").substr(6) + "\r\n";
    reinvite += "Call-ID: " + callId + "\r\nCSeq: 10 INVITE\r\n";
    FromServer(WithBody(reinvite, true));
    const std::string ok = Next();
    EXPECT_EQ(StartLine(ok), "SIP/2.0 200 OK");
    EXPECT_EQ(siptest::HeaderLine(ok, "CSeq"), "CSeq: 10 INVITE");
    EXPECT_NE(ok.find("m=audio"), std::string::npos);
    EXPECT_EQ(Kinds(), (KindList{NotifyKind::e_call_modify}));
}

// Requests the agent must not act on, each checked for its exact answer or for silence, and for
// leaving no line and no record.
TEST_F(CallFlowTest, HostileOrStrayRequests) {
    // An INVITE that does not come from the server's address: 403 to its sender, no line.
    constexpr std::uint32_t kStrangerAddress = 0x7F000002;  // 127.0.0.2
    siptest::UdpTestPeer stranger(0, kStrangerAddress);
    ASSERT_TRUE(stranger.Ok());
    const std::string invite = FarRequest("INVITE", "x-1@127.0.0.1", 1, {}, true);
    // The datagram is handed in with the stranger's address as source, so the 403 must go back to
    // that peer rather than to the server.
    agent.HandleDatagram(invite.data(), invite.size(), {kStrangerAddress, stranger.Port()});
    EXPECT_EQ(StartLine(stranger.Receive().value_or("")), "SIP/2.0 403 Forbidden");
    EXPECT_EQ(agent.LineCount(), 0u);
    EXPECT_TRUE(Notes().empty());

    // BYE, INFO and CANCEL for Call-IDs we do not know: 481, no line.
    for (const char* method : {"BYE", "INFO", "CANCEL"}) {
        SCOPED_TRACE(method);
        // The tag x makes each request look in-dialog, yet its Call-ID matches no line.
        FromServer(FarRequest(method, "unknown@127.0.0.1", 3, "x"));
        EXPECT_EQ(StartLine(Next()).substr(0, 11), "SIP/2.0 481");
        EXPECT_EQ(agent.LineCount(), 0u);
    }
    // OPTIONS is answered; a method we do not know, and a REGISTER (no registrar here), get 405
    // with the methods we serve (RFC 3261 8.2.1); SUBSCRIBE is answered 501, so not listed; an
    // ACK or answers for nobody are dropped.
    FromServer(FarRequest("OPTIONS", "opt@127.0.0.1", 1));
    EXPECT_EQ(StartLine(Next()), "SIP/2.0 200 OK");
    for (const char* method : {"FOO", "REGISTER"}) {
        SCOPED_TRACE(method);
        FromServer(FarRequest(method, "foo@127.0.0.1", 1));
        const std::string refused = Next();
        EXPECT_EQ(StartLine(refused), "SIP/2.0 405 Method Not Allowed");
        // This Allow list is the set served for incoming requests; it differs from the Allow line
        // the INVITE carries in InviteLayout.
        EXPECT_EQ(siptest::HeaderLine(refused, "Allow"),
                  "Allow: INVITE,ACK,CANCEL,BYE,OPTIONS,INFO,UPDATE,PRACK,MESSAGE");
    }
    FromServer(FarRequest("SUBSCRIBE", "sub@127.0.0.1", 1));
    EXPECT_EQ(StartLine(Next()), "SIP/2.0 501 Not Implemented");
    // Neither this ACK nor these answers to requests the agent never sent may produce any
    // datagram; Quiet below checks that.
    FromServer(FarRequest("ACK", "nobody@127.0.0.1", 1, "x"));
    FromServer(Answer(FarRequest("BYE", "nobody@127.0.0.1", 2), 200, "OK"));
    FromServer(Answer(FarRequest("INFO", "nobody@127.0.0.1", 2), 500, "Oops"));
    EXPECT_TRUE(Quiet());
    EXPECT_EQ(agent.LineCount(), 0u);
    EXPECT_TRUE(Notes().empty());

    // A request we can answer but whose headers are malformed gets 400 saying what is wrong,
    // and opens no line; one without the lines an answer copies is answered from its text.
    struct Malformed {
        const char* method;
        const char* from;
        const char* to;
        const char* reason;
    };
    // Each row swaps one correct header text for a broken one, with the 400 reason expected for
    // it; the last row renames Call-ID so that the header is absent.
    const Malformed malformed[] = {
        {"BYE", "CSeq: 1 BYE", "CSeq: x BYE", "Bad CSeq"},
        {"INVITE", "Via: SIP/2.0/UDP", "Via: garbage", "Bad Via"},
        {"INVITE", "CSeq: 1 INVITE", "CSeq: 1 OPTIONS", "CSeq method does not match"},
        {"INVITE", "Max-Forwards: 70", "Max-Forwards: seventy", "Bad Max-Forwards"},
        {"INVITE", "Call-ID: ", "X-Call-ID: ", "Missing Call-ID"},
    };
    for (const Malformed& c : malformed) {
        SCOPED_TRACE(c.to);
        std::string text = FarRequest(c.method, "bad@127.0.0.1", 1, {}, true);
        text.replace(text.find(c.from), std::string(c.from).size(), c.to);
        FromServer(text);
        EXPECT_EQ(StartLine(Next()), std::string("SIP/2.0 400 ") + c.reason);
        EXPECT_EQ(agent.LineCount(), 0u);
    }
    EXPECT_TRUE(Notes().empty());
    agent.EndCall(0, 1);
    while (server.Receive(150)) {
    }
    EXPECT_EQ(agent.LineCount(), 0u);
}

// Twenty INVITEs with distinct Call-IDs arrive during a call; each gets a 486 with its own Call-ID
// and a To tag, while the call keeps its line and state.
TEST_F(CallFlowTest, InviteFloodDuringCallIsRefusedAndLeavesNoLine) {
    Talking();
    const std::int32_t line = agent.CurrentLine();
    // kept is the store size with the call up, so the check below allows for whatever the call
    // itself holds.
    const std::size_t kept = agent.Retrans().Size();
    for (int i = 0; i < 20; ++i) {
        FromServer(FarRequest("INVITE", "flood-" + std::to_string(i) + "@127.0.0.1", 1, {}, true));
        const std::string busy = Next();
        EXPECT_EQ(StartLine(busy), "SIP/2.0 486 Busy Here");
        EXPECT_EQ(siptest::HeaderLine(busy, "Call-ID"), "Call-ID: flood-" + std::to_string(i) + "@127.0.0.1");
        EXPECT_NE(TagOf(siptest::HeaderLine(busy, "To")), "");
    }
    // No answer is kept for retransmission: a flood holds no memory.
    EXPECT_EQ(agent.Retrans().Size(), kept);
    EXPECT_EQ(agent.LineCount(), 1u);
    EXPECT_EQ(agent.CurrentLine(), line);
    EXPECT_EQ(agent.LineState(1), e_talking);
    EXPECT_TRUE(Notes().empty());
}

// The service's wire keeps the reason phrases its servers have always seen; standard peers (the
// plain wire) read those of RFC 3261.
TEST_F(CallFlowTest, ReasonPhrasesFollowTheWire) {
    Talking();
    for (const bool scrambled : {true, false}) {
        SCOPED_TRACE(scrambled);
        // SetWireScramble switches the encoding the agent sends in; the scrambled answer goes
        // through XorWire before its start line is read, and each case uses its own Call-ID so the
        // second INVITE is not taken as a retransmission.
        agent.SetWireScramble(scrambled);
        FromServer(
            FarRequest("INVITE", std::string("busy-") + (scrambled ? "s" : "p") + "@127.0.0.1", 1, {}, true));
        const std::string busy = Next();
        EXPECT_EQ(StartLine(scrambled ? siptest::XorWire(busy) : busy),
                  scrambled ? "SIP/2.0 486 BusyHere" : "SIP/2.0 486 Busy Here");
    }
}

// An accepted incoming call whose 200 is never ACKed: 70 one-second ticks run past the 200's
// retransmission limit, after which the line is gone.
TEST_F(CallFlowTest, UnacknowledgedAnswerEndsTheLine) {
    FromServer(FarRequest("INVITE", "in-5@127.0.0.1", 1, {}, true));
    Next();
    agent.AcceptCall(1);
    Next();
    Notes();
    // The 200 goes out again and again, then the line is ended with BYE and reported.
    for (int i = 0; i < 70; ++i) {
        clock.Advance(1000);
        agent.Timer().Poll();
    }
    const Pairs notes = Notes();
    ASSERT_FALSE(notes.empty());
    // Only membership of e_not_acknowledged with 0 is checked, because other records come in the
    // same batch.
    EXPECT_NE(std::find(notes.begin(), notes.end(), std::make_pair(NotifyKind::e_not_acknowledged, 0)),
              notes.end());
    EXPECT_EQ(agent.LineCount(), 0u);
}

// In each Deliver the sink runs LineCount on another thread and waits up to 5 s for it; a time-out
// shows the lock was held during delivery.
TEST_F(CallFlowTest, NotificationsAreDeliveredWithoutTheAgentLock) {
    class ProbingSink : public INotificationSink {
    public:
        explicit ProbingSink(SIP_Control& agent) : agent_(agent) {}
        int Deliver(const SNotifyMsg& n) override {
            // Another thread must be able to take the agent's lock meanwhile.
            auto other = std::async(std::launch::async, [this] { return agent_.LineCount(); });
            // lockFree stays false once any single delivery timed out.
            lockFree = lockFree && other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
            kinds.push_back(n.kind);
            return 0;
        }
        SIP_Control& agent_;
        bool lockFree = true;
        std::vector<NotifyKind> kinds;
    } sink(agent);
    agent.SetSink(&sink);
    const std::string invite = Dial();
    FromServer(Answer(invite, 486, "Busy Here"));
    EXPECT_EQ(sink.kinds, (std::vector<NotifyKind>{NotifyKind::e_call_started, NotifyKind::e_call_failed,
                                                   NotifyKind::e_line_removed}));
    EXPECT_TRUE(sink.lockFree);
    // sink is a local object, so the agent is pointed back at the fixture's queue before the sink
    // goes out of scope.
    agent.SetSink(&queue);
}

}  // namespace

namespace {

// SendCallForward with an empty target returns -1 and sends nothing; with a target it answers the
// offer with 302 naming that user at our address and port, and the caller's ACK removes the line.
TEST_F(CallFlowTest, ForwardingAnOfferedCall) {
    FromServer(FarRequest("INVITE", "in-6@127.0.0.1", 1, {}, true));
    Next();
    Notes();
    EXPECT_EQ(agent.SendCallForward("", 1), -1);
    EXPECT_TRUE(Quiet());
    EXPECT_GT(agent.SendCallForward("carol", 1), 0);
    const std::string moved = Next();
    EXPECT_EQ(StartLine(moved), "SIP/2.0 302 Moved Temporarily");
    EXPECT_EQ(siptest::HeaderLine(moved, "Contact"),
              "Contact: sip:carol@127.0.0.1:" + std::to_string(localPort));
    // e_wait_ack_redirect holds the line until the 302 is ACKed.
    EXPECT_EQ(agent.LineState(1), e_wait_ack_redirect);
    FromServer(FarRequest("ACK", "in-6@127.0.0.1", 1, TagOf(siptest::HeaderLine(moved, "To"))));
    EXPECT_EQ(Kinds(), (KindList{NotifyKind::e_line_removed}));
    EXPECT_EQ(agent.LineCount(), 0u);
}

// A 302 is ACKed and the call placed again to the Contact's user, keeping Call-ID and From and
// moving CSeq to 2.
TEST_F(CallFlowTest, RedirectedCallIsPlacedAgain) {
    const std::string invite = Dial();
    FromServer(Answer(invite, 302, "Moved Temporarily", "Contact: <sip:carol@127.0.0.1>\r\n"));
    EXPECT_EQ(StartLine(Next()).substr(0, 4), "ACK ");
    const std::string again = Next();
    EXPECT_EQ(StartLine(again).rfind("INVITE sip:carol@127.0.0.1:", 0), 0u) << again;
    EXPECT_EQ(siptest::HeaderLine(again, "CSeq"), "CSeq: 2 INVITE");
    EXPECT_EQ(siptest::HeaderLine(again, "Call-ID"), siptest::HeaderLine(invite, "Call-ID"));
    EXPECT_EQ(siptest::HeaderLine(again, "From"), siptest::HeaderLine(invite, "From"));
    FromServer(Answer(again, 200, "OK", {}, true));
    EXPECT_EQ(StartLine(Next()).substr(0, 4), "ACK ");
    // The redirection raises no record of its own: only start and answer are seen.
    EXPECT_EQ(Kinds(), (KindList{NotifyKind::e_call_started, NotifyKind::e_answered}));
    EXPECT_EQ(agent.LineState(1), e_talking);
}

}  // namespace

namespace {

// A 407 to our BYE gets the BYE again with CSeq 3 and Digest credentials computed for method BYE
// and nonce b1; nothing is raised until the final 200.
TEST_F(CallFlowTest, ChallengedByeIsSentAgainWithCredentials) {
    Talking();
    agent.EndCall(0, 1);
    const std::string bye = Next();
    FromServer(Answer(bye, 407, "Proxy Authentication Required",
                      "Proxy-Authenticate: Digest realm=\"pexilo.test\", nonce=\"b1\"\r\n"));
    const std::string again = Next();  // no ACK: a BYE's answer is not acknowledged
    EXPECT_EQ(StartLine(again).substr(0, 4), "BYE ");
    EXPECT_EQ(siptest::HeaderLine(again, "CSeq"), "CSeq: 3 BYE");
    // substr(4) skips "BYE " to cut out the Request-URI, as 7 does for "INVITE " above.
    const std::string uri = StartLine(again).substr(4, StartLine(again).find(" SIP/") - 4);
    EXPECT_NE(siptest::HeaderLine(again, "Proxy-Authorization")
                  .find("response=\"" + DigestResponse({"alice", "pexilo.test", "secret", "BYE", uri, "b1"}) +
                        "\""),
              std::string::npos)
        << again;
    EXPECT_TRUE(Notes().empty());
    FromServer(Answer(again, 200, "OK"));
    EXPECT_EQ(Kinds(), (KindList{NotifyKind::e_ended, NotifyKind::e_line_removed}));
    EXPECT_EQ(agent.LineCount(), 0u);
}

}  // namespace

namespace {

// Mid-dialog requests on an incoming call: INFO raises e_info, UPDATE with SDP is answered with
// SDP and raises e_call_modify, while UPDATE without SDP and OPTIONS get a plain 200 and raise
// nothing.
TEST_F(CallFlowTest, FarEndRequestsDuringACall) {
    FromServer(FarRequest("INVITE", "in-7@127.0.0.1", 1, {}, true));
    const std::string tag = TagOf(siptest::HeaderLine(Next(), "To"));
    agent.AcceptCall(1);
    Next();
    FromServer(FarRequest("ACK", "in-7@127.0.0.1", 1, tag));
    Notes();
    struct Case {
        const char* method;
        bool sdp;
        bool answerHasSdp;
        KindList kinds;
    };
    const Case cases[] = {
        {"INFO", false, false, {NotifyKind::e_info}},
        {"UPDATE", true, true, {NotifyKind::e_call_modify}},
        {"UPDATE", false, false, {}},
        {"OPTIONS", false, false, {}},
    };
    // cseq starts at 2 because the INVITE used 1, and each case raises it so that no request
    // repeats an earlier one.
    int cseq = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + (c.sdp ? " with SDP" : ""));
        FromServer(FarRequest(c.method, "in-7@127.0.0.1", cseq, tag, c.sdp));
        const std::string answer = Next();
        EXPECT_EQ(StartLine(answer), "SIP/2.0 200 OK");
        EXPECT_EQ(siptest::HeaderLine(answer, "CSeq"), "CSeq: " + std::to_string(cseq) + " " + c.method);
        EXPECT_EQ(answer.find("m=audio") != std::string::npos, c.answerHasSdp);
        EXPECT_EQ(Kinds(), c.kinds);
        ++cseq;
    }
    // The same INFO again (its answer was lost) is answered again; the call goes on.
    FromServer(FarRequest("INFO", "in-7@127.0.0.1", 2, tag));
    EXPECT_EQ(StartLine(Next()), "SIP/2.0 200 OK");
    EXPECT_EQ(agent.LineState(1), e_talking);
    EXPECT_EQ(agent.LineCount(), 1u);
}

}  // namespace

namespace {

// A caller user of 39 characters is passed on as the record's text, while one of 40 gives empty
// text, though the call is still offered.
TEST_F(CallFlowTest, PeerTextOnlyUpTo39Characters) {
    for (std::size_t length : {39u, 40u}) {
        SCOPED_TRACE(length);
        const std::string caller(length, '7');
        std::string invite = FarRequest("INVITE", "long-" + std::to_string(length) + "@127.0.0.1", 1);
        // Swaps the caller's "<sip:bob@" (9 characters) for "<sip:" + caller + "@", so the peer's
        // user part has the chosen length.
        invite.replace(invite.find("<sip:bob@"), 9, "<sip:" + caller + "@");
        FromServer(invite);
        Next();
        const auto offered = queue.TryPop();
        ASSERT_TRUE(offered.has_value());
        EXPECT_EQ(offered->kind, NotifyKind::e_incoming);
        EXPECT_EQ(offered->text, length < 40 ? caller : "");
        // EndCall answers the offer with 603 and Next discards it, so the next length starts with
        // no line.
        agent.EndCall(0, 1);
        Next();
        Notes();
    }
    // Without a sink the records are dropped and the agent goes on.
    agent.SetSink(nullptr);
    // With no sink, StartCall still returns 0 and sends its INVITE, and the records raised
    // meanwhile do not show up once the queue is set back.
    agent.SetCalleeNumber("bob");
    EXPECT_EQ(agent.StartCall(), 0);
    EXPECT_EQ(StartLine(Next()).substr(0, 7), "INVITE ");
    agent.SetSink(&queue);
    EXPECT_TRUE(Notes().empty());
}

}  // namespace

namespace {

// Deliver reads LineState from inside the callback; this must not deadlock, and it must already
// see e_wait_ring when the start of the call is delivered.
TEST_F(CallFlowTest, SinkMayCallBackIntoTheAgent) {
    class CallingBackSink : public INotificationSink {
    public:
        explicit CallingBackSink(SIP_Control& agent) : agent_(agent) {}
        int Deliver(const SNotifyMsg& n) override {
            states.push_back(agent_.LineState(n.lineId));
            return 0;
        }
        SIP_Control& agent_;
        std::vector<std::int32_t> states;
    } sink(agent);
    agent.SetSink(&sink);
    Dial();
    EXPECT_EQ(sink.states, (std::vector<std::int32_t>{e_wait_ring}));
    agent.SetSink(&queue);
}

}  // namespace

namespace {

// A peer may send its in-dialog requests straight to our Contact instead of through the server;
// the answer must reach it there, and later answers on the line too.
TEST_F(CallFlowTest, AnswersGoBackToTheSenderOfTheRequest) {
    FromServer(FarRequest("INVITE", "direct-1@127.0.0.1", 1, {}, true));
    const std::string ourTag = TagOf(siptest::HeaderLine(Next(), "To"));
    agent.AcceptCall(1);
    Next();  // 200 to the server, which sent the INVITE
    FromServer(FarRequest("ACK", "direct-1@127.0.0.1", 1, ourTag));
    Notes();

    // phone is a second loopback peer on its own port; the BYE reaches the agent with phone's port
    // as its source and its own branch z9hG4bKfar2.
    siptest::UdpTestPeer phone;
    ASSERT_TRUE(phone.Ok());
    const std::string bye = FarRequest("BYE", "direct-1@127.0.0.1", 2, ourTag, false, {}, "z9hG4bKfar2");
    agent.HandleDatagram(bye.data(), bye.size(), {kLoopback, phone.Port()});
    // Waits up to 2000 for the 200 to reach the phone rather than the server.
    const auto answer = phone.Receive(2000);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(StartLine(*answer), "SIP/2.0 200 OK");
    EXPECT_EQ(siptest::HeaderLine(*answer, "CSeq"), "CSeq: 2 BYE");
    EXPECT_TRUE(Quiet());  // nothing went to the server instead
}

}  // namespace
