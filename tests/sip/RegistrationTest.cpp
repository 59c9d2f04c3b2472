// Registration against a scripted server on loopback: the REGISTER layout, digest credentials,
// the answers and their states and notifications, refresh, deregistration, the no-answer
// report in simulated time, and hostile answers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "SipTestSupport.h"
#include "UdpTestPeer.h"
#include "app/Clock.h"
#include "sip/UserAgentCore.h"
#include "support/NotificationQueue.h"

using siptest::AnswerTo;
using siptest::HeaderLine;
using siptest::kLoopback;
using siptest::UdpTestPeer;

namespace {

const char* const kChallenge = "WWW-Authenticate: Digest realm=\"pexilo.test\", nonce=\"abc123\"\r\n";

// A scripted UDP peer plays the server, and the agent runs on a manual clock with its timer thread
// off. Retransmissions and timeouts therefore happen only when a test calls clock.Advance and then
// agent.Timer().Poll(), so resend times can be checked to the millisecond.
class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Ok());
        // The free port is taken before the listen address and account are set, because both carry
        // it; FirstRegisterLayout checks the Via and Contact lines against this same port.
        localPort = siptest::FreeUdpPort();
        agent.SetListen(localPort, kLoopback);
        agent.SetServer(kLoopback, server.Port());
        // The wire is plain here so requests can be read as text; tests that turn scrambling on
        // decode what they receive with XorWire.
        agent.SetWireScramble(false);
        agent.SetTimerThread(false);
        agent.SetAccount({"alice", "secret", "127.0.0.1", server.Port(), "127.0.0.1", localPort});
        // Notifications land in queue. Tests that send through the real socket, handled on the
        // receive thread, use WaitPop; tests that call Answer on this thread use TryPop through
        // Notifications().
        agent.SetNotificationSink(&queue);
        ASSERT_TRUE(agent.StartModule());
    }

    // A timeout yields the text "<nothing>" rather than an empty optional, so a missing request
    // fails the comparisons that follow instead of stopping the test.
    std::string NextRequest(int timeoutMs = 2000) { return server.Receive(timeoutMs).value_or("<nothing>"); }

    // An answer handled as the receive thread handles it, from the server's address.
    void Answer(const std::string& text) {
        // Handled synchronously on the test thread, so the state and queue are already updated
        // when this returns. The source is the server's address, so the agent's check on where
        // answers come from passes.
        agent.HandleDatagram(text.data(), text.size(), {kLoopback, server.Port()});
    }

    // Drains the queue without waiting and keeps arrival order, as pairs of kind and value.
    std::vector<std::pair<NotifyKind, int>> Notifications() {
        std::vector<std::pair<NotifyKind, int>> out;
        while (auto n = queue.TryPop()) out.emplace_back(n->kind, n->value);
        return out;
    }

    // Registers through a 401 challenge: the REGISTER with credentials answered 200.
    void RegisterWithChallenge() {
        ASSERT_GT(agent.Register(), 0);
        // The 401 stores the challenge. Credentials are switched on only for the second Register,
        // so only that REGISTER carries Authorization. They are switched off again so later
        // Register calls in a test go out without credentials.
        Answer(AnswerTo(NextRequest(), 401, "Unauthorized", kChallenge));
        agent.SetUseCredentials(true);
        ASSERT_GT(agent.Register(), 0);
        agent.SetUseCredentials(false);
        Answer(AnswerTo(NextRequest(), 200, "OK", "Expires: 360\r\n"));
        ASSERT_EQ(agent.Registration().State(), e_registered);
        // Discards the failed-401 and registered notifications, so each test starts from an empty
        // queue.
        Notifications();
    }

    siptest::LogCapture log;
    ManualClock clock;
    UdpTestPeer server;
    std::uint16_t localPort = 0;
    CNotificationQueue queue;
    // Members are built in declaration order, so clock, server, localPort and queue already exist
    // when agent is constructed with clock.
    CUserAgentCore agent{clock};
};

using Pairs = std::vector<std::pair<NotifyKind, int>>;

TEST_F(RegistrationTest, FirstRegisterLayout) {
    ASSERT_GT(agent.Register(), 0);
    const std::string request = NextRequest();
    const std::string port = std::to_string(localPort);
    EXPECT_EQ(request.substr(0, request.find("\r\n")),
              "REGISTER sip:127.0.0.1:" + std::to_string(server.Port()) + " SIP/2.0");
    const std::vector<std::string> lines = siptest::HeaderLines(request);
    std::vector<std::string> names;
    for (const std::string& line : lines) names.push_back(line.substr(0, line.find(':')));
    // Header names are cut at the first colon and compared as a list, so this checks both which
    // headers are present and their order.
    EXPECT_EQ(names, (std::vector<std::string>{"From", "To", "CSeq", "Call-ID", "Via", "Contact", "Expires",
                                               "User-Agent", "Content-Length"}));
    EXPECT_EQ(HeaderLine(request, "From"), "From: sip:alice@127.0.0.1;tag=" + agent.Registration().FromTag());
    EXPECT_EQ(HeaderLine(request, "To"), "To: sip:alice@127.0.0.1");
    EXPECT_EQ(HeaderLine(request, "CSeq"), "CSeq: 1 REGISTER");
    EXPECT_EQ(HeaderLine(request, "Call-ID"), "Call-ID: " + agent.Registration().CallId());
    // rfind with position 0 returns 0 only when the Call-ID starts with the given prefix.
    EXPECT_EQ(agent.Registration().CallId().rfind("Corvel-Phone", 0), 0u);
    EXPECT_TRUE(
        HeaderLine(request, "Via").starts_with("Via: SIP/2.0/UDP 127.0.0.1:" + port + ";branch=z9hG4bK"));
    EXPECT_TRUE(HeaderLine(request, "Via").ends_with(";rport"));
    EXPECT_EQ(HeaderLine(request, "Contact"), "Contact: sip:alice@127.0.0.1:" + port);
    EXPECT_EQ(HeaderLine(request, "Expires"), "Expires: 360");
    EXPECT_EQ(HeaderLine(request, "User-Agent"), "User-Agent: Pexilo 1.0.109.716");
    EXPECT_TRUE(request.ends_with("Content-Length: 0\r\n\r\n"));
    EXPECT_EQ(agent.Registration().State(), e_registering);
    // A second Register while the first is still unanswered is refused with -1.
    EXPECT_EQ(agent.Register(), -1);  // a registration is in progress
}

TEST_F(RegistrationTest, OnlyTheScrambledWireEchoesTheChallengesToTag) {
    agent.SetWireScramble(true);
    ASSERT_GT(agent.Register(), 0);
    const std::string first = siptest::XorWire(NextRequest());
    Answer(AnswerTo(first, 401, "Unauthorized", kChallenge));
    agent.SetUseCredentials(true);
    ASSERT_GT(agent.Register(), 0);
    // With scrambling on, the retried REGISTER echoes the To tag from the 401 answer.
    // ChallengeAnsweredWithDigestOverTheWire shows that on the plain wire the To line stays
    // without a tag.
    EXPECT_EQ(HeaderLine(siptest::XorWire(NextRequest()), "To"), "To: sip:alice@127.0.0.1;tag=srv1");
}

TEST_F(RegistrationTest, ChallengeAnsweredWithDigestOverTheWire) {
    ASSERT_GT(agent.Register(), 0);
    const std::string first = NextRequest();
    // Sent through the real socket, so the agent handles it on its receive thread and WaitPop
    // waits up to 2 s for the report.
    ASSERT_TRUE(server.SendTo(localPort, AnswerTo(first, 401, "Unauthorized", kChallenge)));
    auto n = queue.WaitPop(2000);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(std::make_pair(n->kind, n->value), std::make_pair(NotifyKind::e_register_failed, 401));
    EXPECT_EQ(agent.Registration().State(), e_unregistered);
    EXPECT_EQ(agent.Registration().Challenge().realm, "pexilo.test");

    agent.SetUseCredentials(true);
    ASSERT_GT(agent.Register(), 0);
    agent.SetUseCredentials(false);
    const std::string second = NextRequest();
    // The uri is the To address without a port, not the request URI. With alice, pexilo.test,
    // secret, REGISTER and nonce abc123, the response is the same value DigestTest expects for its
    // first case.
    EXPECT_EQ(HeaderLine(second, "Authorization"),
              "Authorization: Digest username=\"alice\",realm=\"pexilo.test\",nonce=\"abc123\","
              "uri=\"sip:alice@127.0.0.1\",response=\"d8d009d2b4eb84ace5c2557243734409\"");
    // CSeq goes from 1 to 2 while Call-ID and From stay the same; the Via line changes with the
    // new transaction.
    EXPECT_EQ(HeaderLine(second, "CSeq"), "CSeq: 2 REGISTER");
    EXPECT_EQ(HeaderLine(second, "Call-ID"), HeaderLine(first, "Call-ID"));
    EXPECT_EQ(HeaderLine(second, "From"), HeaderLine(first, "From"));
    EXPECT_EQ(HeaderLine(second, "To"), "To: sip:alice@127.0.0.1");  // outside a dialog: no To tag
    EXPECT_NE(HeaderLine(second, "Via"), HeaderLine(first, "Via"));

    // The grant comes as a Contact parameter only.
    ASSERT_TRUE(server.SendTo(localPort,
                              AnswerTo(second, 200, "OK", "Contact: <sip:alice@127.0.0.1>;expires=120\r\n")));
    n = queue.WaitPop(2000);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(std::make_pair(n->kind, n->value), std::make_pair(NotifyKind::e_registered, 0));
    EXPECT_EQ(agent.RegistrationExpiry(), 120);
    EXPECT_TRUE(agent.IsRegistered());
    // The final answer ends the REGISTER transaction, so nothing is left to resend.
    EXPECT_EQ(agent.Retrans().Size(), 0u);
}

TEST_F(RegistrationTest, IntervalTooBriefGivesTheMinimum) {
    ASSERT_GT(agent.Register(), 0);
    // The 423 leaves the Min-Expires value of 600 in MinExpiry, drops the state back to
    // unregistered, and still records the server's To tag.
    Answer(AnswerTo(NextRequest(), 423, "Interval Too Brief", "Min-Expires: 600\r\n"));
    EXPECT_EQ(agent.MinExpiry(), 600);
    EXPECT_EQ(agent.Registration().State(), e_unregistered);
    EXPECT_EQ(agent.Registration().ToTag(), "srv1");
    EXPECT_EQ(Notifications(), (Pairs{{NotifyKind::e_register_failed, 423}}));
}

TEST_F(RegistrationTest, RefreshAndItsChallenge) {
    RegisterWithChallenge();
    const std::string nonceBefore = agent.Registration().Challenge().nonce;
    // A 401 while registered and nothing pending changes nothing.
    Answer(
        AnswerTo("REGISTER x SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1\r\nFrom: sip:alice@127.0.0.1\r\n"
                 "To: sip:alice@127.0.0.1\r\nCall-ID: " +
                     agent.Registration().CallId() + "\r\nCSeq: 2 REGISTER\r\n\r\n",
                 401, "Unauthorized", "WWW-Authenticate: Digest realm=\"x\", nonce=\"other\"\r\n"));
    EXPECT_EQ(agent.Registration().Challenge().nonce, nonceBefore);
    EXPECT_TRUE(Notifications().empty());
    EXPECT_TRUE(agent.IsRegistered());

    // The pending flag is cleared before Register, so the refresh is built from the stored
    // REGISTER: the next CSeq, 3, the same Call-ID and Expires, and no Authorization since
    // credentials are off.
    agent.ResetRegisterInProgress();
    ASSERT_GT(agent.Register(), 0);  // a refresh from the stored REGISTER
    const std::string refresh = NextRequest();
    EXPECT_EQ(HeaderLine(refresh, "CSeq"), "CSeq: 3 REGISTER");
    EXPECT_EQ(HeaderLine(refresh, "Authorization"), "");
    EXPECT_EQ(HeaderLine(refresh, "Expires"), "Expires: 360");
    EXPECT_EQ(HeaderLine(refresh, "Call-ID"), "Call-ID: " + agent.Registration().CallId());
    EXPECT_EQ(agent.Registration().State(), e_registering);
    // A challenge to the refresh replaces the stored nonce with n2 and drops the registration to
    // unregistered with a 401 report.
    Answer(AnswerTo(refresh, 401, "Unauthorized",
                    "WWW-Authenticate: Digest realm=\"pexilo.test\", nonce=\"n2\"\r\n"));
    EXPECT_EQ(agent.Registration().Challenge().nonce, "n2");
    EXPECT_EQ(agent.Registration().State(), e_unregistered);
    EXPECT_EQ(Notifications(), (Pairs{{NotifyKind::e_register_failed, 401}}));
}

TEST_F(RegistrationTest, DeregistrationEndsTheDialog) {
    RegisterWithChallenge();
    const std::string callId = agent.Registration().CallId();
    const std::string fromTag = agent.Registration().FromTag();
    // Deregistration reuses the registration's Call-ID with Expires 0. Once it is accepted, a
    // second Deregister returns -1 and logs. The next Register starts over with a new Call-ID and
    // From tag.
    ASSERT_GT(agent.Deregister(), 0);
    const std::string request = NextRequest();
    EXPECT_EQ(HeaderLine(request, "Expires"), "Expires: 0");
    EXPECT_EQ(HeaderLine(request, "Call-ID"), "Call-ID: " + callId);
    EXPECT_EQ(agent.Registration().State(), e_deregistering);
    Answer(AnswerTo(request, 200, "OK"));
    EXPECT_EQ(Notifications(), (Pairs{{NotifyKind::e_deregistered, 0}}));
    EXPECT_EQ(agent.Registration().State(), e_unregistered);
    EXPECT_EQ(agent.Deregister(), -1);
    EXPECT_TRUE(log.Contains("[Deregister()] not registered."));

    ASSERT_GT(agent.Register(), 0);
    const std::string next = NextRequest();
    EXPECT_NE(HeaderLine(next, "Call-ID"), "Call-ID: " + callId);
    EXPECT_NE(agent.Registration().FromTag(), fromTag);
}

TEST_F(RegistrationTest, DeregistrationRefused) {
    RegisterWithChallenge();
    ASSERT_GT(agent.Deregister(), 0);
    // A refused deregistration is reported with the status code, and the agent still counts as
    // registered.
    Answer(AnswerTo(NextRequest(), 401, "Unauthorized", kChallenge));
    EXPECT_EQ(Notifications(), (Pairs{{NotifyKind::e_deregister_failed, 401}}));
    EXPECT_TRUE(agent.IsRegistered());
}

TEST_F(RegistrationTest, AnAnswerToAnOlderRegisterIsStale) {
    ASSERT_GT(agent.Register(), 0);
    const std::string first = NextRequest();
    // After the reset, a second REGISTER with CSeq 2 is pending. The 403 answers CSeq 1, so the
    // sequence check logs and drops it without changing state.
    agent.ResetRegisterInProgress();
    ASSERT_GT(agent.Register(), 0);
    NextRequest();
    Answer(AnswerTo(first, 403, "Forbidden"));
    EXPECT_TRUE(log.Contains("[OnResErr()] Reg's Seq Invalid!!!"));
    EXPECT_EQ(agent.Registration().State(), e_registering);
    EXPECT_TRUE(Notifications().empty());
}

TEST_F(RegistrationTest, UnansweredRegisterIsReportedAfterSevenSeconds) {
    agent.SetWireScramble(true);
    ASSERT_GT(agent.Register(), 0);
    // Worked timing: with 100 ms steps, copies go out at 0, 1000, 3000 and 7000 ms, each gap twice
    // the one before. The failure is reported on the next step, at 7100, and the state returns to
    // unregistered so Register is accepted again.
    std::vector<std::int64_t> sentAt{clock.NowMs()};
    const std::string first = NextRequest();
    EXPECT_EQ(siptest::XorWire(first).rfind("REGISTER ", 0), 0u);
    Pairs reported;
    std::int64_t reportedAt = -1;
    while (clock.NowMs() < 10000) {
        clock.Advance(100);
        agent.Timer().Poll();
        // Receive(0) does not wait, so each 100 ms step picks up at most one copy sent during that
        // poll.
        if (auto copy = server.Receive(0)) {
            // The resend is compared still scrambled, so it must be the first datagram byte for
            // byte.
            EXPECT_EQ(*copy, first);  // every resend is the same scrambled datagram
            sentAt.push_back(clock.NowMs());
        }
        for (auto n : Notifications()) {
            reported.push_back(n);
            reportedAt = clock.NowMs();
        }
    }
    EXPECT_EQ(sentAt, (std::vector<std::int64_t>{0, 1000, 3000, 7000}));
    EXPECT_EQ(reported, (Pairs{{NotifyKind::e_register_failed, 888}}));
    EXPECT_EQ(reportedAt, 7100);
    EXPECT_EQ(agent.Registration().State(), e_unregistered);  // a new register command is accepted
    EXPECT_GT(agent.Register(), 0);
}

TEST_F(RegistrationTest, KeepAliveIsFourScrambledBytes) {
    agent.SetWireScramble(true);
    // The return value is the byte count sent: four, the scrambled form of two CRLF pairs.
    EXPECT_EQ(agent.SendKeepAlive(), 4);
    EXPECT_EQ(NextRequest(), siptest::XorWire("\r\n\r\n"));
}

// ---- hostile and broken answers ------------------------------------------------------------

TEST_F(RegistrationTest, AnswerFromAnotherAddressIsDropped) {
    ASSERT_GT(agent.Register(), 0);
    const std::string ok = AnswerTo(NextRequest(), 200, "OK", "Expires: 360\r\n");
    // Same port but a different address: the answer is dropped, the state stays registering and
    // the one pending retransmission remains.
    agent.HandleDatagram(ok.data(), ok.size(), {0x7F000002, server.Port()});
    EXPECT_TRUE(log.Contains("REGISTER answer from an unexpected address dropped: 127.0.0.2"));
    EXPECT_EQ(agent.Registration().State(), e_registering);
    EXPECT_EQ(agent.Retrans().Size(), 1u);
    EXPECT_TRUE(Notifications().empty());
    // The server's own address is enough, whichever of its ports answers.
    agent.HandleDatagram(ok.data(), ok.size(), {kLoopback, static_cast<std::uint16_t>(server.Port() + 1)});
    EXPECT_EQ(Notifications(), (Pairs{{NotifyKind::e_registered, 0}}));
}

TEST_F(RegistrationTest, GarbageIsLoggedAndDropped) {
    ASSERT_GT(agent.Register(), 0);
    // A binary prefix, an empty datagram, a status code of 9999 and bare CRLFs; none of them moves
    // the state or raises a notification.
    for (const std::string& junk : {std::string("\x01\x02garbage"), std::string(""),
                                    std::string("SIP/2.0 9999 x\r\n"), std::string("\r\n\r\n")}) {
        Answer(junk);
    }
    EXPECT_TRUE(log.Contains("sip decode return invalid"));
    EXPECT_EQ(agent.Registration().State(), e_registering);
    EXPECT_TRUE(Notifications().empty());
}

TEST_F(RegistrationTest, ChallengeWithoutWwwAuthenticate) {
    ASSERT_GT(agent.Register(), 0);
    // A 401 without WWW-Authenticate is still reported as a failure. The following credentialed
    // Register then goes out without Authorization and logs that there is no challenge.
    Answer(AnswerTo(NextRequest(), 401, "Unauthorized"));
    EXPECT_EQ(Notifications(), (Pairs{{NotifyKind::e_register_failed, 401}}));
    agent.SetUseCredentials(true);
    ASSERT_GT(agent.Register(), 0);
    EXPECT_EQ(HeaderLine(NextRequest(), "Authorization"), "");
    EXPECT_TRUE(log.Contains("no challenge to answer"));
}

TEST_F(RegistrationTest, OkWithoutContactOrExpires) {
    ASSERT_GT(agent.Register(), 0);
    // Without Contact or Expires in the 200, the expiry stays at 360, the value the REGISTER asked
    // for, and no registered contact is stored.
    Answer(AnswerTo(NextRequest(), 200, "OK"));
    EXPECT_EQ(Notifications(), (Pairs{{NotifyKind::e_registered, 0}}));
    EXPECT_TRUE(agent.IsRegistered());
    EXPECT_EQ(agent.RegistrationExpiry(), 360);
    EXPECT_EQ(agent.Registration().RegisteredContact(), "");
}

TEST_F(RegistrationTest, HugeNonceCannotBeAnsweredAndLeavesTheStateUsable) {
    ASSERT_GT(agent.Register(), 0);
    const std::string nonce(70000, 'n');  // more than one datagram holds
    Answer(AnswerTo(NextRequest(), 401, "Unauthorized",
                    "WWW-Authenticate: Digest realm=\"pexilo.test\", nonce=\"" + nonce + "\"\r\n"));
    EXPECT_EQ(Notifications(), (Pairs{{NotifyKind::e_register_failed, 401}}));
    agent.SetUseCredentials(true);
    // With a nonce this long the credentialed REGISTER fails to encode: Register returns -1, the
    // state stays unregistered and nothing reaches the server.
    EXPECT_EQ(agent.Register(), -1);
    EXPECT_TRUE(log.Contains("[SendRegister()] Encode error"));
    EXPECT_EQ(agent.Registration().State(), e_unregistered);
    EXPECT_EQ(server.Receive(100), std::nullopt);
    agent.SetUseCredentials(false);
    EXPECT_GT(agent.Register(), 0);  // without credentials it still goes out
}

}  // namespace
