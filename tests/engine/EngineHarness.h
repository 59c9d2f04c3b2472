// Helpers of the engine tests: one side of a call (engine, file device, channel), and a relay
// that loses and delays packets on their way.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "media/engine/SoundSystemLeaks.h"
#include "media/engine/VoiceEngine.h"

namespace engine_test {

using namespace voice;

// Walks the engine's codec list by index and returns the first entry whose name matches exactly.
// With no match it records a non-fatal failure and returns a default codec, so the calling test
// goes on and fails later where that codec is used.
inline SVoiceCodec CodecNamed(CVoiceEngine& engine, const std::string& name) {
    for (int i = 0; i < engine.VeCodecCount(); ++i) {
        SVoiceCodec codec;
        EXPECT_EQ(engine.VeCodecAt(i, codec), 0);
        if (codec.name == name) return codec;
    }
    ADD_FAILURE() << "no codec " << name;
    return {};
}

// One side of a call: an engine, its file device and its channel.
struct Side {
    CVoiceEngine engine;
    std::shared_ptr<CFileDevice> device;
    int channel = -1;
    int port = -1;

    // Options are applied before VeInit, and the device is attached after it. The receiver binds
    // port 0 on loopback, so the system picks a free port, which `port` then holds for the far
    // side's CallTo. Each step only EXPECTs, so a failed setup still yields a Side.
    Side(const std::string& input, const std::string& output, std::shared_ptr<CLockstep> lockstep,
         SEngineOptions options = {}) {
        SFileDeviceOptions deviceOptions;
        deviceOptions.pacing = Pacing::kLockstep;
        deviceOptions.lockstep = std::move(lockstep);
        device = std::make_shared<CFileDevice>(input, output, deviceOptions);
        engine.SetOptions(options);
        EXPECT_EQ(engine.VeInit(), 0);
        engine.SetAudioDevice(device);
        channel = engine.VeCreateChannel();
        EXPECT_GE(channel, 0);
        EXPECT_EQ(engine.VeSetLocalReceiver(channel, 0, 0, "127.0.0.1"), 0) << engine.LastError();
        port = engine.LocalPort(channel);
        EXPECT_GT(port, 0);
    }

    // The order the media streams use: destination, codecs, receive, playout, send.
    void CallTo(int farPort, const SVoiceCodec& codec, int eventPayload = -1, int farEventPayload = -1) {
        ASSERT_EQ(engine.VeSetSendPort(channel, farPort), 0);
        ASSERT_EQ(engine.VeSetSendAddress(channel, "127.0.0.1"), 0);
        ASSERT_EQ(engine.VeSetSendCodec(channel, codec), 0) << engine.LastError();
        ASSERT_EQ(engine.VeSetReceivePayload(channel, codec), 0);
        if (eventPayload >= 0) {
            ASSERT_EQ(engine.VeSetEventPayload(channel, eventPayload), 0);
        }
        if (farEventPayload >= 0) {
            // Reuses the engine's own telephone-event entry and overrides only its payload number
            // with the one the far side sends.
            SVoiceCodec events = CodecNamed(engine, "audio/telephone-event");
            events.payloadType = farEventPayload;
            ASSERT_EQ(engine.VeSetReceivePayload(channel, events), 0);
        }
        ASSERT_EQ(engine.VeStartReceive(channel), 0);
        ASSERT_EQ(engine.VeStartPlayout(channel), 0) << engine.LastError();
        ASSERT_EQ(engine.VeStartSend(channel), 0) << engine.LastError();
    }

    // Waits until the device has run out of frames and only then stops sending and playout.
    // Receiving and the channel stay open for GetStatistics.
    void Finish() {
        device->WaitDone();
        engine.VeStopSend(channel);
        engine.VeStopPlayout(channel);
    }
};

// On a read failure this records a non-fatal failure and returns whatever was read, possibly
// empty.
inline std::vector<std::int16_t> ReadOutput(const std::string& path) {
    std::vector<std::int16_t> samples;
    std::string error;
    EXPECT_TRUE(ReadSoundFile(path, samples, error)) << error;
    return samples;
}

// The ASSERT here returns only from this helper, not from the calling test.
inline void WriteInput(const std::string& path, const std::vector<std::int16_t>& samples) {
    std::string error;
    ASSERT_TRUE(WriteWavFile(path, samples, error)) << error;
}


// Forwards UDP datagrams from one loopback port pair to another in lock step with the engines'
// devices, losing some RTP packets and holding others back for a few frames.
class CLossyRelay {
public:
    // Tries up to 50 times. It binds a free RTP port, then asks for the next port for RTCP. If
    // that one is taken, the next round closes the RTP socket and picks a new pair. The thread
    // starts last, once both destinations are filled in.
    CLossyRelay(std::shared_ptr<CLockstep> lockstep, int toPort, double lossRate, int maxDelayFrames, unsigned seed)
        : lockstep_(std::move(lockstep)), lossRate_(lossRate), maxDelay_(maxDelayFrames), random_(seed) {
        // RTP on a free port and RTCP on the next one, as the engines expect of each other.
        for (int attempt = 0; attempt < 50 && control_ < 0; ++attempt) {
            if (socket_ >= 0) ::close(socket_);
            socket_ = Bind(0);
            port_ = LocalPortOf(socket_);
            control_ = Bind(port_ + 1);
        }
        EXPECT_GE(control_, 0);
        to_.sin_family = AF_INET;
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to_.sin_port = htons(static_cast<std::uint16_t>(toPort));
        controlTo_ = to_;
        controlTo_.sin_port = htons(static_cast<std::uint16_t>(toPort + 1));
        thread_ = std::thread([this] { Run(); });
    }
    // Run checks `stop_` only once a frame's wait has returned, so the join waits for the current
    // lock-step frame to finish.
    ~CLossyRelay() {
        stop_ = true;
        thread_.join();
        ::close(socket_);
        ::close(control_);
    }
    int Port() const { return port_; }
    int Lost() const { return lost_; }
    int Forwarded() const { return forwarded_; }

private:
    // Non-blocking, so the drain loops in Run stop when the queue is empty instead of blocking the
    // frame. Returns -1 after closing the socket if the port cannot be bound.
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
    static int LocalPortOf(int fd) {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        return ntohs(local.sin_port);
    }

    struct SHeld {
        // Frame number at or after which the datagram is sent on.
        std::uint64_t due;
        std::vector<std::uint8_t> bytes;
    };
    // Each frame it drains the RTP socket. It drops each datagram with probability `lossRate_`, or
    // queues it with a delay of 0 to `maxDelay_` frames inclusive. Example: `maxDelay_` 3 at frame
    // 10 gives due frames 10 to 13, so delay 0 goes out this same frame. Unequal delays can
    // reorder packets. RTCP is forwarded at once.
    void Run() {
        std::uint64_t frame = 0;
        while (!stop_) {
            lockstep_->ArriveAndWait();
            ++frame;
            std::uint8_t buffer[2048];
            ssize_t size;
            // Ends when recv returns -1 on an empty queue. Datagrams longer than 2048 bytes are
            // cut short.
            while ((size = ::recv(socket_, buffer, sizeof buffer, 0)) > 0) {
                if (std::uniform_real_distribution<>(0, 1)(random_) < lossRate_) {
                    ++lost_;
                    continue;
                }
                const auto delay = std::uniform_int_distribution<int>(0, maxDelay_)(random_);
                held_.push_back({frame + static_cast<std::uint64_t>(delay), {buffer, buffer + size}});
            }
            // Reports pass untouched.
            while ((size = ::recv(control_, buffer, sizeof buffer, 0)) > 0) {
                ::sendto(control_, buffer, static_cast<std::size_t>(size), 0, reinterpret_cast<sockaddr*>(&controlTo_),
                         sizeof controlTo_);
            }
            // Scans the whole queue rather than just the front, because a later arrival can fall
            // due first.
            for (auto it = held_.begin(); it != held_.end();) {
                if (it->due <= frame) {
                    ::sendto(socket_, it->bytes.data(), it->bytes.size(), 0, reinterpret_cast<sockaddr*>(&to_), sizeof to_);
                    ++forwarded_;
                    it = held_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Leaves the lock step so the engines' devices stop waiting for the relay.
        lockstep_->Leave();
    }

    std::shared_ptr<CLockstep> lockstep_;
    double lossRate_;
    int maxDelay_;
    std::mt19937 random_;
    int socket_ = -1;
    int control_ = -1;
    int port_ = 0;
    sockaddr_in to_{};
    sockaddr_in controlTo_{};
    std::deque<SHeld> held_;
    std::atomic<bool> stop_{false};
    // Atomic because the relay thread counts while the test thread reads.
    std::atomic<int> lost_{0}, forwarded_{0};
    std::thread thread_;
};

}  // namespace engine_test
