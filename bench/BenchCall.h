// What the real-time benchmarks share: two engines on paced file devices, each on its own
// device thread at the wall clock's pace as a sound card would drive it, and a relay that
// delays and loses packets on the way like a real network.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "media/engine/VoiceEngine.h"

namespace bench {

using namespace voice;
using Clock = std::chrono::steady_clock;

inline SVoiceCodec CodecNamed(const std::string& name) {
    for (const auto& c : SupportedCodecs()) {
        if (c.name == name) return c;
    }
    return {};
}

// Voiced buzz with a syllable rhythm: 200 ms bursts and 100 ms pauses, a wandering pitch.
inline std::vector<std::int16_t> SpeechLike(double seconds, unsigned seed) {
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

// A device at the wall clock's pace that plays a sample vector as its microphone and keeps
// what it plays out, and notes when its first frame ran: sample n of either side happened at
// Start() + n / 8000 s, so two devices' samples can be put on one time line.
class CTimedDevice : public CPacedDevice {
public:
    explicit CTimedDevice(std::vector<std::int16_t> input) : CPacedDevice(Pacing::kRealTime, nullptr), input_(std::move(input)) {}
    ~CTimedDevice() override { Stop(); }
    Clock::time_point Started() const { return started_; }
    const std::vector<std::int16_t>& Output() const { return output_; }

protected:
    bool Capture(std::int16_t* frame) override {
        if (position_ == 0) started_ = Clock::now();
        if (position_ + kFrameSamples > input_.size()) return false;
        std::copy_n(input_.begin() + static_cast<std::ptrdiff_t>(position_), kFrameSamples, frame);
        position_ += kFrameSamples;
        return true;
    }
    void Playout(const std::int16_t* frame) override { output_.insert(output_.end(), frame, frame + kFrameSamples); }

private:
    std::vector<std::int16_t> input_;
    std::size_t position_ = 0;
    Clock::time_point started_{};
    std::vector<std::int16_t> output_;
};

// Forwards RTP to a port with a random extra delay (uniform from 0 to `jitterMs`) and a random
// loss; RTCP on the next port passes at once. Packets may overtake each other, as they do on a
// real path with that much jitter.
class CJitterRelay {
public:
    CJitterRelay(int toPort, int jitterMs, double lossFraction, unsigned seed)
        : jitterMs_(jitterMs), loss_(lossFraction), random_(seed) {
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
        ::pipe(wake_);
        thread_ = std::thread([this] { Run(); });
    }
    ~CJitterRelay() {
        stop_ = true;
        const char byte = 0;
        (void)!::write(wake_[1], &byte, 1);
        thread_.join();
        ::close(socket_);
        ::close(control_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    int Port() const { return port_; }
    std::uint64_t Dropped() const { return dropped_; }
    std::uint64_t Forwarded() const { return forwarded_; }
    int LongestLossRun() const { return longestLossRun_; }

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
        std::multimap<Clock::time_point, std::vector<std::uint8_t>> held;
        int lossRun = 0;
        while (!stop_) {
            int timeout = -1;
            if (!held.empty()) {
                const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(held.begin()->first - Clock::now());
                timeout = static_cast<int>(std::max<std::int64_t>(0, (wait.count() + 999) / 1000));
            }
            pollfd fds[3] = {{socket_, POLLIN, 0}, {control_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            ::poll(fds, 3, timeout);
            std::uint8_t buffer[2048];
            ssize_t size;
            while ((size = ::recv(socket_, buffer, sizeof buffer, 0)) > 0) {
                if (std::uniform_real_distribution<>(0, 1)(random_) < loss_) {
                    ++dropped_;
                    longestLossRun_ = std::max(longestLossRun_.load(), ++lossRun);
                    continue;
                }
                lossRun = 0;
                const auto delay = std::chrono::microseconds(
                    jitterMs_ > 0 ? std::uniform_int_distribution<int>(0, jitterMs_ * 1000)(random_) : 0);
                held.emplace(Clock::now() + delay, std::vector<std::uint8_t>(buffer, buffer + size));
            }
            while ((size = ::recv(control_, buffer, sizeof buffer, 0)) > 0) {
                ::sendto(control_, buffer, static_cast<std::size_t>(size), 0, reinterpret_cast<sockaddr*>(&controlTo_),
                         sizeof controlTo_);
            }
            const auto now = Clock::now();
            while (!held.empty() && held.begin()->first <= now) {
                const auto& packet = held.begin()->second;
                ::sendto(socket_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to_), sizeof to_);
                ++forwarded_;
                held.erase(held.begin());
            }
        }
    }

    int jitterMs_;
    double loss_;
    std::mt19937 random_;
    int socket_ = -1, control_ = -1, port_ = 0;
    int wake_[2] = {-1, -1};
    sockaddr_in to_{}, controlTo_{};
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> dropped_{0}, forwarded_{0};
    std::atomic<int> longestLossRun_{0};
    std::thread thread_;
};

struct SCallOptions {
    std::string codec = "PCMU";
    bool echoControl = false;
    int jitterMs = -1;  // -1: no relay; else a relay on a's way to b with this jitter
    double lossFraction = 0;
};

// A call between two engines in this process, each on its own real-time device: `aInput` is
// a's microphone, `bInput` b's. Run() returns when both inputs have been played.
class CRealTimeCall {
public:
    CRealTimeCall(std::vector<std::int16_t> aInput, std::vector<std::int16_t> bInput, const SCallOptions& options)
        : aDevice_(std::make_shared<CTimedDevice>(std::move(aInput))),
          bDevice_(std::make_shared<CTimedDevice>(std::move(bInput))) {
        SEngineOptions engineOptions;
        engineOptions.echoCancellation = options.echoControl;
        engineOptions.noiseSuppression = options.echoControl;
        for (auto [engine, device, channel] :
             {std::tuple{&a_, aDevice_, &aChannel_}, std::tuple{&b_, bDevice_, &bChannel_}}) {
            engine->SetOptions(engineOptions);
            engine->VeInit();
            engine->SetAudioDevice(device);
            *channel = engine->VeCreateChannel();
            engine->VeSetLocalReceiver(*channel, 0, 0, "127.0.0.1");
        }
        if (options.jitterMs >= 0) {
            relay_ = std::make_unique<CJitterRelay>(b_.LocalPort(bChannel_), options.jitterMs, options.lossFraction, 3550);
        }
        codec_ = CodecNamed(options.codec);
    }
    ~CRealTimeCall() {
        a_.VeTerminate();
        b_.VeTerminate();
    }

    void Run() {
        Start(a_, aChannel_, relay_ ? relay_->Port() : b_.LocalPort(bChannel_));
        Start(b_, bChannel_, a_.LocalPort(aChannel_));
        aDevice_->WaitDone();
        bDevice_->WaitDone();
        a_.GetStatistics(aChannel_, aStatistics_);
        b_.GetStatistics(bChannel_, bStatistics_);
        a_.VeTerminate();
        b_.VeTerminate();
    }

    const CTimedDevice& ADevice() const { return *aDevice_; }
    const CTimedDevice& BDevice() const { return *bDevice_; }
    const SChannelStatistics& BStatistics() const { return bStatistics_; }
    const CJitterRelay* Relay() const { return relay_.get(); }

private:
    void Start(CVoiceEngine& engine, int channel, int farPort) {
        engine.VeSetSendPort(channel, farPort);
        engine.VeSetSendAddress(channel, "127.0.0.1");
        engine.VeSetSendCodec(channel, codec_);
        engine.VeSetReceivePayload(channel, codec_);
        engine.VeStartReceive(channel);
        engine.VeStartPlayout(channel);
        engine.VeStartSend(channel);
    }

    std::shared_ptr<CTimedDevice> aDevice_, bDevice_;
    CVoiceEngine a_, b_;
    int aChannel_ = -1, bChannel_ = -1;
    std::unique_ptr<CJitterRelay> relay_;
    SVoiceCodec codec_;
    SChannelStatistics aStatistics_, bStatistics_;
};

}  // namespace bench
