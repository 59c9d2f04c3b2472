// Notices that the phone was away (the machine slept, or the process was stopped) without help
// from the system bus, so that it probes and registers again at once instead of waiting for a
// refresh timer that did not see the time go by.
//
// Two signs, checked each time the owner's loop wakes up:
// - slept: the boot-time clock (which runs on during sleep) moved further than the steady clock
//   (which stands still then). The registration keeper's refresh runs on the steady clock and so
//   comes late by every sleep since the last registration, while the registrar lets the binding
//   expire in real time. The sleeps are therefore added up from the last registration (the owner
//   calls Rebase() then) and reported once they pass the threshold. The keeper refreshes 5 s
//   before expiry; a sum of sleeps above that margin lets the binding lapse before the refresh, so
//   the margin is the default threshold.
// - stalled: the loop woke up later than it was armed for, by more than the threshold: the
//   process was stopped (SIGSTOP/SIGCONT, a debugger) or starved. Both clocks ran on, so the
//   overdue timers fire by themselves; the owner still treats it as a resume, because the NAT
//   mapping and the server's view of the phone may have gone meanwhile.
// After a report the count starts again.
//
// Pure logic on two injected clocks; every member runs on the owner's thread.
#pragma once

#include <cstdint>
#include <optional>

#include "app/Clock.h"

class CResumeDetector {
public:
    // The registration keeper's margin between its refresh and the binding's expiry.
    static constexpr std::int64_t kDefaultThresholdMs = 5000;

    enum class Cause { kSlept, kStalled };
    struct SResume {
        Cause cause = Cause::kSlept;
        std::int64_t awayMs = 0;  // the sleeps' length, or how late the wake-up was
    };

    // `steady` stands still while the machine sleeps, `boot` does not (SteadyClock() and
    // BootTimeClock() outside tests).
    CResumeDetector(const Clock& steady, const Clock& boot);

    void SetThresholdMs(std::int64_t thresholdMs) { threshold_ = thresholdMs; }
    std::int64_t ThresholdMs() const { return threshold_; }

    // Registered (or registered again): sleeps count from now.
    void Rebase();
    // The loop is about to wait, with its wake-up armed for `dueMs` on the steady clock (nullopt:
    // it waits only for descriptors).
    void Armed(std::optional<std::int64_t> dueMs) { armed_ = dueMs; }
    // The loop woke up (its timer, or a descriptor): the resume it found, if any.
    std::optional<SResume> Woke();

private:
    const Clock& steady_;
    const Clock& boot_;
    std::int64_t threshold_ = kDefaultThresholdMs;
    std::int64_t baseSteady_ = 0;
    std::int64_t baseBoot_ = 0;
    std::optional<std::int64_t> armed_;
};
