// Notices that the phone was away (the machine slept, or the process was stopped) without help
// from the system bus, so that it probes and registers again at once instead of waiting for a
// refresh timer that did not see the time go by.
//
// Two signs, checked each time the owner's loop wakes up:
// - slept: the boot-time clock (which runs on during sleep) moved further than the steady clock
//   (which stands still then) since the last wake-up, by more than the threshold. The refresh
//   timer runs on the steady clock, so after such a sleep it is late by the sleep's length while
//   the registrar's binding expired in real time.
// - stalled: the loop woke up later than it was armed for, by more than the threshold: the
//   process was stopped (SIGSTOP/SIGCONT, a debugger) or starved. Both clocks ran on, so the
//   overdue timers fire by themselves; the owner still treats it as a resume, because the NAT
//   mapping and the binding may have gone meanwhile.
// The owner sets the threshold to the registration's refresh period: a shorter absence is covered
// by the refresh and the keep-alive as they are.
//
// Pure logic on two injected clocks; every member runs on the owner's thread.
#pragma once

#include <cstdint>
#include <optional>

#include "app/Clock.h"

class CResumeDetector {
public:
    static constexpr std::int64_t kDefaultThresholdMs = 30000;

    enum class Cause { kSlept, kStalled };
    struct SResume {
        Cause cause = Cause::kSlept;
        std::int64_t awayMs = 0;  // the sleep's length, or how late the wake-up was
    };

    // `steady` stands still while the machine sleeps, `boot` does not (SteadyClock() and
    // BootTimeClock() outside tests).
    CResumeDetector(const Clock& steady, const Clock& boot);

    void SetThresholdMs(std::int64_t thresholdMs) { threshold_ = thresholdMs; }
    std::int64_t ThresholdMs() const { return threshold_; }

    // The loop is about to wait, with its wake-up armed for `dueMs` on the steady clock (nullopt:
    // it waits only for descriptors).
    void Armed(std::optional<std::int64_t> dueMs) { armed_ = dueMs; }
    // The loop woke up (its timer, or a descriptor): the resume it found, if any.
    std::optional<SResume> Woke();

private:
    const Clock& steady_;
    const Clock& boot_;
    std::int64_t threshold_ = kDefaultThresholdMs;
    std::int64_t lastSteady_;
    std::int64_t lastBoot_;
    std::optional<std::int64_t> armed_;
};
