// The receive path's delay over a long call, in simulated time: packets sent every 20 ms reach
// the receiver with a chosen delay pattern, and the playout pulls a frame every 20 ms. The
// delay a listener hears must follow the jitter there is: grow when packets come late, and
// come back down when they stop doing so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "media/engine/G711.h"
#include "media/engine/ReceiveStream.h"
#include "media/engine/Rtp.h"

namespace {

using namespace voice;

// Packet k carries a level that names it (k mod 30), so the frame played names the packet heard.
constexpr int kNames = 30;
std::int16_t LevelOf(int k) { return static_cast<std::int16_t>((k % kNames - kNames / 2) * 2000); }
int NameOf(std::int16_t level) { return (static_cast<int>(std::lround(level / 2000.0)) + kNames / 2 + kNames) % kNames; }

struct SDelayTrace {
    std::vector<double> delayMs;  // per played frame, -1 where nothing identifiable was played
    SReceiveCounters counters;
    // Median delay of frames [from, to) seconds.
    double MedianMs(double from, double to) const {
        std::vector<double> v;
        for (std::size_t i = static_cast<std::size_t>(from * 50); i < std::min(delayMs.size(), static_cast<std::size_t>(to * 50)); ++i) {
            if (delayMs[i] >= 0) v.push_back(delayMs[i]);
        }
        if (v.empty()) return -1;
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    }
};

// `arrivalMs(k)`: when packet k (sent at 20 k ms) arrives, or a negative value for a loss. The
// playout pulls frame j at `pullAtMs(j)`, after taking everything that arrived before, and tells
// the stream the true times (as the engine does on a sound card); `byTicks` instead gives only
// the pull's time as every arrival's and leaves the delay to the jitter buffer's own rules.
SDelayTrace Simulate(double seconds, const std::function<double(int)>& pullAtMs, const std::function<double(int)>& arrivalMs,
                     bool byTicks = false) {
    CReceiveStream stream;
    std::multimap<double, int> due;  // arrival time -> packet
    const int frames = static_cast<int>(seconds * 50);
    int nextSent = 0;
    SDelayTrace trace;
    for (int j = 0; j < frames; ++j) {
        const double pullAt = pullAtMs(j);
        // Every packet sent by now is on its way (or lost).
        for (; 20.0 * nextSent <= pullAt; ++nextSent) {
            const double at = arrivalMs(nextSent);
            if (at >= 0) due.emplace(at, nextSent);
        }
        while (!due.empty() && due.begin()->first <= pullAt) {
            const double arrivedAt = due.begin()->first;
            const int k = due.begin()->second;
            due.erase(due.begin());
            std::int16_t pcm[kFrameSamples];
            std::fill(pcm, pcm + kFrameSamples, LevelOf(k));
            std::uint8_t payload[kFrameSamples];
            g711::EncodeUlaw(pcm, kFrameSamples, payload);
            std::vector<std::uint8_t> packet;
            WriteRtp(k == 0, 0, static_cast<std::uint16_t>(k), static_cast<std::uint32_t>(k * kFrameSamples), 1234, payload,
                     sizeof payload, packet);
            stream.OnPacket(packet.data(), packet.size(), static_cast<std::uint32_t>((byTicks ? pullAt : arrivedAt) * 8));
        }
        std::int16_t out[kFrameSamples];
        if (byTicks) {
            stream.PullFrame(out);
        } else {
            stream.PullFrame(out, static_cast<std::uint32_t>(pullAt * 8), true);
        }
        // The frame's last sample belongs to the packet heard last; its send time is 20 k ms.
        const std::int16_t level = out[kFrameSamples - 1];
        double delay = -1;
        if (std::abs(level) >= 1000 || level == 0) {
            int k = NameOf(level);
            // The packet sent most recently with that name, no later than now.
            const int now = static_cast<int>(pullAt / 20);
            int back = ((now - k) % kNames + kNames) % kNames;
            delay = 20.0 * j + 10 - 20.0 * (now - back);
        }
        trace.delayMs.push_back(delay);
    }
    trace.counters = stream.Counters();
    return trace;
}

auto SteadyPull() {
    return [](int j) { return 20.0 * j + 10; };
}

// Sending and playing at nearly the same phase: each packet lands just before or just after the
// pull that wants it. Ten minutes of that cost at most one frame more, and never grow.
TEST(JitterDelay, ArrivalsAtThePullsPhaseCostOneFrameAtMost) {
    std::mt19937 random(1);
    const auto trace = Simulate(600, SteadyPull(),
                                [&](int k) { return 20.0 * k + 10 + std::uniform_real_distribution<>(-1, 1)(random); });
    for (int s = 0; s < 600; s += 60) EXPECT_LE(trace.MedianMs(s, s + 60), 30) << s;
    EXPECT_LE(trace.counters.longestConcealedRun, 1u);
}

// Thirty seconds of 0 to 60 ms of jitter raise the delay; once the jitter is gone the delay
// comes back down within half a minute.
TEST(JitterDelay, TheDelayComesBackDownWhenTheJitterGoes) {
    std::mt19937 random(2);
    const auto trace = Simulate(150, SteadyPull(), [&](int k) {
        const double t = 20.0 * k;
        const double spread = t >= 30000 && t < 60000 ? 60 : 2;
        return t + 1 + std::uniform_real_distribution<>(0, spread)(random);
    });
    EXPECT_LE(trace.MedianMs(0, 30), 30);
    EXPECT_GE(trace.MedianMs(40, 60), 50) << "the buffer does not adapt to the jitter";
    EXPECT_LE(trace.MedianMs(90, 150), 30) << "the delay stays up after the jitter went";
}

// The thread that plays stalls for 100 ms every 5 s and then catches up with the frames it owes;
// when the same thread also sends (an echo of our own packets comes back), the catch-up finds
// its packets not yet back. Neither makes the delay creep up.
TEST(JitterDelay, StallsOfThePlayingThreadDoNotMakeTheDelayCreep) {
    std::mt19937 random(3);
    const auto stalled = [](int j) {
        const double t = 20.0 * j + 10;
        const double cycle = std::fmod(t, 5000.0);
        return cycle < 100 ? t - cycle + 100 + 0.01 * j : t;
    };
    const auto farSide = Simulate(300, stalled, [&](int k) { return 20.0 * k + 1 + std::uniform_real_distribution<>(0, 2)(random); });
    const auto echo = Simulate(300, stalled, [&](int k) { return stalled(k) + 0.005; });
    for (int s = 0; s < 300; s += 60) {
        EXPECT_LE(farSide.MedianMs(s, s + 60), 30) << s;
        EXPECT_LE(echo.MedianMs(s, s + 60), 30) << s;
    }
}

// Arrivals up to 2 ms before the pull that wants them, a few of them a hair after it: not one
// of them may be lost for want of a frame of delay (the late ones are too many to conceal and
// too few for a cost rule counting late packets to pay a frame for).
TEST(JitterDelay, ArrivalsJustAroundThePullAreNotConcealed) {
    std::mt19937 random(4);
    const auto trace = Simulate(600, SteadyPull(), [&](int k) {
        return 20.0 * k + 10 - std::uniform_real_distribution<>(-0.05, 2)(random);
    });
    EXPECT_LE(trace.counters.concealedFrames, 5u);
    EXPECT_LE(trace.counters.latePackets, 5u);
    for (int s = 0; s < 600; s += 60) EXPECT_LE(trace.MedianMs(s, s + 60), 30) << s;
}

// The far side stalls for 100 to 150 ms about every ten seconds (its packets then come in a
// burst): about one packet in a hundred is late. Over five minutes that costs concealed frames
// now and then, never a delay that climbs and stays.
TEST(JitterDelay, RareHiccupsDoNotRaiseTheDelay) {
    std::mt19937 random(5);
    std::vector<double> stalls;  // start and length of each stall, ms
    for (double t = 3000; t < 300000; t += std::uniform_real_distribution<>(7000, 13000)(random)) stalls.push_back(t);
    std::vector<double> lengths;
    for (std::size_t i = 0; i < stalls.size(); ++i) lengths.push_back(std::uniform_real_distribution<>(100, 150)(random));
    const auto trace = Simulate(300, SteadyPull(), [&](int k) {
        const double sent = 20.0 * k;
        for (std::size_t i = 0; i < stalls.size(); ++i) {
            if (sent >= stalls[i] && sent < stalls[i] + lengths[i]) return stalls[i] + lengths[i] + 0.1 * (sent - stalls[i]) / 20;
        }
        return sent + 1;
    });
    for (int s = 0; s < 300; s += 30) EXPECT_LE(trace.MedianMs(s, s + 30), 30) << s;
}

}  // namespace
