// Calls against sipp on loopback: sipp as the server and callee (answering, refusing, behind a
// proxy challenge, cancelled, put on hold) and as a caller. Each test starts its sipp, checks
// the notification sequence of the user agent and that sipp saw its whole scenario (exit 0),
// and that no line is left. A missing sipp fails the test.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "PeerProcess.h"
#include "app/Log.h"
#include "media/OwnAddress.h"
#include "sip/CallTestSupport.h"
#include "sip/SipControl.h"
#include "support/NotificationQueue.h"
#include "support/TempDir.h"

using integration::PeerProcess;
using siptest::kLoopback;
using Pairs = std::vector<std::pair<NotifyKind, int>>;

namespace {

// Directory of the sipp scenarios. SippArgs resolves any scenario name that does not start with
// '/' against it.
const std::string kPeers = std::string(PEXILO_SOURCE_DIR) + "/tests/integration/peers/";

// Each test gets one SIP_Control agent listening on a free loopback port and pointed at sipp on
// another free port. The agent's notifications go to `queue` and its media calls to `media`. sipp
// is started per test, by StartCallee or by the test itself, and it plays one call.
class SippCalls : public ::testing::Test {
protected:
    void SetUp() override {
        // The agent log goes into the temporary directory. TearDown prints it when a test fails.
        PrepareLog(dir.File("talk.dat"));
        // The local address list is set to loopback only. TearDown assigns the empty list again,
        // so nothing is left for the next test.
        LocalAddresses().Assign({"127.0.0.1"});
        // sippPort serves twice: it is where sipp listens and the server port in the agent's
        // settings and account.
        sippPort = siptest::FreeUdpPort();
        localPort = siptest::FreeUdpPort();
        agent.SetListen(localPort, kLoopback);
        agent.SetServer(kLoopback, sippPort);
        // sipp reads and writes plain SIP, so the scrambling of the wire format is off.
        agent.SetWireScramble(false);
        // The account names the same sippPort and localPort as the server and listen settings
        // above.
        agent.SetAccount({"alice", "secret", "127.0.0.1", sippPort, "127.0.0.1", localPort});
        agent.SetSink(&queue);
        agent.SetMedia(&media);
        agent.SetRegistered(true);
        // An ASSERT in SetUp stops the test before its body runs when the module does not start.
        ASSERT_TRUE(agent.StartModule());
    }
    // The agent is stopped before sipp is released, and the dump below runs only on failure. It
    // prints sipp's own output, its message trace and the agent log.
    void TearDown() override {
        agent.StopModule();
        if (sipp && HasFailure()) {
            std::cerr << "---- sipp ----\n" << sipp->Log() << "\n";
            std::ifstream messages(dir.File("sipp_messages.log"));
            std::cerr << "---- sipp messages ----\n" << messages.rdbuf() << "\n";
            std::ifstream log(dir.File("talk.dat"));
            std::cerr << "---- talk.dat ----\n" << log.rdbuf() << "\n";
        }
        // sipp is released only after the dump, so its Log() is still there to print.
        sipp.reset();
        LocalAddresses().Assign({});
        CloseLog();
    }

    // Builds the sipp command line. -sf names the scenario, -i and -mi bind loopback, -p is
    // sippPort, media and control ports are fresh free ones, and -m 1 makes sipp exit after one
    // call. The message trace lands in sipp_messages.log, which Messages() and FirstInvite read.
    std::vector<std::string> SippArgs(const std::string& scenario) {
        // An empty result means sipp is missing. EXPECT_FALSE records the failure but the list is
        // still returned, so callers must test args[0] themselves.
        const std::string program = integration::FindProgram({"/usr/bin/sipp", "/usr/local/bin/sipp"});
        EXPECT_FALSE(program.empty()) << "sipp is missing (Debian package sip-tester, scripts/setup)";
        return {program,
                "-sf",
                scenario.front() == '/' ? scenario : kPeers + scenario,
                "-i",
                "127.0.0.1",
                "-mi",
                "127.0.0.1",
                "-p",
                std::to_string(sippPort),
                "-mp",
                std::to_string(siptest::FreeUdpPort()),
                "-cp",
                std::to_string(siptest::FreeUdpPort()),
                "-m",
                "1",
                "-nostdin",
                "-trace_msg",
                "-message_file",
                dir.File("sipp_messages.log"),
                "-trace_err",
                "-error_file",
                dir.File("sipp_errors.log")};
    }

    // sipp waiting for our INVITE.
    void StartCallee(const std::string& scenario, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = SippArgs(scenario);
        // FAIL() only returns from this void helper. The tests wrap the call in
        // ASSERT_NO_FATAL_FAILURE so that the test stops too.
        if (args[0].empty()) FAIL() << "sipp is missing";
        // Extra options go after the defaults.
        args.insert(args.end(), extra.begin(), extra.end());
        sipp = std::make_unique<PeerProcess>(args, dir.File("sipp.out"));
        ASSERT_TRUE(sipp->Started());
        // Waits up to 5 s for sipp to bind sippPort, so the agent's INVITE is not sent before
        // anything listens.
        ASSERT_TRUE(integration::WaitUntilBound(sippPort, 5000)) << sipp->Log();
    }

    // Notifications until `kind` arrived (true) or `timeoutMs` passed.
    bool RunUntil(NotifyKind kind, int timeoutMs = 8000) {
        // Uses a steady clock, so changes to the wall clock cannot stretch or cut the wait.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            // Polls in 50 ms slices, so the deadline is checked at least that often. Every
            // notification is recorded in `seen`, including those before `kind`. The loop stops at
            // the first match and leaves any later ones in the queue for the next call.
            if (auto n = queue.WaitPop(50)) {
                seen.emplace_back(n->kind, n->value);
                if (n->kind == kind) return true;
            }
        }
        // On timeout `seen` still holds what did arrive. The failing assertions print it.
        return false;
    }
    // Returns the recorded notifications and empties `seen`, so the next comparison starts from
    // nothing.
    Pairs Take() { return std::exchange(seen, {}); }

    // sipp exits on its own after its one call. Exit status 0 means it went through its whole
    // scenario. It gets 10 s to do so.
    void ExpectSippDone() {
        ASSERT_TRUE(sipp);
        const auto status = sipp->WaitExit(10000);
        ASSERT_TRUE(status.has_value()) << "sipp did not finish";
        EXPECT_EQ(*status, 0) << sipp->Log();
    }

    std::string Messages() { return siptest::ReadFile(dir.File("sipp_messages.log")); }

    TempDir dir;
    std::uint16_t sippPort = 0;
    std::uint16_t localPort = 0;
    CNotificationQueue queue;
    calltest::FakeCallMedia media;
    SIP_Control agent;
    std::unique_ptr<PeerProcess> sipp;
    Pairs seen;
};

// The received INVITE as sipp logged it, from its start line to the empty line.
std::string FirstInvite(const std::string& messages) {
    // Returns empty when no INVITE was logged.
    const std::size_t start = messages.find("INVITE sip:");
    if (start == std::string::npos) return {};
    // The length end - start + 2 keeps the CRLF of the last header and drops the blank line.
    // Example: start 0 and "\r\n\r\n" at 100 give 102 characters, up to index 101.
    const std::size_t end = messages.find("\r\n\r\n", start);
    return messages.substr(start, end == std::string::npos ? std::string::npos : end - start + 2);
}

// The full outgoing call: ringing, answer, our hang-up, then the exact header layout of the INVITE
// that sipp received.
TEST_F(SippCalls, CalleeAnswersAndWeHangUp) {
    ASSERT_NO_FATAL_FAILURE(StartCallee("sipp_callee_answer.xml"));
    agent.SetCalleeNumber("bob");
    ASSERT_EQ(agent.StartCall(), 0);
    ASSERT_TRUE(RunUntil(NotifyKind::e_answered)) << testing::PrintToString(seen);
    EXPECT_EQ(
        Take(),
        (Pairs{{NotifyKind::e_call_started, 0}, {NotifyKind::e_ringing, 0}, {NotifyKind::e_answered, 0}}));
    // One remote media description with a non-zero port shows that the answer's SDP reached the
    // media side.
    ASSERT_EQ(media.remotes.size(), 1u);
    EXPECT_NE(media.remotes[0].at(0).port, 0);
    EXPECT_EQ(agent.EndCall(0, 1), 0);
    // Our hang-up gives e_ended and then e_line_removed. Waiting for the removal makes sure the
    // line is gone before LineCount is read.
    ASSERT_TRUE(RunUntil(NotifyKind::e_line_removed)) << testing::PrintToString(seen);
    EXPECT_EQ(Take(), (Pairs{{NotifyKind::e_ended, 0}, {NotifyKind::e_line_removed, 0}}));
    ExpectSippDone();
    EXPECT_EQ(agent.LineCount(), 0u);

    // The INVITE on the wire, line by line.
    const std::string invite = FirstInvite(Messages());
    // The header lines after the start line. Their order is checked position by position, so
    // adding, removing or reordering a header in the INVITE breaks the indices below.
    const std::vector<std::string> lines = siptest::HeaderLines(invite);
    const std::string port = std::to_string(localPort);
    EXPECT_EQ(calltest::StartLine(invite),
              "INVITE sip:bob@127.0.0.1:" + std::to_string(sippPort) + " SIP/2.0");
    // ASSERT, so the indexing below stays in range.
    ASSERT_EQ(lines.size(), 12u) << invite;
    // rfind(prefix, 0) == 0 is a prefix test. It is used wherever part of the line (tag, Call-ID,
    // branch, version, length) differs from call to call.
    EXPECT_EQ(lines[0].rfind("From: sip:alice@127.0.0.1;tag=", 0), 0u);
    EXPECT_EQ(lines[1], "To: sip:bob@127.0.0.1");
    EXPECT_EQ(lines[2], "CSeq: 1 INVITE");
    EXPECT_EQ(lines[3].rfind("Call-ID: ", 0), 0u);
    // z9hG4bK is the magic cookie that starts every RFC 3261 branch parameter.
    EXPECT_EQ(lines[4].rfind("Via: SIP/2.0/UDP 127.0.0.1:" + port + ";branch=z9hG4bK", 0), 0u);
    EXPECT_EQ(lines[5], "Contact: sip:alice@127.0.0.1:" + port);
    EXPECT_EQ(lines[6], "Max-Forwards: 70");
    EXPECT_EQ(lines[7], "Allow: REGISTER,UPDATE,INVITE,CANCEL,OPTIONS,ACK,BYE,SUBSCRIBE,NOTIFY");
    EXPECT_EQ(lines[8].rfind("User-Agent: Pexilo", 0), 0u);
    EXPECT_EQ(lines[9], "Supported: 100rel");
    EXPECT_EQ(lines[10].rfind("Content-Length: ", 0), 0u);
    EXPECT_EQ(lines[11], "Content-Type: application/sdp");
}

// One refusing sipp per status. Each refusal must end in e_call_failed carrying that status and
// leave no line behind.
TEST_F(SippCalls, CalleeRefuses) {
    struct Case {
        int status;
        const char* reason;
    };
    for (const Case& c : {Case{486, "Busy Here"}, Case{404, "Not Found"}}) {
        // Failures inside the loop are tagged with the status of the case.
        SCOPED_TRACE(c.status);
        // sipp reads status codes before it substitutes keys: the test writes its own copy.
        std::ifstream in(kPeers + "sipp_callee_reject.xml");
        // The template is read whole and its @STATUS@ and @REASON@ placeholders are filled in.
        std::string scenario((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        scenario = std::regex_replace(scenario, std::regex("@STATUS@"), std::to_string(c.status));
        scenario = std::regex_replace(scenario, std::regex("@REASON@"), c.reason);
        std::ofstream(dir.File("reject.xml")) << scenario;
        // The filled copy is passed by a path starting with '/', which SippArgs uses as it is
        // instead of looking it up in kPeers.
        ASSERT_NO_FATAL_FAILURE(StartCallee(dir.File("reject.xml")));
        agent.SetCalleeNumber("bob");
        ASSERT_EQ(agent.StartCall(), 0);
        ASSERT_TRUE(RunUntil(NotifyKind::e_line_removed)) << testing::PrintToString(seen);
        EXPECT_EQ(Take(), (Pairs{{NotifyKind::e_call_started, 0},
                                 {NotifyKind::e_call_failed, c.status},
                                 {NotifyKind::e_line_removed, 0}}));
        ExpectSippDone();
        EXPECT_EQ(agent.LineCount(), 0u);
        // sipp has already exited in ExpectSippDone. Releasing it here leaves `sipp` empty for the
        // next case, which binds the same sippPort again.
        sipp.reset();
    }
}

// The agent answers a proxy challenge with the account's credentials and sends the INVITE again.
// The expected sequence has no e_ringing.
TEST_F(SippCalls, ProxyChallengeIsAnswered) {
    ASSERT_NO_FATAL_FAILURE(StartCallee("sipp_callee_challenge.xml"));
    agent.SetCalleeNumber("bob");
    ASSERT_EQ(agent.StartCall(), 0);
    ASSERT_TRUE(RunUntil(NotifyKind::e_answered)) << testing::PrintToString(seen);
    EXPECT_EQ(Take(), (Pairs{{NotifyKind::e_call_started, 0}, {NotifyKind::e_answered, 0}}));
    agent.EndCall(0, 1);
    // Waits only for e_ended, and LineCount is still expected to reach 0.
    ASSERT_TRUE(RunUntil(NotifyKind::e_ended)) << testing::PrintToString(seen);
    ExpectSippDone();
    EXPECT_EQ(agent.LineCount(), 0u);
}

// Only sipp's exit status judges the digest here. The notification sequence is not compared.
TEST_F(SippCalls, CalleeChallengeIsAnsweredWithAVerifiedDigest) {
    ASSERT_NO_FATAL_FAILURE(StartCallee("sipp_callee_challenge_401.xml"));
    agent.SetCalleeNumber("bob");
    ASSERT_EQ(agent.StartCall(), 0);
    ASSERT_TRUE(RunUntil(NotifyKind::e_answered)) << testing::PrintToString(seen);
    agent.EndCall(0, 1);
    ASSERT_TRUE(RunUntil(NotifyKind::e_ended)) << testing::PrintToString(seen);
    ExpectSippDone();
}

TEST_F(SippCalls, CancelBeforeAnswer) {
    ASSERT_NO_FATAL_FAILURE(StartCallee("sipp_callee_cancelled.xml"));
    agent.SetCalleeNumber("bob");
    ASSERT_EQ(agent.StartCall(), 0);
    // Hanging up after ringing but before any answer must go out as a CANCEL. The INVITE then
    // fails with 487 (Request Terminated), after e_ended.
    ASSERT_TRUE(RunUntil(NotifyKind::e_ringing)) << testing::PrintToString(seen);
    agent.EndCall(0, 1);
    ASSERT_TRUE(RunUntil(NotifyKind::e_line_removed)) << testing::PrintToString(seen);
    EXPECT_EQ(Take(), (Pairs{{NotifyKind::e_call_started, 0},
                             {NotifyKind::e_ringing, 0},
                             {NotifyKind::e_ended, 0},
                             {NotifyKind::e_call_failed, 487},
                             {NotifyKind::e_line_removed, 0}}));
    ExpectSippDone();
    EXPECT_EQ(agent.LineCount(), 0u);
    const std::string messages = Messages();
    // The trace proves that a CANCEL went to sipp, not just that the line ended.
    EXPECT_NE(messages.find("CANCEL sip:bob@"), std::string::npos);
}

TEST_F(SippCalls, HoldAndResume) {
    ASSERT_NO_FATAL_FAILURE(StartCallee("sipp_callee_answer.xml"));
    agent.SetCalleeNumber("bob");
    ASSERT_EQ(agent.StartCall(), 0);
    ASSERT_TRUE(RunUntil(NotifyKind::e_answered)) << testing::PrintToString(seen);
    // The call's first notifications are discarded, so the comparison below covers only hold and
    // resume.
    Take();
    // Hold returns a positive value when it starts. Hold and resume each complete with their own
    // e_call_modify.
    ASSERT_GT(agent.Hold(true, 1), 0);
    ASSERT_TRUE(RunUntil(NotifyKind::e_call_modify)) << testing::PrintToString(seen);
    ASSERT_GT(agent.Hold(false, 1), 0);
    ASSERT_TRUE(RunUntil(NotifyKind::e_call_modify)) << testing::PrintToString(seen);
    EXPECT_EQ(Take(), (Pairs{{NotifyKind::e_call_modify, 0}, {NotifyKind::e_call_modify, 0}}));
    // One entry per offer made: the first INVITE, the hold (true) and the resume.
    EXPECT_EQ(media.offers, (std::vector<bool>{false, true, false}));
    agent.EndCall(0, 1);
    ASSERT_TRUE(RunUntil(NotifyKind::e_ended)) << testing::PrintToString(seen);
    ExpectSippDone();
    const std::string messages = Messages();
    EXPECT_NE(messages.find("a=sendonly"), std::string::npos);
    // The resume is the third INVITE of the dialog: CSeq 1 for the call, 2 for the hold, 3 for the
    // resume.
    EXPECT_NE(messages.find("CSeq: 3 INVITE"), std::string::npos);
    EXPECT_EQ(agent.LineCount(), 0u);
}

// The reverse direction: sipp calls the agent, the agent accepts, and sipp hangs up.
TEST_F(SippCalls, CallerReachesUsAndHangsUp) {
    std::vector<std::string> args = SippArgs("sipp_caller.xml");
    ASSERT_FALSE(args[0].empty()) << "sipp is missing";
    // sipp takes the remote host:port as a plain argument. It goes right after the program name
    // and names the agent's listen port.
    args.insert(args.begin() + 1, "127.0.0.1:" + std::to_string(localPort));
    sipp = std::make_unique<PeerProcess>(args, dir.File("sipp.out"));
    ASSERT_TRUE(sipp->Started());
    ASSERT_TRUE(RunUntil(NotifyKind::e_incoming)) << testing::PrintToString(seen) << sipp->Log();
    EXPECT_EQ(agent.Peer(1), "bob");
    ASSERT_EQ(agent.AcceptCall(1), 0);
    ASSERT_TRUE(RunUntil(NotifyKind::e_remote_hangup, 10000)) << testing::PrintToString(seen);
    // Collects the final e_line_removed after the remote hang-up. The result is ignored because
    // the comparison below checks for it.
    RunUntil(NotifyKind::e_line_removed, 1000);
    // e_line_removed appears twice: once after the call is set up and once after the remote
    // hang-up.
    EXPECT_EQ(Take(), (Pairs{{NotifyKind::e_incoming, 0},
                             {NotifyKind::e_answered, 0},
                             {NotifyKind::e_established, 0},
                             {NotifyKind::e_line_removed, 0},
                             {NotifyKind::e_remote_hangup, 0},
                             {NotifyKind::e_line_removed, 0}}));
    ExpectSippDone();
    EXPECT_EQ(agent.LineCount(), 0u);
}

}  // namespace
