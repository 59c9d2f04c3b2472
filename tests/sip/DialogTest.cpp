// The dialog bookkeeping of the user agent against a scripted server on loopback: the far end's
// requests counted apart from ours, challenged re-INVITEs sent again in their dialog, requests
// from elsewhere and stray messages leaving calls and lines alone, the bound on lines, and an
// INVITE larger than 2 kB.
#include "CallTestSupport.h"

using namespace calltest;
using Pairs = std::vector<std::pair<NotifyKind, int>>;

namespace {

class DialogTest : public CallFixture {
protected:
    // An incoming call from "bob", answered and acknowledged; returns our To tag.
    std::string Answered(const std::string& callId) {
        FromServer(FarRequest("INVITE", callId, 1, {}, true));
        const std::string tag = TagOf(siptest::HeaderLine(Next(), "To"));
        agent.AcceptCall(1);
        Next();  // 200
        FromServer(FarRequest("ACK", callId, 1, tag));
        Notes();
        return tag;
    }

    static std::string CallIdOf(const std::string& message) {
        return siptest::HeaderLine(message, "Call-ID").substr(9);
    }
};

TEST_F(DialogTest, TheFarEndsRequestsCountApartFromOurs) {
    // Our INVITE is challenged, so the call is set up with CSeq 2; the far end's first request
    // on the dialog may carry 2 as well (RFC 3261 12.2).
    const std::string invite = Dial();
    FromServer(Answer(invite, 407, "Proxy Authentication Required",
                      "Proxy-Authenticate: Digest realm=\"pexilo.test\", nonce=\"n1\"\r\n"));
    Next();  // ACK
    const std::string again = Next();
    ASSERT_EQ(siptest::HeaderLine(again, "CSeq"), "CSeq: 2 INVITE");
    FromServer(Answer(again, 200, "OK", {}, true));
    Next();  // ACK
    Notes();
    const std::string callId = CallIdOf(invite);
    const std::string ourTag = TagOf(siptest::HeaderLine(invite, "From"));
    FromServer(FarRequest("INVITE", callId, 2, ourTag, true));
    const std::string ok = Next();
    EXPECT_EQ(StartLine(ok), "SIP/2.0 200 OK");
    EXPECT_EQ(siptest::HeaderLine(ok, "CSeq"), "CSeq: 2 INVITE");
    EXPECT_EQ(Notes(), (Pairs{{NotifyKind::e_call_modify, 0}}));
    // The same re-INVITE again is a retransmission, not a new change (our 200 is resent by its
    // own timer until the ACK).
    FromServer(FarRequest("INVITE", callId, 2, ourTag, true));
    EXPECT_TRUE(Notes().empty());
    EXPECT_EQ(agent.LineState(1), e_talking);
    FromServer(FarRequest("BYE", callId, 3, ourTag));
    EXPECT_EQ(StartLine(Next()), "SIP/2.0 200 OK");
    const Pairs notes = Notes();
    EXPECT_NE(std::find(notes.begin(), notes.end(), std::make_pair(NotifyKind::e_remote_hangup, 0)),
              notes.end());
    EXPECT_EQ(notes.back(), std::make_pair(NotifyKind::e_line_removed, 0));
    EXPECT_EQ(agent.LineCount(), 0u);
}

TEST_F(DialogTest, ARequestFromElsewhereLeavesTheCall) {
    const std::string tag = Answered("in-1@127.0.0.1");
    constexpr std::uint32_t kStrangerAddress = 0x7F000002;  // 127.0.0.2
    siptest::UdpTestPeer stranger(0, kStrangerAddress);
    ASSERT_TRUE(stranger.Ok());
    const std::string reinvite = FarRequest("INVITE", "in-1@127.0.0.1", 2, tag, true);
    agent.HandleDatagram(reinvite.data(), reinvite.size(), {kStrangerAddress, stranger.Port()});
    EXPECT_EQ(StartLine(stranger.Receive().value_or("")), "SIP/2.0 403 Forbidden");
    EXPECT_EQ(agent.LineCount(), 1u);
    EXPECT_EQ(agent.LineState(1), e_talking);
    EXPECT_TRUE(Notes().empty());
    // The server's address from another of its sockets is the server: answered there.
    siptest::UdpTestPeer secondSocket;
    const std::string second = FarRequest("INVITE", "in-1@127.0.0.1", 3, tag, true);
    agent.HandleDatagram(second.data(), second.size(), {kLoopback, secondSocket.Port()});
    EXPECT_EQ(StartLine(secondSocket.Receive().value_or("")), "SIP/2.0 200 OK");
    EXPECT_EQ(Notes(), (Pairs{{NotifyKind::e_call_modify, 0}}));
    // The far end's BYE still finds the call and is reported.
    FromServer(FarRequest("BYE", "in-1@127.0.0.1", 4, tag));
    EXPECT_EQ(StartLine(Next()), "SIP/2.0 200 OK");
    const Pairs notes = Notes();
    EXPECT_NE(std::find(notes.begin(), notes.end(), std::make_pair(NotifyKind::e_remote_hangup, 0)),
              notes.end());
    EXPECT_EQ(agent.LineCount(), 0u);
}

TEST_F(DialogTest, AChallengedReInviteGoesAgainInItsDialog) {
    for (const bool weCalled : {true, false}) {
        SCOPED_TRACE(weCalled ? "our call" : "their call");
        if (weCalled) {
            Talking();
        } else {
            Answered("in-2@127.0.0.1");
        }
        ASSERT_GT(agent.Hold(true, 1), 0);
        const std::string hold = Next();
        ASSERT_EQ(StartLine(hold).substr(0, 7), "INVITE ");
        const std::string to = siptest::HeaderLine(hold, "To");
        ASSERT_NE(to.find("tag="), std::string::npos) << to;
        FromServer(Answer(hold, 407, "Proxy Authentication Required",
                          "Proxy-Authenticate: Digest realm=\"pexilo.test\", nonce=\"n2\"\r\n"));
        EXPECT_EQ(StartLine(Next()).substr(0, 4), "ACK ");
        const std::string again = Next();
        EXPECT_EQ(StartLine(again), StartLine(hold));
        EXPECT_EQ(siptest::HeaderLine(again, "To"), to);
        EXPECT_EQ(siptest::HeaderLine(again, "From"), siptest::HeaderLine(hold, "From"));
        EXPECT_EQ(siptest::HeaderLine(again, "Call-ID"), siptest::HeaderLine(hold, "Call-ID"));
        const int cseq = std::stoi(siptest::HeaderLine(hold, "CSeq").substr(6));
        EXPECT_EQ(siptest::HeaderLine(again, "CSeq"), "CSeq: " + std::to_string(cseq + 1) + " INVITE");
        EXPECT_NE(siptest::HeaderLine(again, "Proxy-Authorization"), "");
        EXPECT_NE(again.find("a=sendonly"), std::string::npos) << again;  // still a hold
        FromServer(Answer(again, 200, "OK", {}, true));
        EXPECT_EQ(StartLine(Next()).substr(0, 4), "ACK ");
        EXPECT_EQ(agent.LineState(1), e_talking);
        agent.EndCall(0, 1);
        FromServer(Answer(Next(), 200, "OK"));
        EXPECT_EQ(agent.LineCount(), 0u);
        Notes();
    }
}

TEST_F(DialogTest, HoldAndSwapActOnTheirOwnLine) {
    // Two calls in conversation: ours (A) and one we took while A waited (B). The dispatch
    // refuses a second call during a call with 486, so the fixture lets B in the way call waiting
    // would: A is set aside for B's INVITE and back afterwards.
    struct Case {
        const char* name;
        bool swap;        // SwapLines(keep, hold), else Hold(true, hold)
        bool holdSecond;  // the held line is B (else A)
    };
    const Case cases[] = {
        {"hold on the second call", false, true},
        {"hold on the first call", false, false},
        {"swap to the second call", true, false},
        {"swap to the first call", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string invite = Talking();
        const std::int32_t a = agent.CurrentLine();
        const std::string callA = siptest::HeaderLine(invite, "Call-ID");
        agent.SetLineState(e_idle, a);
        const std::string idB =
            std::string("in-b-") + (c.swap ? "s" : "h") + (c.holdSecond ? "2" : "1") + "@127.0.0.1";
        const std::string tagB = Answered(idB);
        const std::int32_t b = agent.CurrentLine();
        agent.SetLineState(e_talking, a);
        ASSERT_NE(a, b);
        ASSERT_EQ(agent.LineCount(), 2u);
        const std::string callB = "Call-ID: " + idB;

        const std::int32_t held = c.holdSecond ? b : a;
        const std::int32_t kept = c.holdSecond ? a : b;
        const std::string heldCall = c.holdSecond ? callB : callA;
        const std::string keptCall = c.holdSecond ? callA : callB;
        if (c.swap) {
            ASSERT_EQ(agent.SwapLines(kept, held), 0);
        } else {
            ASSERT_GT(agent.Hold(true, held), 0);
        }
        const std::string hold = Next();
        EXPECT_EQ(StartLine(hold).substr(0, 7), "INVITE ");
        EXPECT_EQ(siptest::HeaderLine(hold, "Call-ID"), heldCall);
        EXPECT_NE(hold.find("a=sendonly"), std::string::npos);
        if (c.swap) {
            // A request on the kept call while the hold is under way changes nothing of the swap.
            FromServer(FarRequest("INVITE", keptCall.substr(9), 7,
                                  c.holdSecond ? TagOf(siptest::HeaderLine(invite, "From")) : tagB, true));
            const std::string ok = Next();
            EXPECT_EQ(StartLine(ok), "SIP/2.0 200 OK");
            EXPECT_EQ(siptest::HeaderLine(ok, "Call-ID"), keptCall);
        }
        FromServer(Answer(hold, 200, "OK", {}, true));
        const std::string ack = Next();
        EXPECT_EQ(StartLine(ack).substr(0, 4), "ACK ");
        EXPECT_EQ(siptest::HeaderLine(ack, "Call-ID"), heldCall);
        if (c.swap) {
            // The swap goes on to the kept call: it is resumed in its own dialog.
            const std::string resume = Next();
            EXPECT_EQ(StartLine(resume).substr(0, 7), "INVITE ");
            EXPECT_EQ(siptest::HeaderLine(resume, "Call-ID"), keptCall);
            EXPECT_EQ(resume.find("a=sendonly"), std::string::npos);
            FromServer(Answer(resume, 200, "OK", {}, true));
            EXPECT_EQ(siptest::HeaderLine(Next(), "Call-ID"), keptCall);  // ACK
        }
        EXPECT_TRUE(Quiet());
        EXPECT_EQ(agent.LineState(a), e_talking);
        EXPECT_EQ(agent.LineState(b), e_talking);

        // The kept call ends: a call held by the swap for it is resumed, a plain hold stays.
        agent.EndCall(0, kept);
        const std::string bye = Next();
        EXPECT_EQ(StartLine(bye).substr(0, 4), "BYE ");
        EXPECT_EQ(siptest::HeaderLine(bye, "Call-ID"), keptCall);
        if (c.swap) {
            const std::string resume = Next();
            EXPECT_EQ(StartLine(resume).substr(0, 7), "INVITE ");
            EXPECT_EQ(siptest::HeaderLine(resume, "Call-ID"), heldCall);
            EXPECT_EQ(resume.find("a=sendonly"), std::string::npos);
            FromServer(Answer(resume, 200, "OK", {}, true));
            Next();  // ACK
        }
        EXPECT_TRUE(Quiet());
        FromServer(Answer(bye, 200, "OK"));
        agent.EndCall(0, held);
        FromServer(Answer(Next(), 200, "OK"));
        EXPECT_EQ(agent.LineCount(), 0u);
        Notes();
    }
}

TEST_F(DialogTest, StrayMessagesOpenNoLine) {
    for (int i = 0; i < 200; ++i) {
        const std::string callId = "stray-" + std::to_string(i) + "@127.0.0.1";
        FromServer(FarRequest("UPDATE", callId, 1, "x", true));
        FromServer(Answer(FarRequest("INVITE", callId, 1), 302, "Moved Temporarily"));
    }
    while (server.Receive(50)) {
    }
    EXPECT_EQ(agent.LineCount(), 0u);
    EXPECT_TRUE(Notes().empty());
}

TEST_F(DialogTest, LinesHaveAFirmBound) {
    for (std::size_t i = 0; i < kMaxLines; ++i) {
        CSipMessage m;
        m.callId.value = "held-" + std::to_string(i) + "@h";
        ASSERT_NE(agent.Lines().FindOrCreate(m, false), 0);
    }
    CSipMessage extra;
    extra.callId.value = "one-more@h";
    EXPECT_EQ(agent.Lines().FindOrCreate(extra, false), 0);
    FromServer(FarRequest("INVITE", "new-call@127.0.0.1", 1, {}, true));
    EXPECT_EQ(StartLine(Next()).substr(0, 11), "SIP/2.0 486");
    EXPECT_EQ(agent.LineCount(), kMaxLines);
}

TEST_F(DialogTest, AnInviteLargerThanTwoKilobytesIsAnswered) {
    std::string invite = FarRequest("INVITE", "long@127.0.0.1", 1, {}, true);
    const std::string padding = "X-Padding: " + std::string(3100, 'p') + "\r\n";
    invite.insert(invite.find("Max-Forwards:"), padding);
    ASSERT_GT(invite.size(), 3500u);
    ASSERT_TRUE(server.SendTo(localPort, invite));
    EXPECT_EQ(StartLine(Next()), "SIP/2.0 180 Ringing");
    const auto offered = queue.WaitPop(2000);  // raised on the receive thread
    ASSERT_TRUE(offered.has_value());
    EXPECT_EQ(offered->kind, NotifyKind::e_incoming);
}

}  // namespace

namespace {

// An ACK that fails the request checks (here a From whose quote is never closed) touches no
// transaction: our 200 goes on being sent, and when no ACK passes the call ends after 64*T1 as
// when none came; the next call is offered, not refused as busy.
TEST_F(DialogTest, AMalformedAckStopsNothingAndTheCallEndsAsUnacknowledged) {
    FromServer(FarRequest("INVITE", "in-ack@127.0.0.1", 1, {}, true));
    const std::string tag = TagOf(siptest::HeaderLine(Next(), "To"));
    agent.AcceptCall(1);
    const std::string ok = Next();
    Notes();
    std::string ack = FarRequest("ACK", "in-ack@127.0.0.1", 1, tag);
    ack.replace(ack.find("From: <sip:bob"), 14, "From: \"bob <sip:bob");
    FromServer(ack);
    EXPECT_TRUE(Quiet());  // an ACK is never answered
    EXPECT_EQ(agent.LineState(1), e_wait_200ack);
    clock.Advance(1000);
    agent.Timer().Poll();
    EXPECT_EQ(Next(), ok);  // still sent again
    for (int i = 0; i < 70; ++i) {
        clock.Advance(1000);
        agent.Timer().Poll();
    }
    const Pairs notes = Notes();
    EXPECT_NE(std::find(notes.begin(), notes.end(), std::make_pair(NotifyKind::e_not_acknowledged, 0)),
              notes.end());
    while (server.Receive(100)) {
    }
    FromServer(FarRequest("BYE", "in-ack@127.0.0.1", 2, tag));
    Next();
    EXPECT_EQ(agent.LineCount(), 0u);
    FromServer(FarRequest("INVITE", "in-next@127.0.0.1", 1, {}, true));
    EXPECT_EQ(StartLine(Next()), "SIP/2.0 180 Ringing");
}

// RFC 3261 12.2.2: a BYE numbered below the far end's last request is out of order: 500, and the
// call goes on. The number is the far end's to count: after an INVITE numbered 2^31-1 its BYE can
// only repeat that number, and still ends the call.
TEST_F(DialogTest, AByeOutOfOrderIsRefusedAndTheHighestNumberStillEndsTheCall) {
    const std::string tag = Answered("in-seq@127.0.0.1");
    FromServer(FarRequest("INFO", "in-seq@127.0.0.1", 5, tag));
    EXPECT_EQ(StartLine(Next()), "SIP/2.0 200 OK");
    FromServer(FarRequest("BYE", "in-seq@127.0.0.1", 4, tag, false, {}, "z9hG4bKold"));
    EXPECT_EQ(StartLine(Next()), "SIP/2.0 500 Server Internal Error");
    EXPECT_EQ(agent.LineState(1), e_talking);
    Notes();

    FromServer(FarRequest("INVITE", "in-max@127.0.0.1", 2147483647, {}, true));
    // A second call while the first goes on is refused; end the first one.
    EXPECT_EQ(StartLine(Next()), "SIP/2.0 486 Busy Here");
    FromServer(FarRequest("BYE", "in-seq@127.0.0.1", 6, tag));
    Next();
    Notes();
    FromServer(FarRequest("INVITE", "in-max@127.0.0.1", 2147483647, {}, true));
    const std::string maxTag = TagOf(siptest::HeaderLine(Next(), "To"));
    agent.AcceptCall(1);
    Next();
    FromServer(FarRequest("ACK", "in-max@127.0.0.1", 2147483647, maxTag));
    EXPECT_EQ(agent.LineState(1), e_talking);
    FromServer(FarRequest("BYE", "in-max@127.0.0.1", 2147483647, maxTag, false, {}, "z9hG4bKbye"));
    EXPECT_EQ(StartLine(Next()), "SIP/2.0 200 OK");
    EXPECT_EQ(agent.LineCount(), 0u);
}

// RFC 3261 17.1.2.2: any final answer ends our BYE's transaction. Answered 481 (the far end had
// already forgotten the call), the hang-up is done as the user wanted: reported ended, not failed,
// and the BYE is not sent again.
TEST_F(DialogTest, AByeAnsweredWithAFailureIsNotSentAgainAndTheCallIsEnded) {
    Talking();
    Notes();
    agent.EndCall(0, 1);
    const std::string bye = Next();
    FromServer(Answer(bye, 481, "Call/Transaction Does Not Exist"));
    EXPECT_EQ(Notes(), (Pairs{{NotifyKind::e_ended, 0}, {NotifyKind::e_line_removed, 0}}));
    EXPECT_EQ(agent.Retrans().Size(), 0u);
    for (int i = 0; i < 40; ++i) {
        clock.Advance(1000);
        agent.Timer().Poll();
    }
    EXPECT_TRUE(Quiet());
    EXPECT_EQ(agent.LineCount(), 0u);
}

// Each line owns its answers: the late answer to the BYE of a call already hung up is reported on
// that call's line, and a call placed meanwhile is left as it is.
TEST_F(DialogTest, ALateAnswerToThePreviousCallsByeStaysOnItsLine) {
    Talking();
    const std::int32_t first = agent.CurrentLine();
    agent.EndCall(0, first);
    const std::string bye = Next();
    Notes();
    const std::string invite = Dial();
    FromServer(Answer(invite, 200, "OK", {}, true));
    Next();  // ACK
    const std::int32_t second = agent.CurrentLine();
    ASSERT_NE(second, first);
    Notes();
    FromServer(Answer(bye, 481, "Call/Transaction Does Not Exist"));
    std::vector<std::int32_t> reported;
    while (auto n = queue.TryPop()) reported.push_back(n->lineId);
    EXPECT_EQ(reported, (std::vector<std::int32_t>{first, first}));
    EXPECT_EQ(agent.LineState(second), e_talking);
    EXPECT_EQ(agent.CurrentLine(), second);
    EXPECT_EQ(agent.LineCount(), 1u);
}

}  // namespace
