// The engine as the media streams see it: the binding's codec records and one call set up in
// the order the audio stream uses.
#include <gtest/gtest.h>

#include "EngineHarness.h"
#include "Signal.h"
#include "media/engine/EngineBinding.h"
#include "support/TempDir.h"

using namespace voice;
using namespace engine_test;
using signal_test::Goertzel;
using signal_test::Tone;

namespace {

// The four records come in a fixed order with payloads 8, 0, 18 and 101. Each has 160 samples at
// 8000 Hz, which is 20 ms per packet.
TEST(EngineBinding, CodecRecordsCarryNamePayloadAndPacketSize) {
    CEngineBinding binding;
    ASSERT_EQ(binding.VeInit(), 0);
    struct Expected {
        const char* name;
        int payload;
    };
    const Expected expected[] = {{"PCMA", 8}, {"PCMU", 0}, {"G729", 18}, {"audio/telephone-event", 101}};
    ASSERT_EQ(binding.VeCodecCount(), 4);
    for (int i = 0; i < 4; ++i) {
        VeCodecRecord record;
        ASSERT_EQ(binding.VeCodecAt(i, record), 0);
        EXPECT_EQ(record.name, expected[i].name);
        EXPECT_EQ(record.payload, expected[i].payload);
        EXPECT_EQ(record.packetSize, 160);
        EXPECT_EQ(record.frequency, 8000);
    }
    VeCodecRecord record;
    // An index one past the end, or below zero, returns -1.
    EXPECT_EQ(binding.VeCodecAt(4, record), -1);
    EXPECT_EQ(binding.VeCodecAt(-1, record), -1);
    EXPECT_EQ(binding.VeTerminate(), 0);
}

// One side sets up in the audio stream's order (receive half, then send half, with the
// telephone-event payload agreed as 96); the far side is a plain engine.
TEST(EngineBinding, CallInTheStreamsOrderCarriesVoiceAndDigits) {
    TempDir dir;
    // The near side sends Tone(700, 3). The far side sends 3 × 8000 zero samples, which is three
    // seconds of silence at 8 kHz.
    WriteInput(dir.File("tone.wav"), Tone(700, 3));
    WriteInput(dir.File("silence.wav"), std::vector<std::int16_t>(3 * 8000, 0));
    // The near device and the far side share one lockstep, so both advance frame by frame
    // together.
    auto lockstep = std::make_shared<CLockstep>(2);
    SEngineOptions options;
    options.noiseSuppression = false;
    options.echoCancellation = false;
    Side far(dir.File("silence.wav"), dir.File("far_out.wav"), lockstep, options);

    CVoiceEngine engine;
    engine.SetOptions(options);
    SFileDeviceOptions deviceOptions;
    deviceOptions.pacing = Pacing::kLockstep;
    deviceOptions.lockstep = lockstep;
    engine.SetAudioDevice(std::make_shared<CFileDevice>(dir.File("tone.wav"), "", deviceOptions));
    CEngineBinding binding(&engine);
    ASSERT_EQ(binding.VeInit(), 0);
    VeCodecRecord pcma, events;
    ASSERT_EQ(binding.VeCodecAt(0, pcma), 0);
    ASSERT_EQ(binding.VeCodecAt(3, events), 0);
    // The telephone-event record is given payload 96 to match the 96 passed to the far side's
    // CallTo.
    events.payload = 96;

    const int channel = binding.VeCreateChannel();
    ASSERT_GE(channel, 0);
    EXPECT_EQ(binding.VeSetSoundDevices(-1, -1), 0);
    EXPECT_EQ(binding.VeSetSendPort(channel, far.port), 0);
    EXPECT_EQ(binding.VeSetSendAddress(channel, "127.0.0.1"), 0);
    // Port 0 lets the engine choose the receive port, which `engine.LocalPort(channel)` reads back
    // for the far side.
    EXPECT_EQ(binding.VeSetLocalReceiver(channel, 0, "127.0.0.1"), 0);
    // The receive half is fully set up and started before the send codec, the event payload and
    // the send are set.
    EXPECT_EQ(binding.VeSetReceivePayload(channel, pcma), 0);
    EXPECT_EQ(binding.VeSetReceivePayload(channel, events), 0);
    EXPECT_EQ(binding.VeStartReceive(channel), 0);
    EXPECT_EQ(binding.VeStartPlayout(channel), 0);
    EXPECT_EQ(binding.VeSetSendCodec(channel, pcma), 0);
    EXPECT_EQ(binding.VeSetEventPayload(channel, 96), 0);
    EXPECT_EQ(binding.VeStartSend(channel), 0);

    far.CallTo(engine.LocalPort(channel), CodecNamed(far.engine, "PCMA"), -1, 96);
    // The digit 3 reaches the far side as 3 and '#' as 11, giving the expected {3, 11}.
    EXPECT_EQ(binding.VeSendDigit(channel, 3, false), 0);
    EXPECT_EQ(binding.VeSendDigit(channel, '#', false), 0);
    far.Finish();
    // The stream is torn down in the reverse order of its setup.
    EXPECT_EQ(binding.VeStopSend(channel), 0);
    EXPECT_EQ(binding.VeStopPlayout(channel), 0);
    EXPECT_EQ(binding.VeStopReceive(channel), 0);
    EXPECT_EQ(binding.VeDeleteChannel(channel), 0);
    EXPECT_EQ(binding.VeTerminate(), 0);

    EXPECT_EQ(far.engine.TakeReceivedDigits(far.channel), (std::vector<int>{3, 11}));
    const auto out = ReadOutput(dir.File("far_out.wav"));
    // 3 × 8000 samples is the full three seconds of tone.
    ASSERT_GE(out.size(), 3u * 8000);
    // The energy at 700 Hz must be more than 100 times the energy at 1000 Hz over the same span,
    // so the tone itself was carried and not just noise.
    EXPECT_GT(Goertzel(out, 8000, 16000, 700), 100 * Goertzel(out, 8000, 16000, 1000));
}

TEST(EngineBinding, PlayFileFailsCleanlyOnAMissingFile) {
    CEngineBinding binding;
    ASSERT_EQ(binding.VeInit(), 0);
    // A missing file returns -1, and stopping afterwards with nothing playing still returns 0.
    EXPECT_EQ(binding.VePlayFile("/nonexistent/busy.wav", true), -1);
    EXPECT_EQ(binding.VeStopFile(), 0);
}

}  // namespace
