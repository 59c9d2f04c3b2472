// CRetransTimer: the timer thread of the retransmission list.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "app/Clock.h"
#include "sip/RetransManager.h"

// Drives CRetransManager::Tick from a clock: one Tick(100) for every 100 ms of the clock that
// passed, so a late wake-up catches up instead of stretching the schedule. The thread waits for
// the first due step (StepsUntilDue) and, with nothing stored, for the next Add; the steps of an
// idle spell are skipped, so an entry added after one starts its schedule on a fresh step.
class CRetransTimer {
public:
    CRetransTimer(CRetransManager& manager, IRetransHost& host, const Clock& clock = SteadyClock());
    ~CRetransTimer();
    CRetransTimer(const CRetransTimer&) = delete;
    CRetransTimer& operator=(const CRetransTimer&) = delete;

    // Runs the ticks due at the clock's current time; the number run. Tests call this after
    // moving a ManualClock; the thread calls it when the first entry is due.
    int Poll();
    // Restarts the tick schedule at the clock's current time.
    void ResetSchedule();

    // The timer thread, for the program. False when it could not be started.
    bool Start();
    // Stops the thread; waits for it at most `boundMs` and reports false when it did not end in
    // time (it is then joined by the destructor).
    bool Stop(int boundMs = 2000);
    bool Running() const;

private:
    void Run();

    CRetransManager& manager_;
    IRetransHost& host_;
    const Clock& clock_;
    std::mutex scheduleLock_;
    std::int64_t lastTick_ = 0;

    mutable std::mutex threadLock_;
    std::condition_variable wake_;
    std::condition_variable ended_;
    bool stop_ = false;
    bool added_ = false;
    bool running_ = false;
    std::thread thread_;
};
