// The resume detector on two manual clocks, and once on the real clocks with a process that is
// really stopped and continued.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/Clock.h"
#include "client/ResumeDetector.h"

namespace {

using Cause = CResumeDetector::Cause;

struct AwayCase {
    const char* name;
    std::int64_t armedInMs;  // -1: no wake-up armed
    std::int64_t steadyMs;   // how far the steady clock moves until the wake-up
    std::int64_t bootMs;     // how far the boot-time clock moves
    std::optional<Cause> expected;
    std::int64_t awayMs;
};

void PrintTo(const AwayCase& c, std::ostream* out) {
    *out << c.name;
}

class ResumeDetectorTable : public ::testing::TestWithParam<AwayCase> {};

TEST_P(ResumeDetectorTable, Verdict) {
    const AwayCase& c = GetParam();
    ManualClock steady(50000), boot(90000);
    CResumeDetector detector(steady, boot);
    detector.SetThresholdMs(55000);
    detector.Armed(c.armedInMs < 0 ? std::nullopt
                                   : std::optional<std::int64_t>(steady.NowMs() + c.armedInMs));
    steady.Advance(c.steadyMs);
    boot.Advance(c.bootMs);
    const auto found = detector.Woke();
    ASSERT_EQ(found.has_value(), c.expected.has_value());
    if (found) {
        EXPECT_EQ(found->cause, *c.expected);
        EXPECT_EQ(found->awayMs, c.awayMs);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResumeDetectorTable,
    ::testing::Values(AwayCase{"on_time", 50000, 50000, 50000, std::nullopt, 0},
                      AwayCase{"early_for_a_descriptor", 50000, 10, 10, std::nullopt, 0},
                      // The machine slept ten minutes: the steady clock did not see them.
                      AwayCase{"slept_long", 50000, 50000, 650000, Cause::kSlept, 600000},
                      AwayCase{"slept_without_a_timer", -1, 1000, 601000, Cause::kSlept, 600000},
                      AwayCase{"slept_below_the_threshold", 50000, 50000, 100000, std::nullopt, 0},
                      // Stopped for two minutes: both clocks ran, the wake-up came late.
                      AwayCase{"stopped_long", 50000, 170000, 170000, Cause::kStalled, 120000},
                      AwayCase{"late_below_the_threshold", 50000, 100000, 100000, std::nullopt, 0},
                      AwayCase{"late_without_a_timer", -1, 300000, 300000, std::nullopt, 0}),
    [](const ::testing::TestParamInfo<AwayCase>& info) { return std::string(info.param.name); });

TEST(ResumeDetector, SleepsAddUpUntilRegisteredAgain) {
    ManualClock steady, boot;
    CResumeDetector detector(steady, boot);
    ASSERT_EQ(detector.ThresholdMs(), 5000);
    // Three short sleeps of 2 s: together they outlast the refresh margin.
    for (int i = 0; i < 2; ++i) {
        steady.Advance(1000);
        boot.Advance(3000);
        EXPECT_FALSE(detector.Woke().has_value()) << i;
    }
    steady.Advance(1000);
    boot.Advance(3000);
    auto found = detector.Woke();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->cause, Cause::kSlept);
    EXPECT_EQ(found->awayMs, 6000);
    // Reported once; the count starts again, and again at each registration.
    boot.Advance(4000);
    EXPECT_FALSE(detector.Woke().has_value());
    detector.Rebase();
    boot.Advance(4000);
    EXPECT_FALSE(detector.Woke().has_value());
}

TEST(ResumeDetector, AnArmedTimeCountsForOneWait) {
    ManualClock steady, boot;
    CResumeDetector detector(steady, boot);
    detector.Armed(steady.NowMs() + 1000);
    EXPECT_FALSE(detector.Woke().has_value());
    steady.Advance(120000);
    boot.Advance(120000);
    EXPECT_FALSE(detector.Woke().has_value());
}

// A child process runs the detector on the real clocks around a 300 ms wait and is stopped for
// 1.5 s in the middle of it: its wake-up comes more than a second late.
TEST(ResumeDetector, NoticesARealStopAndContinue) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CResumeDetector detector(SteadyClock(), BootTimeClock());
        detector.SetThresholdMs(500);
        detector.Armed(SteadyClock().NowMs() + 300);
        ::poll(nullptr, 0, 300);
        const auto found = detector.Woke();
        ::_exit(found && found->cause == CResumeDetector::Cause::kStalled && found->awayMs >= 1000 ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(::kill(child, SIGSTOP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(::kill(child, SIGCONT), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the stop went unnoticed";
}

TEST(ResumeDetector, RealClocksAgreeWhileAwake) {
    CResumeDetector detector(SteadyClock(), BootTimeClock());
    detector.SetThresholdMs(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(detector.Woke().has_value());
}

}  // namespace
