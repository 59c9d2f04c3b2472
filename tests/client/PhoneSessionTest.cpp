// The phone session and its login as their owners use them, in simulated time: a scripted SIP
// server and portal on loopback (support/ScriptedService.h), a STUN server of the test's own, and
// an owner loop of the test's own that runs what the session posts and its wake-up.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <variant>

#include "client/LoginSequence.h"
#include "client/PhoneSession.h"
#include "media/FakeStunServer.h"
#include "media/NatProbe.h"
#include "sip/CallTestSupport.h"
#include "support/ScriptedService.h"

namespace {

// The owner's side: tasks posted from any thread, run when the test pumps; the events seen.
class Owner {
public:
    PhoneSession::Post Post() {
        return [this](PhoneSession::Task task) {
            std::lock_guard guard(lock_);
            tasks_.push_back(std::move(task));
        };
    }
    void Pump() {
        while (true) {
            PhoneSession::Task task;
            {
                std::lock_guard guard(lock_);
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }
    std::vector<PhoneEvent> events;

private:
    std::mutex lock_;
    std::deque<PhoneSession::Task> tasks_;
};

class NoQuestions : public ILoginQuestions {
public:
    bool AskUpdate(bool, const std::string&, const PhoneText&) override { return false; }
};

class PhoneSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.sip.Ok());
        service.pump = [this] { owner.Pump(); };
        session.SetEventSink([this](const PhoneEvent& e) { owner.events.push_back(e); });
        session.SetWakeUp([this](std::optional<std::int64_t> due) { wakeUp = due; });
        session.SetPortal(service.portal);
    }
    void Open() {
        PhoneMedia media;
        media.nullAudio = true;
        std::string error;
        ASSERT_TRUE(session.Open(media, &error)) << error;
    }
    // Runs the owner's loop until `done` holds (real time, at most `ms`).
    template <typename F>
    bool PumpUntil(F done, int ms = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            owner.Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Moves the clock on and runs the wake-up when it has come.
    void Advance(std::int64_t ms) {
        clock.Advance(ms);
        if (wakeUp && clock.NowMs() >= *wakeUp) session.RunDueTimers();
    }
    // Whether the session reported the call's end (our hang-up answered, or the far end's).
    bool HungUp() {
        for (const PhoneEvent& e : owner.events) {
            const auto* call = std::get_if<event::Call>(&e);
            if (call && call->kind == event::CallKind::kHangup) return true;
        }
        return false;
    }
    template <class E>
    std::vector<E> Events() {
        std::vector<E> out;
        for (const PhoneEvent& e : owner.events) {
            if (const auto* x = std::get_if<E>(&e)) out.push_back(*x);
        }
        return out;
    }
    // Registered directly with the scripted server.
    void Register() {
        session.Connect("alice");
        const std::string request = service.NextRequest("REGISTER");
        ASSERT_NE(request, "<nothing>");
        ASSERT_TRUE(service.AcceptRegister(request));
        ASSERT_TRUE(PumpUntil([&] { return !Events<event::Registered>().empty(); }));
    }
    // A call to 5550 answered with SDP and acknowledged; returns the INVITE.
    std::string Talking() {
        EXPECT_EQ(session.Dial("5550"), 0);
        const std::string invite = service.NextRequest("INVITE");
        service.ToPhone(calltest::Answer(invite, 200, "OK", {}, true));
        EXPECT_EQ(service.NextRequest("ACK").substr(0, 4), "ACK ");
        EXPECT_TRUE(PumpUntil([&] { return session.InConversation(); }));
        return invite;
    }

    ScriptedService service;
    Owner owner;
    ManualClock clock{1000};
    std::optional<std::int64_t> wakeUp;
    PhoneSession session{service.settings, owner.Post(), clock};
    NoQuestions questions;
};

// Exactly 11 characters log in by phone; 10 and 12 by account, and the account is the SIP user.
TEST_F(PhoneSessionTest, TenAndTwelveCharacterAccountsLogInByAccountElevenByPhone) {
    service.AnswerLogins();
    service.settings.localSipPort = siptest::FreeUdpPort();
    Open();
    session.EnableLogin(questions);
    const struct {
        const char* account;
        const char* request;  // the portal request's operation
    } cases[] = {
        {"1380013800", "&c=7&z=1"},
        {"138001380001", "&c=7&z=1"},
        {"13800138000", "&c=15&z=1"},
    };
    std::size_t asked = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(session.StartLogin(c.account, "secret")) << c.account;
        const std::string request = service.NextRequest("REGISTER", 10000);
        ASSERT_NE(request, "<nothing>") << c.account;
        // The account (the phone, when the portal names no user for it) registers.
        EXPECT_NE(request.find(std::string("sip:") + c.account + "@"), std::string::npos) << request;
        const std::vector<std::string> requests = service.PortalRequests();
        ASSERT_GT(requests.size(), asked);
        EXPECT_NE(requests[asked].find(c.request), std::string::npos) << c.account << ": " << requests[asked];
        asked = requests.size();
        ASSERT_TRUE(service.AcceptRegister(request));
        ASSERT_TRUE(PumpUntil([&] { return session.IsRegistered() && !session.LoginBusy(); })) << c.account;
        if (&c != &cases[2]) {
            // The next login deregisters first.
            session.Unregister();
            const std::string bye = service.NextRequest("REGISTER");
            ASSERT_TRUE(service.AcceptRegister(bye));
            ASSERT_TRUE(PumpUntil([&] { return !session.IsRegistered(); }));
        }
    }
}

// A refused password ends the login with its result as a value; the other portal is not asked.
TEST_F(PhoneSessionTest, AWrongPasswordIsTheLoginResultAndTheOtherPortalIsNotAsked) {
    service.SetPortalAnswer([](const std::string&) {
        return std::string("=-=-=-=-=-1~^~^") +
               "\xE8\xB4\xA6\xE5\x8F\xB7\xE6\x88\x96\xE5\xAF\x86\xE7\xA0\x81\xE9\x94\x99"
               "\xE8\xAF\xAF";  // 账号或密码错误
    });
    Open();
    session.EnableLogin(questions);
    ASSERT_TRUE(session.StartLogin("alice", "wrong"));
    ASSERT_TRUE(PumpUntil([&] { return !Events<event::LoginFailed>().empty(); }));
    const event::LoginFailed failed = Events<event::LoginFailed>().front();
    EXPECT_EQ(failed.result, LoginResult::kWrongPassword);
    EXPECT_EQ(LoginFailedText(failed).Chinese(), "登录失败，请检查账号和密码是否正确。");
    EXPECT_EQ(service.PortalRequests().size(), 1u);
    EXPECT_FALSE(session.LoginBusy());
    EXPECT_FALSE(service.sip.Receive(200).has_value());  // nothing registers
}

// With STUN on, the network check probes the SIP port through the STUN server at the first login
// only; a second login in the same run goes straight to the registration.
TEST_F(PhoneSessionTest, ASecondLoginInTheRunSkipsTheNetworkCheck) {
    std::atomic<int> requests{0};
    FakeStunServer stun(
        [&](const stun::SMessage& request, bool, stun::SAddress4 from) -> FakeStunServer::Datagrams {
            ++requests;
            return {FakeStunServer::Answer(request, from)};
        });
    ProbeTiming() = SNatTestTiming{20, 0, 2};
    service.settings.stunOption = true;
    service.settings.fixedStunServer = "127.0.0.1:" + std::to_string(stun.port());
    service.AnswerLogins();
    Open();
    session.EnableLogin(questions);
    ASSERT_TRUE(session.StartLogin("alice", "secret"));
    std::string request = service.NextRequest("REGISTER", 10000);
    ASSERT_TRUE(service.AcceptRegister(request));
    ASSERT_TRUE(PumpUntil([&] { return session.IsRegistered() && !session.LoginBusy(); }));
    const int afterFirst = requests;
    EXPECT_GT(afterFirst, 0);  // the SIP port and the audio port were probed

    // The second login deregisters, then registers again without a probe.
    ASSERT_TRUE(session.StartLogin("alice", "secret"));
    request = service.NextRequest("REGISTER", 10000);
    ASSERT_NE(siptest::HeaderLine(request, "Expires").find(": 0"), std::string::npos) << request;
    ASSERT_TRUE(service.AcceptRegister(request));
    request = service.NextRequest("REGISTER", 10000);
    ASSERT_NE(request, "<nothing>");
    ASSERT_TRUE(service.AcceptRegister(request));
    ASSERT_TRUE(PumpUntil([&] { return session.IsRegistered() && !session.LoginBusy(); }));
    EXPECT_EQ(requests, afterFirst);
    ProbeTiming() = SNatTestTiming{};
}

// With STUN on, a call dialled while the fresh audio port is still being probed waits for the
// probe and then goes out with the port's mapping in its offer.
TEST_F(PhoneSessionTest, ACallDialledDuringTheAudioProbeGoesOutWhenItIsDone) {
    std::mutex gate;
    std::condition_variable opened;
    bool held = false;
    std::atomic<int> probes{0};
    FakeStunServer stun([&](const stun::SMessage& request, bool,
                            stun::SAddress4 from) -> FakeStunServer::Datagrams {
        std::unique_lock guard(gate);
        opened.wait(guard, [&] { return !held; });
        ++probes;
        return {FakeStunServer::Answer(request, {static_cast<std::uint16_t>(from.port + 1), from.address})};
    });
    service.settings.stunOption = true;
    service.settings.fixedStunServer = "127.0.0.1:" + std::to_string(stun.port());
    service.settings.userName = "alice";
    Open();
    Register();
    // A call, ended: the next call's audio port is probed after it. Hold that probe's answer.
    {
        std::lock_guard guard(gate);
        held = true;
    }
    const std::string first = Talking();
    ASSERT_EQ(session.HangUp(), 0);
    const std::string bye = service.NextRequest("BYE");
    service.ToPhone(calltest::Answer(bye, 200, "OK"));
    ASSERT_TRUE(PumpUntil([&] { return HungUp() && !session.InCall(); }));

    ASSERT_EQ(session.Dial("5551"), 0);  // accepted, waiting for the port
    EXPECT_FALSE(service.sip.Receive(300).has_value());
    {
        std::lock_guard guard(gate);
        held = false;
    }
    opened.notify_all();
    const std::string invite = service.NextRequest("INVITE", 5000);
    ASSERT_EQ(calltest::StartLine(invite).substr(0, 16), "INVITE sip:5551@");
    const auto nat = Events<event::Nat>();
    ASSERT_FALSE(nat.empty());
    EXPECT_EQ(nat.back().probe, "audio");
    ASSERT_FALSE(nat.back().address.empty());
    // The offer announces the mapped audio port the probe learned.
    const std::string mappedPort = nat.back().address.substr(nat.back().address.find(':') + 1);
    EXPECT_NE(invite.find("m=audio " + mappedPort + " "), std::string::npos) << invite;
}

// The call's final figures are reported once, whoever ends the call.
TEST_F(PhoneSessionTest, TheFinalQualityReportComesOncePerCall) {
    service.settings.userName = "alice";
    Open();
    Register();
    Talking();
    // The voice starts once the NAT pinhole burst is out (a silent far end here): figures exist
    // from then on.
    ASSERT_TRUE(PumpUntil([&] { return session.ReportQuality(); }, 10000));
    ASSERT_EQ(session.HangUp(), 0);
    const std::string bye = service.NextRequest("BYE");
    service.ToPhone(calltest::Answer(bye, 200, "OK"));
    ASSERT_TRUE(PumpUntil([&] { return HungUp(); }));
    int finals = 0;
    for (const event::Quality& q : Events<event::Quality>()) finals += q.figures.final ? 1 : 0;
    EXPECT_EQ(finals, 1);

    // The far end hangs up the next one.
    ASSERT_TRUE(PumpUntil([&] { return session.LineCount() == 0; }));
    owner.Pump();
    owner.events.clear();
    const std::string invite = Talking();
    ASSERT_TRUE(PumpUntil([&] { return session.ReportQuality(); }, 10000));
    service.ToPhone(calltest::FarRequest("BYE", siptest::HeaderLine(invite, "Call-ID").substr(9), 2,
                                         calltest::TagOf(siptest::HeaderLine(invite, "From"))));
    ASSERT_TRUE(PumpUntil([&] { return HungUp(); }));
    finals = 0;
    for (const event::Quality& q : Events<event::Quality>()) finals += q.figures.final ? 1 : 0;
    EXPECT_EQ(finals, 1);
}

// Shutdown waits for the answers to its de-REGISTER, and gives up after kShutdownWaitMs.
TEST_F(PhoneSessionTest, ShutdownEndsOnItsTimeOutWhenTheServerStaysSilent) {
    service.settings.userName = "alice";
    Open();
    Register();
    bool done = false;
    session.Shutdown([&] { done = true; });
    const std::string request = service.NextRequest("REGISTER");
    ASSERT_NE(siptest::HeaderLine(request, "Expires").find(": 0"), std::string::npos) << request;
    owner.Pump();
    Advance(PhoneSession::kShutdownWaitMs - 1);
    owner.Pump();
    EXPECT_FALSE(done);
    ASSERT_TRUE(wakeUp.has_value());
    Advance(1);
    EXPECT_TRUE(done);
}

}  // namespace

namespace {

// After its wake-up came, the owner always hears the next due time, also when there is none: a
// poll loop that kept the passed one would wake at once, again and again.
TEST_F(PhoneSessionTest, AfterTheWakeUpTheOwnerHearsTheNextDueTimeEvenWhenThereIsNone) {
    Open();
    wakeUp = clock.NowMs() - 1;  // the owner's copy of a due time that has come
    session.RunDueTimers();
    EXPECT_FALSE(wakeUp.has_value());

    service.settings.userName = "alice";
    Register();
    ASSERT_TRUE(wakeUp.has_value());  // the registration's refresh and keep-alive
    const std::int64_t due = *wakeUp;
    Advance(due - clock.NowMs());
    ASSERT_TRUE(wakeUp.has_value());
    EXPECT_GT(*wakeUp, due);
}

}  // namespace
