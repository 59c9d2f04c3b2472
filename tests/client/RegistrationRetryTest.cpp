// The retry policy after a lost registration, in simulated time with a fixed random source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Clock.h"
#include "client/RegistrationRetry.h"
#include "sip/Notification.h"

namespace {

constexpr std::int32_t kBusy = 503;

class RegistrationRetryTest : public ::testing::Test {
protected:
    // The random source returns the member random, so each test fixes the jitter exactly; a is the
    // first server and b the second.
    RegistrationRetryTest() : retry(clock, [this] { return random; }) {
        retry.SetServers("a.example:5060", "b.example:5060");
    }

    // Moves the clock to the scheduled attempt and makes it; the attempt's server.
    std::string RunDue() {
        const std::optional<std::int64_t> due = retry.NextDueMs();
        EXPECT_TRUE(due.has_value());
        if (!due) return {};
        // Polling one millisecond before the due time must yield nothing, and the attempt must
        // come at the due time itself.
        clock.Set(*due - 1);
        EXPECT_FALSE(retry.Poll().has_value()) << "an attempt before its time";
        clock.Set(*due);
        const auto attempt = retry.Poll();
        EXPECT_TRUE(attempt.has_value());
        return attempt ? attempt->server : std::string();
    }

    ManualClock clock{1000};
    double random = 0.0;
    CRegistrationRetry retry;
};

TEST_F(RegistrationRetryTest, BacksOffToThirtySecondsAlternatingTheServers) {
    struct Step {
        std::int64_t delayMs;
        const char* server;
    };
    // With random at 0 there is no jitter: delays double from 2000 ms up to 30000 ms while the
    // server alternates a, b, a.
    const std::vector<Step> expected = {
        {2000, "a.example:5060"},  {4000, "b.example:5060"},  {8000, "a.example:5060"},
        {16000, "b.example:5060"}, {30000, "a.example:5060"}, {30000, "b.example:5060"},
        {30000, "a.example:5060"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto plan = retry.OnLost(kNoAnswer);
        ASSERT_TRUE(plan.has_value()) << i;
        EXPECT_EQ(plan->delayMs, expected[i].delayMs) << i;
        EXPECT_EQ(plan->server, expected[i].server) << i;
        EXPECT_EQ(plan->attempt, static_cast<int>(i) + 1);
        EXPECT_EQ(retry.NextDueMs(), clock.NowMs() + expected[i].delayMs);
        EXPECT_EQ(RunDue(), expected[i].server) << i;
        // While the attempt is out nothing else is due.
        EXPECT_TRUE(retry.Attempting());
        EXPECT_FALSE(retry.NextDueMs().has_value());
        // While an attempt is out, Poll stays empty even 100 s later; only the next OnLost
        // schedules another attempt.
        clock.Advance(100000);
        EXPECT_FALSE(retry.Poll().has_value());
    }
}

TEST_F(RegistrationRetryTest, SuccessStartsOverOnTheServerThatAnswered) {
    retry.OnLost(kNoAnswer);
    RunDue();  // a
    // 408 counts as lost, just as no answer does.
    retry.OnLost(408);
    EXPECT_EQ(RunDue(), "b.example:5060");
    retry.OnRegistered();
    EXPECT_FALSE(retry.NextDueMs().has_value());
    EXPECT_EQ(retry.Attempts(), 0);
    // After success the attempt count is zero and the server that answered, b, stays current, so
    // the next loss starts again at 2000 ms on b.
    EXPECT_EQ(retry.CurrentServer(), "b.example:5060");

    const auto plan = retry.OnLost(500);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->delayMs, 2000);
    EXPECT_EQ(plan->server, "b.example:5060");
    EXPECT_EQ(plan->attempt, 1);
}

TEST_F(RegistrationRetryTest, JitterOnlyShortensAWaitByAFifthAtMost) {
    random = 0.999999;
    const auto first = retry.OnLost(kNoAnswer);
    ASSERT_TRUE(first.has_value());
    // The wait is scaled by 1 - 0.2 × random: 2000 × (1 - 0.2 × 0.999999) is just above 1600, and
    // with 0.5 the second wait of 4000 becomes 3600.
    EXPECT_GT(first->delayMs, 1600);
    EXPECT_LE(first->delayMs, 2000);
    random = 0.5;
    RunDue();
    const auto second = retry.OnLost(kNoAnswer);
    EXPECT_EQ(second->delayMs, 3600);
}

TEST_F(RegistrationRetryTest, RetryAfterKeepsThatServerWaitingWhileTheOtherIsTried) {
    // The server in use answers 503 for two minutes: the other one is asked meanwhile.
    auto plan = retry.OnLost(kBusy, 120);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->server, "b.example:5060");
    EXPECT_EQ(plan->delayMs, 2000);
    const std::int64_t blockedUntil = clock.NowMs() + 120000;
    RunDue();
    plan = retry.OnLost(kNoAnswer);
    EXPECT_EQ(plan->server, "b.example:5060");  // a's turn, but a is still waiting
    EXPECT_EQ(plan->delayMs, 4000);
    RunDue();
    // Once a's time has passed it takes its turn again.
    clock.Set(blockedUntil - 5000);
    plan = retry.OnLost(kNoAnswer);
    EXPECT_EQ(plan->server, "a.example:5060");
    EXPECT_GE(clock.NowMs() + plan->delayMs, blockedUntil);
}

TEST_F(RegistrationRetryTest, BothServersWaitingTheOneFreeFirstIsAskedAtItsTime) {
    retry.OnLost(kBusy, 120);  // a: two minutes
    EXPECT_EQ(RunDue(), "b.example:5060");
    // a is held until 120 s after its refusal and b for 60 s; b comes free first, so b is asked
    // once its 60000 ms have passed.
    const auto plan = retry.OnLost(kBusy, 60);  // b: one minute
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->server, "b.example:5060");
    EXPECT_EQ(plan->delayMs, 60000);
}

TEST_F(RegistrationRetryTest, RetryAfterOfTheOnlyServerIsHonouredAndCapped) {
    retry.SetServers("a.example:5060", "");
    auto plan = retry.OnLost(kBusy, 90);
    EXPECT_EQ(plan->server, "a.example:5060");
    EXPECT_EQ(plan->delayMs, 90000);
    RunDue();
    // The hold is capped at kMaxRetryAfterMs however long the server asks for.
    plan = retry.OnLost(kBusy, 86400);  // a day: the phone asks again after five minutes
    EXPECT_EQ(plan->delayMs, CRegistrationRetry::kMaxRetryAfterMs);
    RunDue();
    plan = retry.OnLost(kNoAnswer);
    // Attempts held by Retry-After still count towards the backoff, so this third attempt waits
    // 8000 ms.
    EXPECT_EQ(plan->delayMs, 8000);
    EXPECT_EQ(plan->server, "a.example:5060");
}

TEST_F(RegistrationRetryTest, RefusalsOfTheAccountEndTheRetries) {
    retry.OnLost(kNoAnswer);
    RunDue();
    // 403 refuses the account, so no retry is planned and nothing stays pending.
    EXPECT_FALSE(retry.OnLost(403).has_value());
    EXPECT_FALSE(retry.NextDueMs().has_value());
    EXPECT_FALSE(retry.Attempting());

    retry.OnLost(kNoAnswer);
    // Stop cancels the retry scheduled by the line before it.
    retry.Stop();
    EXPECT_FALSE(retry.NextDueMs().has_value());
    clock.Advance(60000);
    EXPECT_FALSE(retry.Poll().has_value());
}

TEST(RegistrationRetryStatus, WhatCountsAsLost) {
    // No answer, 408 and every 5xx from 500 to 599 are retried; 0, 2xx, the 4xx refusals including
    // 423, and 6xx are not.
    for (std::int32_t status : {kNoAnswer, 408, 500, 502, 503, 504, 599}) {
        EXPECT_TRUE(CRegistrationRetry::Retryable(status)) << status;
    }
    for (std::int32_t status : {0, 200, 401, 403, 404, 423, 480, 486, 600, 603}) {
        EXPECT_FALSE(CRegistrationRetry::Retryable(status)) << status;
    }
}

}  // namespace
