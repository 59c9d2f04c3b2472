// A steady millisecond clock behind an interface, so that timers of the SIP layer and of the
// registration keeper run in simulated time under test.
#pragma once

#include <atomic>
#include <cstdint>

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds on a steady time line with an arbitrary origin.
    virtual std::int64_t NowMs() const = 0;
};

// The real steady clock (CLOCK_MONOTONIC: it stands still while the machine sleeps).
Clock& SteadyClock();
// The clock that goes on while the machine sleeps (CLOCK_BOOTTIME); its distance from the steady
// clock grows by each sleep's length.
Clock& BootTimeClock();

// A clock that moves only when told to.
class ManualClock : public Clock {
public:
    explicit ManualClock(std::int64_t start = 0) : now_(start) {}
    std::int64_t NowMs() const override { return now_.load(); }
    void Advance(std::int64_t ms) { now_ += ms; }
    void Set(std::int64_t ms) { now_ = ms; }

private:
    std::atomic<std::int64_t> now_;
};
