// One-way voice delay over a long call, at real time.
//
// Two engines in this process call each other on loopback, each on its own device thread at
// the wall clock's pace (as sound cards would drive them). Side a's microphone is a train of
// short clicks, two a second, at changing places within a frame; each click is found again in
// side b's playout by cross-correlation, and its delay is the time between the two on one time
// line. Optionally a relay on a's way to b adds random delay (uniform 0 to J ms) and loses a
// share of the packets.
//
// Prints the median and 95th percentile of the delay in each window of the call (so a delay
// that creeps up shows as a trend), the whole call's figures, and what concealment did:
//
//   voice_delay_bench [--codec PCMU|PCMA|G729] [--seconds 600] [--window 30] [--jitter-ms 30]
//                     [--loss-pct 5] [--echo-control] [--keep-output b.wav]
//
// The delay is counted from when a frame's first sample was handed to a's engine to when b's
// engine handed it out for playout, on the two devices' nominal clocks. It therefore includes
// where b's frame ticks fall between a's (phase_ms, 0 to 20 ms: set by when the two devices
// started), the network path and the jitter buffer; a sound card would add its own capture and
// playout buffers on top. One engine whose own packets come back (an RTP echo) shows the same
// figure plus a full frame, since its frames tick in one phase.
//
// The last line ("RESULT ...") is what bench/run_benchmarks reads.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "bench/BenchCall.h"

using namespace bench;

namespace {

// A 60 ms rising chirp: its correlation has one sharp peak, and it is long and voice-like
// enough for G.729 to carry its shape.
constexpr int kClickSamples = 480;
constexpr std::size_t kClickSpacing = kSampleRate / 2;

std::vector<double> ClickShape() {
    std::vector<double> shape(kClickSamples);
    double phase = 0;
    for (int i = 0; i < kClickSamples; ++i) {
        const double frequency = 300 + 900.0 * i / kClickSamples;
        phase += 2 * std::numbers::pi * frequency / kSampleRate;
        const double edge = std::min(1.0, std::min(i, kClickSamples - 1 - i) / 40.0);  // 5 ms ramps
        shape[static_cast<std::size_t>(i)] = edge * std::sin(phase);
    }
    return shape;
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const double at = fraction * static_cast<double>(values.size() - 1);
    const auto low = static_cast<std::size_t>(at);
    const std::size_t high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}

struct SOptions {
    SCallOptions call;
    double seconds = 600;
    double window = 30;
    std::string keep;  // write b's playout here
};

bool Parse(int argc, char** argv, SOptions& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--codec") {
            o.call.codec = value();
        } else if (arg == "--seconds") {
            o.seconds = std::atof(value());
        } else if (arg == "--window") {
            o.window = std::atof(value());
        } else if (arg == "--jitter-ms") {
            o.call.jitterMs = std::atoi(value());
        } else if (arg == "--loss-pct") {
            o.call.lossFraction = std::atof(value()) / 100;
            if (o.call.jitterMs < 0) o.call.jitterMs = 0;
        } else if (arg == "--keep-output") {
            o.keep = value();
        } else if (arg == "--echo-control") {
            o.call.echoControl = true;
        } else {
            std::fprintf(stderr, "unknown option %s\n", arg.c_str());
            return false;
        }
    }
    return o.seconds >= 5 && o.window >= 1 && CodecNamed(o.call.codec).name == o.call.codec;
}

}  // namespace

int main(int argc, char** argv) {
    SOptions options;
    if (!Parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: voice_delay_bench [--codec PCMU|PCMA|G729] [--seconds N] [--window N] [--jitter-ms J] "
                     "[--loss-pct L] [--echo-control]\n");
        return 2;
    }
    const auto shape = ClickShape();
    const std::size_t total = static_cast<std::size_t>(options.seconds * kSampleRate);
    std::vector<std::int16_t> clicks(total + kSampleRate, 0);  // a second of quiet to let the last one through
    std::vector<std::size_t> sent;
    for (std::size_t k = 0;; ++k) {
        const std::size_t at = kSampleRate + k * kClickSpacing + (k * 37) % kFrameSamples;
        if (at + kClickSamples >= total) break;
        sent.push_back(at);
        for (int i = 0; i < kClickSamples; ++i) clicks[at + i] = static_cast<std::int16_t>(12000 * shape[static_cast<std::size_t>(i)]);
    }
    // The far side talks back, so both directions carry speech as in a call.
    CRealTimeCall call(clicks, SpeechLike(static_cast<double>(clicks.size()) / kSampleRate, 2), options.call);
    call.Run();

    const auto& out = call.BDevice().Output();
    std::string error;
    if (!options.keep.empty()) WriteWavFile(options.keep, out, error);
    const double startGap = std::chrono::duration<double>(call.ADevice().Started() - call.BDevice().Started()).count();
    std::vector<double> delays(sent.size(), -1);
    for (std::size_t k = 0; k < sent.size(); ++k) {
        // Where the click would sit in b's playout with no delay at all.
        const double zero = static_cast<double>(sent[k]) + startGap * kSampleRate;
        const auto from = static_cast<std::ptrdiff_t>(std::floor(zero));
        const double norm2 = std::inner_product(shape.begin(), shape.end(), shape.begin(), 0.0);
        double best = 0;
        std::ptrdiff_t bestAt = -1;
        const auto end = std::min<std::ptrdiff_t>(from + 400 * 8, static_cast<std::ptrdiff_t>(out.size()) - kClickSamples);
        for (std::ptrdiff_t j = std::max<std::ptrdiff_t>(0, from); j < end; ++j) {
            double dot = 0, energy = 0;
            for (int i = 0; i < kClickSamples; ++i) {
                const double x = out[static_cast<std::size_t>(j + i)];
                dot += x * shape[static_cast<std::size_t>(i)];
                energy += x * x;
            }
            // The click's level at this place, counted only where the shape matches (a faded
            // copy from concealment matches too, but at a lower level).
            const double amplitude = dot / norm2;
            const double match = energy > 0 ? dot / std::sqrt(energy * norm2) : 0;
            if (match > 0.6 && amplitude > best) {
                best = amplitude;
                bestAt = j;
            }
        }
        if (bestAt >= 0 && best > 4000) delays[k] = (static_cast<double>(bestAt) - zero) * 1000 / kSampleRate;
    }

    std::printf("codec %s, %s, jitter %d ms, loss %.1f %%, %.0f s, clicks %zu\n", options.call.codec.c_str(),
                options.call.echoControl ? "echo control" : "no echo control", std::max(0, options.call.jitterMs),
                options.call.lossFraction * 100, options.seconds, sent.size());
    std::printf("%10s %10s %10s %8s\n", "window_s", "median_ms", "p95_ms", "found");
    std::vector<double> all, windowMedians, windowP95s;
    const auto perWindow = static_cast<std::size_t>(options.window * kSampleRate / kClickSpacing);
    for (std::size_t begin = 0; begin < sent.size(); begin += perWindow) {
        std::vector<double> window;
        const std::size_t end = std::min(sent.size(), begin + perWindow);
        for (std::size_t k = begin; k < end; ++k) {
            if (delays[k] >= 0) window.push_back(delays[k]);
        }
        all.insert(all.end(), window.begin(), window.end());
        const double median = Percentile(window, 0.5), p95 = Percentile(window, 0.95);
        if (!window.empty()) {
            windowMedians.push_back(median);
            windowP95s.push_back(p95);
        }
        std::printf("%10.0f %10.1f %10.1f %7zu/%zu\n", static_cast<double>(sent[begin]) / kSampleRate, median, p95,
                    window.size(), end - begin);
    }
    const auto& s = call.BStatistics();
    const CJitterRelay* relay = call.Relay();
    const double worstWindowP95 = windowP95s.empty() ? -1 : *std::max_element(windowP95s.begin(), windowP95s.end());
    std::printf(
        "RESULT codec=%s jitter_ms=%d loss_pct=%.1f seconds=%.0f median_ms=%.1f p95_ms=%.1f first_window_median_ms=%.1f "
        "last_window_median_ms=%.1f worst_window_p95_ms=%.1f found_pct=%.1f concealed_frames=%llu "
        "longest_concealed_run=%llu relay_dropped=%llu relay_longest_loss_run=%d phase_ms=%.1f\n",
        options.call.codec.c_str(), std::max(0, options.call.jitterMs), options.call.lossFraction * 100, options.seconds,
        Percentile(all, 0.5), Percentile(all, 0.95), windowMedians.empty() ? -1 : windowMedians.front(),
        windowMedians.empty() ? -1 : windowMedians.back(), worstWindowP95, 100.0 * all.size() / sent.size(),
        static_cast<unsigned long long>(s.receive.concealedFrames),
        static_cast<unsigned long long>(s.receive.longestConcealedRun),
        static_cast<unsigned long long>(relay ? relay->Dropped() : 0), relay ? relay->LongestLossRun() : 0,
        std::fmod(std::fmod(-startGap * 1000, 20.0) + 20.0, 20.0));
    return 0;
}
