// What a call costs one softphone at real time: two engines in this process call each other
// on loopback, each on its own device thread at the wall clock's pace (as sound cards would
// drive them), both sending speech for the whole call. The process's CPU time over the call
// (user and system, from the kernel's accounting), halved, is the cost of one end; it includes
// every wake-up, socket call and thread hand-off, unlike a lock-step run.
//
//   voice_cpu_bench [--codec PCMU|PCMA|G729] [--seconds 60] [--echo-control] [--libraries-only]
//
// With --libraries-only the same two device threads run only the libraries' share of each
// frame (echo canceller and preprocessor as the engine sets them up, then one packet encoded
// and decoded): no sockets, no jitter buffer, no engine. That is the floor any engine built on
// these libraries pays at real time on this machine.
//
// The last line ("RESULT ...") is what bench/run_benchmarks reads.
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "bench/BenchCall.h"

using namespace bench;

namespace {

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long VoluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

// One end's library work per frame, on a real-time device thread: the capture is cleaned
// against the previous playout (128 ms tail, noise suppression with the canceller's residual
// echo, as the engine sets them up), encoded as one packet, and that packet decoded into the
// next playout. Each end codes its own packets so that the two threads share nothing.
class CLibrariesOnlyEnd {
public:
    CLibrariesOnlyEnd(std::vector<std::int16_t> input, CodecKind kind, bool echoControl)
        : device_(std::make_shared<CTimedDevice>(std::move(input))),
          encoder_(MakeEncoder(kind)),
          decoder_(MakeDecoder(kind)),
          lastPlayout_(kFrameSamples, 0) {
        if (!echoControl) return;
        echo_ = speex_echo_state_init(kFrameSamples, SEngineOptions{}.echoTailMs * kSampleRate / 1000);
        int rate = kSampleRate;
        speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
        preprocess_ = speex_preprocess_state_init(kFrameSamples, kSampleRate);
        int denoise = 1;
        speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_DENOISE, &denoise);
        speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
    }
    ~CLibrariesOnlyEnd() {
        device_->Stop();
        if (preprocess_) speex_preprocess_state_destroy(preprocess_);
        if (echo_) speex_echo_state_destroy(echo_);
    }
    CLibrariesOnlyEnd(const CLibrariesOnlyEnd&) = delete;
    CLibrariesOnlyEnd& operator=(const CLibrariesOnlyEnd&) = delete;

    void Start() {
        std::string error;
        device_->Start([this](const std::int16_t* capture, std::int16_t* playout) { Frame(capture, playout); }, error);
    }
    void WaitDone() { device_->WaitDone(); }

private:
    void Frame(const std::int16_t* capture, std::int16_t* playout) {
        std::int16_t cleaned[kFrameSamples];
        if (echo_) {
            speex_echo_cancellation(echo_, capture, lastPlayout_.data(), cleaned);
            speex_preprocess_run(preprocess_, cleaned);
        } else {
            std::copy_n(capture, kFrameSamples, cleaned);
        }
        packet_.clear();
        encoder_->Encode(cleaned, kFrameSamples, packet_);
        decoded_.clear();
        decoder_->Decode(packet_.data(), packet_.size(), decoded_);
        decoded_.resize(kFrameSamples);
        std::copy_n(decoded_.begin(), kFrameSamples, playout);
        std::copy_n(decoded_.begin(), kFrameSamples, lastPlayout_.begin());
    }

    std::shared_ptr<CTimedDevice> device_;
    std::unique_ptr<IVoiceEncoder> encoder_;
    std::unique_ptr<IVoiceDecoder> decoder_;
    SpeexEchoState* echo_ = nullptr;
    SpeexPreprocessState* preprocess_ = nullptr;
    std::vector<std::int16_t> lastPlayout_;
    std::vector<std::uint8_t> packet_;
    std::vector<std::int16_t> decoded_;
};

}  // namespace

int main(int argc, char** argv) {
    SCallOptions options;
    double seconds = 60;
    bool librariesOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--codec") {
            options.codec = value();
        } else if (arg == "--seconds") {
            seconds = std::atof(value());
        } else if (arg == "--echo-control") {
            options.echoControl = true;
        } else if (arg == "--libraries-only") {
            librariesOnly = true;
        } else {
            std::fprintf(stderr, "usage: voice_cpu_bench [--codec PCMU|PCMA|G729] [--seconds N] [--echo-control] [--libraries-only]\n");
            return 2;
        }
    }
    CodecKind kind{};
    if (CodecNamed(options.codec).name != options.codec || !CodecKindByName(options.codec, kind) || seconds < 1) return 2;
    std::unique_ptr<CRealTimeCall> call;
    std::unique_ptr<CLibrariesOnlyEnd> a, b;
    if (librariesOnly) {
        a = std::make_unique<CLibrariesOnlyEnd>(SpeechLike(seconds, 1), kind, options.echoControl);
        b = std::make_unique<CLibrariesOnlyEnd>(SpeechLike(seconds, 2), kind, options.echoControl);
    } else {
        call = std::make_unique<CRealTimeCall>(SpeechLike(seconds, 1), SpeechLike(seconds, 2), options);
    }
    const double cpuBefore = ProcessCpuSeconds();
    const long switchesBefore = VoluntarySwitches();
    const auto wallBefore = Clock::now();
    if (call) {
        call->Run();
    } else {
        a->Start();
        b->Start();
        a->WaitDone();
        b->WaitDone();
    }
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    const long switches = VoluntarySwitches() - switchesBefore;
    std::printf("RESULT codec=%s echo_control=%d libraries_only=%d seconds=%.1f cpu_pct_per_end=%.3f context_switches_per_end_per_s=%.1f\n",
                options.codec.c_str(), options.echoControl ? 1 : 0, librariesOnly ? 1 : 0, wall, 50 * cpu / wall, switches / wall / 2);
    return 0;
}
