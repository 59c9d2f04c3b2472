// The voice engine's cost and delay.
//
// Calls: two engines in one process exchange 60 s of speech-like audio over loopback on file
// devices in lock step, as fast as the processor allows. The counter "core_pct_per_call" is the
// process CPU time of the whole call (both ends) over the call's length, in percent of one core;
// "core_pct_per_end" is half of it, the cost one softphone pays. Beside them: the codecs, the
// echo canceller with noise suppression, and the jitter buffer path alone, per 20 ms frame.
//
// Delay: clicks in one side's input, found again in the other side's output; "latency_ms" is
// the mean delay from click to click, "latency_max_ms" the largest, with no added jitter and
// with 0 to 40 ms of random delay per packet through a relay. It covers packetisation, the
// network path and the jitter buffer; a sound card adds its own buffers on top.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <filesystem>
#include <numbers>
#include <random>
#include <thread>

#include "media/engine/ReceiveStream.h"
#include "media/engine/SendStream.h"
#include "media/engine/VoiceEngine.h"

using namespace voice;

namespace {

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Voiced buzz with a syllable rhythm: 200 ms bursts and 100 ms pauses, a wandering pitch.
std::vector<std::int16_t> SpeechLike(double seconds, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * kSampleRate));
    double phase = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        const double pitch = 120 + 40 * std::sin(2 * std::numbers::pi * 0.7 * t);
        phase += 2 * std::numbers::pi * pitch / kSampleRate;
        const double syllable = std::fmod(t, 0.3) < 0.2 ? std::sin(std::numbers::pi * std::fmod(t, 0.3) / 0.2) : 0;
        double v = 0;
        for (int h = 1; h <= 25; ++h) v += std::sin(h * phase) / h;
        const double noise = std::uniform_real_distribution<>(-1, 1)(random) * 0.05;
        samples[i] = static_cast<std::int16_t>(6000 * syllable * v + 300 * noise);
    }
    return samples;
}

std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("pexilo-bench-" + std::to_string(::getpid()) + "-" + name)).string();
}

SVoiceCodec Codec(const std::string& name) {
    for (const auto& c : SupportedCodecs()) {
        if (c.name == name) return c;
    }
    return {};
}

// Forwards datagrams with a random delay of 0..maxDelay frames, in lock step with the devices.
class CDelayRelay {
public:
    CDelayRelay(std::shared_ptr<CLockstep> lockstep, int toPort, int maxDelay)
        : lockstep_(std::move(lockstep)), maxDelay_(maxDelay) {
        // RTP on a free port and RTCP on the next one; reports pass undelayed.
        for (int attempt = 0; attempt < 50 && control_ < 0; ++attempt) {
            if (socket_ >= 0) ::close(socket_);
            socket_ = Bind(0);
            port_ = PortOf(socket_);
            control_ = Bind(port_ + 1);
        }
        to_.sin_family = AF_INET;
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to_.sin_port = htons(static_cast<std::uint16_t>(toPort));
        controlTo_ = to_;
        controlTo_.sin_port = htons(static_cast<std::uint16_t>(toPort + 1));
        thread_ = std::thread([this] { Run(); });
    }
    ~CDelayRelay() {
        stop_ = true;
        thread_.join();
        ::close(socket_);
        ::close(control_);
    }
    int Port() const { return port_; }

private:
    static int Bind(int port) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        local.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    static int PortOf(int fd) {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        return ntohs(local.sin_port);
    }

    void Run() {
        std::uint64_t frame = 0;
        std::deque<std::pair<std::uint64_t, std::vector<std::uint8_t>>> held;
        while (!stop_) {
            lockstep_->ArriveAndWait();
            ++frame;
            std::uint8_t buffer[2048];
            ssize_t size;
            while ((size = ::recv(socket_, buffer, sizeof buffer, 0)) > 0) {
                held.emplace_back(frame + std::uniform_int_distribution<int>(0, maxDelay_)(random_),
                                  std::vector<std::uint8_t>(buffer, buffer + size));
            }
            while ((size = ::recv(control_, buffer, sizeof buffer, 0)) > 0) {
                ::sendto(control_, buffer, static_cast<std::size_t>(size), 0, reinterpret_cast<sockaddr*>(&controlTo_),
                         sizeof controlTo_);
            }
            for (auto it = held.begin(); it != held.end();) {
                if (it->first <= frame) {
                    ::sendto(socket_, it->second.data(), it->second.size(), 0, reinterpret_cast<sockaddr*>(&to_), sizeof to_);
                    it = held.erase(it);
                } else {
                    ++it;
                }
            }
        }
        lockstep_->Leave();
    }
    std::shared_ptr<CLockstep> lockstep_;
    int maxDelay_;
    std::mt19937 random_{3550};
    int socket_ = -1, control_ = -1, port_ = 0;
    sockaddr_in to_{}, controlTo_{};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct SCallResult {
    std::vector<std::int16_t> bOut;
};

// One call: a's input to b's output (and b's input back to a), optionally through a relay.
SCallResult RunCall(const std::string& codecName, const std::string& aInput, const std::string& bInput,
                    bool processing, int relayDelayFrames, bool keepOutput) {
    const int parties = relayDelayFrames >= 0 ? 3 : 2;
    auto lockstep = std::make_shared<CLockstep>(parties);
    SEngineOptions options;
    options.echoCancellation = processing;
    options.noiseSuppression = processing;
    SFileDeviceOptions deviceOptions;
    deviceOptions.pacing = Pacing::kLockstep;
    deviceOptions.lockstep = lockstep;
    const std::string bOutput = keepOutput ? TempPath("b_out.wav") : "";
    auto aDevice = std::make_shared<CFileDevice>(aInput, "", deviceOptions);
    auto bDevice = std::make_shared<CFileDevice>(bInput, bOutput, deviceOptions);
    CVoiceEngine a, b;
    int aChannel = -1, bChannel = -1;
    for (auto [engine, device, channel] : {std::tuple{&a, aDevice, &aChannel}, std::tuple{&b, bDevice, &bChannel}}) {
        engine->SetOptions(options);
        engine->VeInit();
        engine->SetAudioDevice(device);
        *channel = engine->VeCreateChannel();
        engine->VeSetLocalReceiver(*channel, 0, 0, "127.0.0.1");
    }
    std::unique_ptr<CDelayRelay> relay;
    if (relayDelayFrames >= 0) relay = std::make_unique<CDelayRelay>(lockstep, b.LocalPort(bChannel), relayDelayFrames);
    const SVoiceCodec codec = Codec(codecName);
    auto start = [&](CVoiceEngine& engine, int channel, int farPort) {
        engine.VeSetSendPort(channel, farPort);
        engine.VeSetSendAddress(channel, "127.0.0.1");
        engine.VeSetSendCodec(channel, codec);
        engine.VeSetReceivePayload(channel, codec);
        engine.VeStartReceive(channel);
        engine.VeStartPlayout(channel);
        engine.VeStartSend(channel);
    };
    start(a, aChannel, relay ? relay->Port() : b.LocalPort(bChannel));
    start(b, bChannel, a.LocalPort(aChannel));
    aDevice->WaitDone();
    bDevice->WaitDone();
    a.VeTerminate();
    b.VeTerminate();
    relay.reset();
    SCallResult result;
    if (keepOutput) {
        std::string error;
        ReadSoundFile(bOutput, result.bOut, error);
        std::filesystem::remove(bOutput);
    }
    return result;
}

void Call(benchmark::State& state, const char* codec, bool processing) {
    const double seconds = 60;
    const std::string aInput = TempPath("a_speech.wav"), bInput = TempPath("b_speech.wav");
    std::string error;
    WriteWavFile(aInput, SpeechLike(seconds, 1), error);
    WriteWavFile(bInput, SpeechLike(seconds, 2), error);
    double cpu = 0;
    for (auto _ : state) {
        const double before = ProcessCpuSeconds();
        RunCall(codec, aInput, bInput, processing, -1, false);
        cpu += ProcessCpuSeconds() - before;
    }
    std::filesystem::remove(aInput);
    std::filesystem::remove(bInput);
    const double callSeconds = seconds * static_cast<double>(state.iterations());
    state.counters["core_pct_per_call"] = 100 * cpu / callSeconds;
    state.counters["core_pct_per_end"] = 50 * cpu / callSeconds;
}
BENCHMARK_CAPTURE(Call, PCMU_processing, "PCMU", true)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(Call, G729_processing, "G729", true)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(Call, PCMU_plain, "PCMU", false)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(Call, G729_plain, "G729", false)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Percent of one core that one 20 ms frame's work takes, kept up for every frame of a call.
void FrameCost(benchmark::State& state, double cpuSeconds) {
    state.counters["core_pct_per_end"] = 100 * cpuSeconds / static_cast<double>(state.iterations()) / 0.02;
}

// Per 20 ms frame: encode plus decode of one direction.
void CodecFrame(benchmark::State& state, CodecKind kind) {
    const auto speech = SpeechLike(1, 3);
    auto encoder = MakeEncoder(kind);
    auto decoder = MakeDecoder(kind);
    std::vector<std::uint8_t> bytes;
    std::vector<std::int16_t> pcm;
    std::size_t offset = 0;
    const double before = ProcessCpuSeconds();
    for (auto _ : state) {
        bytes.clear();
        pcm.clear();
        encoder->Encode(speech.data() + offset, kFrameSamples, bytes);
        decoder->Decode(bytes.data(), bytes.size(), pcm);
        benchmark::DoNotOptimize(pcm.data());
        offset = (offset + kFrameSamples) % (speech.size() - kFrameSamples);
    }
    FrameCost(state, ProcessCpuSeconds() - before);
}
BENCHMARK_CAPTURE(CodecFrame, PCMU, CodecKind::kPcmu);
BENCHMARK_CAPTURE(CodecFrame, G729, CodecKind::kG729);

// Per 20 ms frame: the echo canceller (128 ms tail) and the noise suppressor on the capture.
void EchoCancellerFrame(benchmark::State& state) {
    const auto far = SpeechLike(2, 4);
    const auto near = SpeechLike(2, 5);
    SpeexEchoState* echo = speex_echo_state_init(kFrameSamples, 1024);
    SpeexPreprocessState* preprocess = speex_preprocess_state_init(kFrameSamples, kSampleRate);
    speex_preprocess_ctl(preprocess, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
    std::int16_t out[kFrameSamples];
    std::size_t offset = 0;
    const double before = ProcessCpuSeconds();
    for (auto _ : state) {
        speex_echo_cancellation(echo, near.data() + offset, far.data() + offset, out);
        speex_preprocess_run(preprocess, out);
        benchmark::DoNotOptimize(out);
        offset = (offset + kFrameSamples) % (near.size() - kFrameSamples);
    }
    speex_preprocess_state_destroy(preprocess);
    speex_echo_state_destroy(echo);
    FrameCost(state, ProcessCpuSeconds() - before);
}
BENCHMARK(EchoCancellerFrame);

// Clicks: a 5 ms burst every second, found again in the far side's output.
void Latency(benchmark::State& state) {
    const int relayDelay = static_cast<int>(state.range(0));
    const int clicks = 20;
    std::vector<std::int16_t> input(static_cast<std::size_t>((clicks + 1) * kSampleRate), 0);
    std::vector<std::size_t> sent;
    for (int c = 0; c < clicks; ++c) {
        // Clicks fall at different places inside a frame so the mean is fair.
        const std::size_t at = static_cast<std::size_t>((c + 1) * kSampleRate + (c * 37) % kFrameSamples);
        sent.push_back(at);
        for (int i = 0; i < 40; ++i) input[at + i] = static_cast<std::int16_t>(16000 * std::sin(2 * std::numbers::pi * i / 8));
    }
    const std::string aInput = TempPath("clicks.wav"), bInput = TempPath("quiet.wav");
    std::string error;
    WriteWavFile(aInput, input, error);
    WriteWavFile(bInput, std::vector<std::int16_t>(input.size(), 0), error);
    double sum = 0, worst = 0;
    int found = 0;
    for (auto _ : state) {
        const auto out = RunCall("PCMU", aInput, bInput, false, relayDelay, true).bOut;
        std::size_t from = 0;
        for (std::size_t at : sent) {
            std::size_t i = std::max(from, at);
            while (i < out.size() && std::abs(out[i]) < 4000) ++i;
            if (i >= out.size() || i - at > kSampleRate / 2) continue;
            const double ms = (static_cast<double>(i) - static_cast<double>(at)) * 1000 / kSampleRate;
            sum += ms;
            worst = std::max(worst, ms);
            ++found;
            from = i + kFrameSamples;
        }
    }
    std::filesystem::remove(aInput);
    std::filesystem::remove(bInput);
    state.counters["latency_ms"] = found ? sum / found : -1;
    state.counters["latency_max_ms"] = worst;
    state.counters["clicks_found_pct"] = 100.0 * found / (clicks * static_cast<double>(state.iterations()));
}
// -1: direct; 2: through the relay with 0 to 40 ms of delay per packet.
BENCHMARK(Latency)->Arg(-1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
