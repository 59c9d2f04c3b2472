// The echo canceller sits between playout and capture: a device whose microphone hears its own
// loudspeaker must not send the far end's voice back to it.
#include <gtest/gtest.h>

#include <deque>

#include "EngineHarness.h"
#include "Signal.h"
#include "support/TempDir.h"

using namespace voice;
using namespace engine_test;
using signal_test::Rms;

namespace {

// A file-less device in lock step whose capture is its own playout of `delayFrames` earlier,
// at half level: a loudspeaker heard by the microphone 40 ms later.
class CEchoingDevice : public CPacedDevice {
public:
    CEchoingDevice(std::shared_ptr<CLockstep> lockstep, int frames, int delayFrames)
        : CPacedDevice(Pacing::kLockstep, std::move(lockstep)), framesLeft_(frames) {
        for (int i = 0; i < delayFrames; ++i) played_.emplace_back(kFrameSamples, 0);
    }
    ~CEchoingDevice() override { Stop(); }

protected:
    bool Capture(std::int16_t* frame) override {
        if (framesLeft_-- <= 0) return false;
        const auto& echo = played_.front();
        for (int i = 0; i < kFrameSamples; ++i) frame[i] = static_cast<std::int16_t>(echo[i] / 2);
        played_.pop_front();
        return true;
    }
    void Playout(const std::int16_t* frame) override { played_.emplace_back(frame, frame + kFrameSamples); }

private:
    int framesLeft_;
    std::deque<std::vector<std::int16_t>> played_;
};

// Level of what the echoing side sends back during the last 3 s of 8 s of far-end speech.
double ReturnedLevel(bool echoCancellation) {
    TempDir dir;
    WriteInput(dir.File("speech.wav"), signal_test::Syllables(8));
    auto lockstep = std::make_shared<CLockstep>(2);
    SEngineOptions options;
    options.noiseSuppression = false;  // the canceller alone
    options.echoCancellation = echoCancellation;
    Side a(dir.File("speech.wav"), dir.File("a_out.wav"), lockstep, options);

    CVoiceEngine b;
    b.SetOptions(options);
    EXPECT_EQ(b.VeInit(), 0);
    auto device = std::make_shared<CEchoingDevice>(lockstep, 8 * 50 + 25, 2);
    b.SetAudioDevice(device);
    const int channel = b.VeCreateChannel();
    EXPECT_EQ(b.VeSetLocalReceiver(channel, 0, 0, "127.0.0.1"), 0);
    a.CallTo(b.LocalPort(channel), CodecNamed(a.engine, "PCMU"));
    EXPECT_EQ(b.VeSetSendPort(channel, a.port), 0);
    EXPECT_EQ(b.VeSetSendAddress(channel, "127.0.0.1"), 0);
    EXPECT_EQ(b.VeSetSendCodec(channel, CodecNamed(b, "PCMU")), 0);
    EXPECT_EQ(b.VeStartReceive(channel), 0);
    EXPECT_EQ(b.VeStartPlayout(channel), 0);
    EXPECT_EQ(b.VeStartSend(channel), 0);
    a.Finish();
    device->WaitDone();
    b.VeTerminate();
    const auto out = ReadOutput(dir.File("a_out.wav"));
    EXPECT_GE(out.size(), 8u * 8000);
    return Rms(out, 5 * 8000, 8 * 8000);
}

TEST(EngineEcho, CancellerTakesTheFarVoiceOutOfWhatIsSentBack) {
    const double without = ReturnedLevel(false);
    const double with = ReturnedLevel(true);
    // Without the canceller the far end hears itself at half level, some 1400 RMS.
    EXPECT_GT(without, 1000);
    // With it the echo is at least 20 dB lower once the canceller has converged.
    EXPECT_LT(with, without / 10) << "without " << without << ", with " << with;
}

}  // namespace
