// The registration policy against a recording user agent, in simulated time.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/Clock.h"
#include "client/RegistrationKeeper.h"

namespace {

// Each register or deregister call is recorded together with whether credentials were on at that
// moment, so the tests see both the order of calls and when credentials were used; Deregister
// always returns 100 and SendKeepAlive 4.
class FakeAgent : public IRegistrationControl {
public:
    int Register() override {
        calls.push_back(useCredentials ? "register+credentials" : "register");
        return registerResult;
    }
    int Deregister() override {
        calls.push_back(useCredentials ? "deregister+credentials" : "deregister");
        return 100;
    }
    void ResetRegisterInProgress() override { calls.push_back("reset"); }
    void SetUseCredentials(bool on) override { useCredentials = on; }
    std::int32_t RegistrationExpiry() const override { return expiry; }
    void SetRegistrationExpiry(std::int32_t seconds) override {
        expiry = seconds;
        calls.push_back("expiry=" + std::to_string(seconds));
    }
    std::int32_t MinExpiry() const override { return minExpiry; }
    bool IsRegistered() const override { return registered; }
    int SendKeepAlive() override {
        calls.push_back("keep-alive");
        return 4;
    }

    // Hands back the record and empties it, so each check sees only the calls since the previous
    // one.
    std::vector<std::string> TakeCalls() { return std::exchange(calls, {}); }

    std::vector<std::string> calls;
    bool useCredentials = false;
    // With expiry and minExpiry both 360, a refresh comes 355000 ms after registering unless a
    // test changes them.
    std::int32_t expiry = 360;
    std::int32_t minExpiry = 360;
    bool registered = false;
    int registerResult = 100;
};

class RecordingObserver : public IRegistrationObserver {
public:
    void OnRegistered() override { events.push_back("registered"); }
    void OnRegisterFailed(std::int32_t status) override {
        events.push_back("failed " + std::to_string(status));
    }
    void OnRegisterNoAnswer() override { events.push_back("no answer"); }
    std::vector<std::string> events;
};

// For the failure kinds the value is the SIP status, e.g. 401 or 423.
SNotifyMsg Note(NotifyKind kind, std::int32_t value = 0) {
    SNotifyMsg m;
    m.kind = kind;
    m.value = value;
    return m;
}

using Calls = std::vector<std::string>;

class KeeperTest : public ::testing::Test {
protected:
    // The clock moves in 100 ms steps with a poll after each, so a timer fires at the first step
    // at or past its due time; targets that are multiples of 100 are hit exactly.
    void AdvanceTo(std::int64_t ms) {
        while (clock.NowMs() < ms) {
            clock.Advance(100);
            keeper.Poll();
        }
    }

    ManualClock clock;
    FakeAgent agent;
    RecordingObserver observer;
    // Declared last because members initialise in order and the keeper takes the clock, agent and
    // observer declared above it.
    CRegistrationKeeper keeper{agent, clock, &observer};
};

// The delay is the expiry less 5 s, clamped to 5000..7195000 ms: 10 s gives 5000, 0 and -1 are
// raised to 5000, 360 gives 355000, and 86400 is cut to the value for 7200.
TEST(KeeperRefresh, DelayIsClampedExpiryLessFiveSeconds) {
    const std::pair<std::int32_t, std::int64_t> cases[] = {
        {5, 5000}, {10, 5000}, {0, 5000}, {-1, 5000}, {360, 355000}, {7200, 7195000}, {86400, 7195000}};
    for (auto [expiry, delay] : cases)
        EXPECT_EQ(CRegistrationKeeper::RefreshDelayMs(expiry), delay) << expiry;
}

TEST_F(KeeperTest, StartResetsThenRegisters) {
    keeper.Start();
    // No timer is armed until a registration answer arrives.
    EXPECT_EQ(agent.TakeCalls(), (Calls{"reset", "register"}));
    EXPECT_FALSE(keeper.NextDueMs().has_value());
}

TEST_F(KeeperTest, RegisteredArmsTheRefreshWhichResetsAndRegistersAgain) {
    agent.expiry = 60;
    EXPECT_TRUE(keeper.OnNotification(Note(NotifyKind::e_registered)));
    EXPECT_EQ(observer.events, (Calls{"registered"}));
    // An expiry of 60 s less 5 s puts the refresh at 55000 ms.
    EXPECT_EQ(keeper.RefreshDueMs(), 55000);
    AdvanceTo(54900);
    EXPECT_TRUE(agent.TakeCalls().empty());
    AdvanceTo(55000);
    EXPECT_EQ(agent.TakeCalls(), (Calls{"reset", "register"}));
    // A status that is neither an auth challenge nor a brief interval is reported as no answer
    // after a refresh and disarms the timer.
    keeper.OnNotification(Note(NotifyKind::e_register_failed, 888));
    EXPECT_FALSE(keeper.RefreshArmed());
    EXPECT_EQ(observer.events.back(), "no answer");
}

TEST_F(KeeperTest, KeepAliveEveryFiftySecondsOnlyAfterStun) {
    agent.expiry = 7200;
    bool stun = false;
    keeper.SetStunSucceeded([&] { return stun; });
    keeper.OnNotification(Note(NotifyKind::e_registered));
    // Without STUN success no keep-alive goes out; afterwards the 100 s from 50000 to 150000 hold
    // two 50-second keep-alives.
    AdvanceTo(50000);
    EXPECT_TRUE(agent.TakeCalls().empty());
    stun = true;
    AdvanceTo(150000);
    EXPECT_EQ(agent.TakeCalls(), (Calls{"keep-alive", "keep-alive"}));
}

TEST_F(KeeperTest, FourCredentialRetriesThenTheFailureIsShown) {
    for (int i = 0; i < 4; ++i) {
        // Credentials are switched on only for the retried register and off again afterwards; the
        // fifth 401 is reported and the retry count goes back to zero.
        EXPECT_FALSE(keeper.OnNotification(Note(NotifyKind::e_register_failed, 401)));
        EXPECT_EQ(agent.TakeCalls(), (Calls{"register+credentials"})) << i;
        EXPECT_FALSE(agent.useCredentials);
    }
    keeper.OnNotification(Note(NotifyKind::e_register_failed, 401));
    EXPECT_TRUE(agent.TakeCalls().empty());
    EXPECT_EQ(observer.events, (Calls{"failed 401"}));
    EXPECT_EQ(keeper.AuthRetries(), 0);
}

TEST_F(KeeperTest, SuccessResetsTheRetryCount) {
    keeper.OnNotification(Note(NotifyKind::e_register_failed, 401));
    keeper.OnNotification(Note(NotifyKind::e_register_failed, 401));
    keeper.OnNotification(Note(NotifyKind::e_registered));
    EXPECT_EQ(keeper.AuthRetries(), 0);
}

TEST_F(KeeperTest, IntervalTooBriefRegistersWithTheMinimumOnce) {
    agent.minExpiry = 600;
    // A 423 raises the expiry to the agent's minimum and registers once; a second 423 at that same
    // minimum is reported instead.
    EXPECT_FALSE(keeper.OnNotification(Note(NotifyKind::e_register_failed, 423)));
    EXPECT_EQ(agent.TakeCalls(), (Calls{"expiry=600", "register"}));
    // The same minimum refused again: reported, not looped.
    keeper.OnNotification(Note(NotifyKind::e_register_failed, 423));
    EXPECT_TRUE(agent.TakeCalls().empty());
    EXPECT_EQ(observer.events, (Calls{"failed 423"}));
}

TEST_F(KeeperTest, OtherFailuresAreShownAndStopTheRefresh) {
    keeper.OnNotification(Note(NotifyKind::e_registered));
    ASSERT_TRUE(keeper.RefreshArmed());
    // This returns true, as e_registered does, where the retried 401 and 423 return false.
    EXPECT_TRUE(keeper.OnNotification(Note(NotifyKind::e_register_failed, 403)));
    EXPECT_FALSE(keeper.RefreshArmed());
    EXPECT_EQ(observer.events.back(), "failed 403");
}

TEST_F(KeeperTest, RetryThatCannotBeSentIsReported) {
    // When the retry cannot be sent, the 401 is reported at once rather than retried.
    agent.registerResult = -1;
    keeper.OnNotification(Note(NotifyKind::e_register_failed, 401));
    EXPECT_EQ(observer.events, (Calls{"failed 401"}));
}

TEST_F(KeeperTest, DeregistrationAnswers) {
    keeper.OnNotification(Note(NotifyKind::e_registered));
    keeper.OnNotification(Note(NotifyKind::e_deregistered));
    EXPECT_FALSE(keeper.RefreshArmed());
    // A 401 on deregistration is retried with credentials four times; the fifth 401, and a 500,
    // send nothing further.
    for (int i = 0; i < 4; ++i) keeper.OnNotification(Note(NotifyKind::e_deregister_failed, 401));
    EXPECT_EQ(agent.TakeCalls(), Calls(4, "deregister+credentials"));
    keeper.OnNotification(Note(NotifyKind::e_deregister_failed, 401));
    EXPECT_TRUE(agent.TakeCalls().empty());
    keeper.OnNotification(Note(NotifyKind::e_deregister_failed, 500));
    EXPECT_TRUE(agent.TakeCalls().empty());
}

TEST_F(KeeperTest, StopDeregistersOnlyWhenRegistered) {
    keeper.OnNotification(Note(NotifyKind::e_registered));
    // Stop asks the agent whether it is registered, not the notifications, so it returns 0 and
    // sends nothing while the agent says no.
    EXPECT_EQ(keeper.Stop(), 0);
    agent.registered = true;
    keeper.Stop();
    EXPECT_EQ(agent.TakeCalls(), (Calls{"deregister"}));
    EXPECT_FALSE(keeper.NextDueMs().has_value());
}

}  // namespace
