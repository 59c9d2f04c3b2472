/*
 * Supplies the two real clocks as function-local statics, built on first call and shared after
 * that; each reports whole milliseconds.
 */
#include "app/Clock.h"

#include <time.h>

#include <chrono>

namespace {

class RealSteadyClock : public Clock {
public:
    std::int64_t NowMs() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
};

class RealBootTimeClock : public Clock {
public:
    std::int64_t NowMs() const override {
        timespec now{};
        ::clock_gettime(CLOCK_BOOTTIME, &now);
        // Seconds times 1000 plus nanoseconds truncated to milliseconds: 5 s and 999,999,999 ns
        // give 5999.
        return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }
};

}  // namespace

Clock& BootTimeClock() {
    static RealBootTimeClock clock;
    return clock;
}

Clock& SteadyClock() {
    static RealSteadyClock clock;
    return clock;
}
