#include "app/Clock.h"

#include <chrono>

namespace {

class RealSteadyClock : public Clock {
public:
    std::int64_t NowMs() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
};

}  // namespace

Clock& SteadyClock() {
    static RealSteadyClock clock;
    return clock;
}
