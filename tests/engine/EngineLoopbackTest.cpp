// Two engines in one process, each on a file device, talking RTP to each other over loopback.
// The devices run in lock step, faster than real time.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "media/engine/VoiceEngine.h"
#include "support/TempDir.h"
#include "Signal.h"

using namespace voice;
using signal_test::Goertzel;
using signal_test::Rms;
using signal_test::Tone;

namespace {

SVoiceCodec CodecNamed(CVoiceEngine& engine, const std::string& name) {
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
            SVoiceCodec events = CodecNamed(engine, "audio/telephone-event");
            events.payloadType = farEventPayload;
            ASSERT_EQ(engine.VeSetReceivePayload(channel, events), 0);
        }
        ASSERT_EQ(engine.VeStartReceive(channel), 0);
        ASSERT_EQ(engine.VeStartPlayout(channel), 0) << engine.LastError();
        ASSERT_EQ(engine.VeStartSend(channel), 0) << engine.LastError();
    }

    void Finish() {
        device->WaitDone();
        engine.VeStopSend(channel);
        engine.VeStopPlayout(channel);
    }
};

std::vector<std::int16_t> ReadOutput(const std::string& path) {
    std::vector<std::int16_t> samples;
    std::string error;
    EXPECT_TRUE(ReadSoundFile(path, samples, error)) << error;
    return samples;
}

void WriteInput(const std::string& path, const std::vector<std::int16_t>& samples) {
    std::string error;
    ASSERT_TRUE(WriteWavFile(path, samples, error)) << error;
}

class TwoWayTone : public ::testing::TestWithParam<const char*> {};

TEST_P(TwoWayTone, EachSideHearsTheFarToneAndNotItsOwn) {
    TempDir dir;
    WriteInput(dir.File("a_in.wav"), Tone(440, 6));
    WriteInput(dir.File("b_in.wav"), Tone(1000, 6));
    auto lockstep = std::make_shared<CLockstep>(2);
    // Transport and codecs only: a steady tone is what a noise suppressor is built to remove, and
    // an echo canceller fed two unrelated pure tones has nothing sensible to adapt to.
    SEngineOptions options;
    options.noiseSuppression = false;
    options.echoCancellation = false;
    options.rtcpIntervalMs = 1000;
    Side a(dir.File("a_in.wav"), dir.File("a_out.wav"), lockstep, options);
    Side b(dir.File("b_in.wav"), dir.File("b_out.wav"), lockstep, options);
    a.CallTo(b.port, CodecNamed(a.engine, GetParam()));
    b.CallTo(a.port, CodecNamed(b.engine, GetParam()));
    a.Finish();
    b.Finish();

    SChannelStatistics statsA, statsB;
    ASSERT_TRUE(a.engine.GetStatistics(a.channel, statsA));
    ASSERT_TRUE(b.engine.GetStatistics(b.channel, statsB));
    a.engine.VeTerminate();
    b.engine.VeTerminate();

    struct Heard {
        const char* who;
        std::string path;
        double far, own;
    };
    for (const Heard& h : {Heard{"a", dir.File("a_out.wav"), 1000, 440}, Heard{"b", dir.File("b_out.wav"), 440, 1000}}) {
        const auto out = ReadOutput(h.path);
        ASSERT_GE(out.size(), 6u * 8000) << h.who;
        // From 0.5 s to 5.5 s: past the start-up of the jitter buffer, before the input ends.
        for (std::size_t start = 4000; start + 4000 <= 44000; start += 4000) {
            const double far = Goertzel(out, start, start + 4000, h.far);
            const double own = Goertzel(out, start, start + 4000, h.own);
            ASSERT_GT(far, 100 * own) << h.who << " at sample " << start;
            ASSERT_GT(Rms(out, start, start + 4000), 8000 * 0.707 * 0.5) << h.who << " at sample " << start;
        }
    }
    for (const auto* s : {&statsA, &statsB}) {
        EXPECT_GE(s->packetsSent, 300u);
        EXPECT_GE(s->packetsReceived, 299u);
        EXPECT_EQ(s->packetsLost, 0);
        EXPECT_EQ(s->receive.malformed + s->receive.unknownPayload + s->receive.badPayload, 0u);
        EXPECT_GE(s->rtcpReceived, 1u);
        EXPECT_TRUE(s->haveRemoteReport);
        EXPECT_GE(s->roundTripMs, 0);
        EXPECT_LT(s->roundTripMs, 1000);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, TwoWayTone, ::testing::Values("PCMU", "PCMA", "G729"));

}  // namespace
