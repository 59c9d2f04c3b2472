// The video path's cost at CIF (352x288), 15 pictures a second, 384 kbit/s.
//
// Coders: the time to code and to decode one CIF picture of the moving test pattern, for H.263
// and MPEG-4 part 2. Stream: one end's capture graph sends to another end's render graph over
// loopback in real time for five seconds; "core_pct_per_end" is the process CPU time of both
// graphs over the stream's length (one direction's sending plus the other's receiving is what
// one end of a two-way call pays), in percent of one core; it includes drawing the test
// pattern, which a camera would not cost. Beside it, "coders_pct" is
// what coding and decoding 15 pictures a second cost alone, from the coder benchmarks' figures
// measured in the same run, so the ratio of the two shows what the rest of the path adds.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "media/video/VideoCoder.h"
#include "media/video/VideoGraph.h"
#include "media/video/VideoPayload.h"
#include "media/video/VideoSource.h"

namespace {

constexpr int kWidth = 352, kHeight = 288, kRate = 15, kBitRate = 384000;

double ProcessCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::vector<SVideoFrame> Pattern(int count) {
    std::vector<SVideoFrame> frames(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) CTestPatternSource::Draw(i, kWidth, kHeight, frames[static_cast<std::size_t>(i)]);
    return frames;
}

// Seconds per picture of the last coder runs, for the stream benchmark's comparison.
double g_codeSeconds[2] = {0, 0};
double g_decodeSeconds[2] = {0, 0};

void BM_EncodeCif(benchmark::State& state) {
    const auto format = static_cast<VideoFormat>(state.range(0));
    const auto frames = Pattern(60);
    CVideoEncoder encoder;
    std::string error;
    if (encoder.Open(format, kWidth, kHeight, kRate, kBitRate, error) != 0) state.SkipWithError(error.c_str());
    std::vector<std::uint8_t> coded;
    std::size_t i = 0;
    const double start = ProcessCpuSeconds();
    for (auto _ : state) {
        encoder.Encode(frames[i++ % frames.size()], coded);
        benchmark::DoNotOptimize(coded.data());
    }
    g_codeSeconds[state.range(0)] = (ProcessCpuSeconds() - start) / static_cast<double>(state.iterations());
    state.SetLabel(format == VideoFormat::kH263 ? "H.263" : "MPEG-4");
}

void BM_DecodeCif(benchmark::State& state) {
    const auto format = static_cast<VideoFormat>(state.range(0));
    const auto frames = Pattern(60);
    CVideoEncoder encoder;
    CVideoDecoder decoder;
    std::string error;
    if (encoder.Open(format, kWidth, kHeight, kRate, kBitRate, error) != 0 || decoder.Open(format, error) != 0) {
        state.SkipWithError(error.c_str());
    }
    // One group of pictures (a key picture every four seconds), decoded over and over.
    std::vector<std::vector<std::uint8_t>> coded(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) encoder.Encode(frames[i], coded[i]);
    SVideoFrame out;
    std::size_t i = 0;
    const double start = ProcessCpuSeconds();
    for (auto _ : state) {
        const auto& picture = coded[i++ % coded.size()];
        benchmark::DoNotOptimize(decoder.Decode(picture.data(), picture.size(), out));
    }
    g_decodeSeconds[state.range(0)] = (ProcessCpuSeconds() - start) / static_cast<double>(state.iterations());
    state.SetLabel(format == VideoFormat::kH263 ? "H.263" : "MPEG-4");
}

class CCountingWindow : public IVideoSink {
public:
    void OnVideoFrame(const SVideoFrame&) override { ++frames; }
    std::atomic<int> frames{0};
};

void BM_CifStream(benchmark::State& state) {
    const auto format = static_cast<VideoFormat>(state.range(0));
    for (auto _ : state) {
        auto sending = std::make_shared<CVideoSocket>();
        auto receiving = std::make_shared<CVideoSocket>();
        if (sending->Open(INADDR_LOOPBACK, 0) != 0 || receiving->Open(INADDR_LOOPBACK, 0) != 0) {
            state.SkipWithError("no socket");
            return;
        }
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        ::getsockname(receiving->Descriptor(), reinterpret_cast<sockaddr*>(&bound), &length);
        SVideoSendSetup setup;
        setup.format = format;
        setup.frameRate = kRate;
        setup.bitRate = kBitRate;
        setup.peerAddress = INADDR_LOOPBACK;
        setup.peerPort = ntohs(bound.sin_port);
        CVideoSendGraph capture;
        CVideoRenderGraph render;
        CCountingWindow window;
        std::string error;
        render.Start(format, receiving, &window, error);
        const double cpuStart = ProcessCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        capture.Start(setup, std::make_unique<CTestPatternSource>(kWidth, kHeight), sending, nullptr, error);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        capture.Stop();
        render.Stop();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        const double cpu = ProcessCpuSeconds() - cpuStart;
        state.counters["core_pct_per_end"] = 100 * cpu / wall;
        state.counters["coders_pct"] =
            100 * kRate * (g_codeSeconds[state.range(0)] + g_decodeSeconds[state.range(0)]);
        state.counters["pictures_received"] = window.frames.load();
        state.counters["pictures_sent"] = static_cast<double>(capture.FramesSent());
    }
    state.SetLabel(format == VideoFormat::kH263 ? "H.263" : "MPEG-4");
}

}  // namespace

BENCHMARK(BM_EncodeCif)->Arg(static_cast<int>(VideoFormat::kH263))->Arg(static_cast<int>(VideoFormat::kMpeg4));
BENCHMARK(BM_DecodeCif)->Arg(static_cast<int>(VideoFormat::kH263))->Arg(static_cast<int>(VideoFormat::kMpeg4));
BENCHMARK(BM_CifStream)
    ->Arg(static_cast<int>(VideoFormat::kH263))
    ->Arg(static_cast<int>(VideoFormat::kMpeg4))
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
