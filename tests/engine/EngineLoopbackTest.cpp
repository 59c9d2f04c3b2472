// Two engines in one process, each on a file device, talking RTP to each other over loopback.
// The devices run in lock step, faster than real time.
#include <gtest/gtest.h>

#include "EngineHarness.h"
#include "Signal.h"
#include "support/TempDir.h"

using namespace voice;
using namespace engine_test;
using signal_test::Goertzel;
using signal_test::Rms;
using signal_test::Tone;

namespace {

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

TEST(MutedMicrophone, TheFarSideHearsSilenceWhileTheCallGoesOn) {
    TempDir dir;
    WriteInput(dir.File("a_in.wav"), Tone(440, 3));
    WriteInput(dir.File("b_in.wav"), Tone(1000, 3));
    auto lockstep = std::make_shared<CLockstep>(2);
    SEngineOptions options;
    options.noiseSuppression = false;
    options.echoCancellation = false;
    Side a(dir.File("a_in.wav"), dir.File("a_out.wav"), lockstep, options);
    Side b(dir.File("b_in.wav"), dir.File("b_out.wav"), lockstep, options);
    a.engine.SetInputMuted(true);
    a.CallTo(b.port, CodecNamed(a.engine, "PCMU"));
    b.CallTo(a.port, CodecNamed(b.engine, "PCMU"));
    a.Finish();
    b.Finish();
    SChannelStatistics statsA;
    ASSERT_TRUE(a.engine.GetStatistics(a.channel, statsA));
    a.engine.VeTerminate();
    b.engine.VeTerminate();

    EXPECT_GE(statsA.packetsSent, 100u);  // the muted side still sends its packets
    const auto heardByB = ReadOutput(dir.File("b_out.wav"));
    const auto heardByA = ReadOutput(dir.File("a_out.wav"));
    ASSERT_GE(heardByB.size(), 2u * 8000);
    ASSERT_GE(heardByA.size(), 2u * 8000);
    EXPECT_LT(Rms(heardByB, 4000, 20000), 100);                // A's 440 Hz never reaches B
    EXPECT_GT(Rms(heardByA, 4000, 20000), 8000 * 0.707 * 0.5);  // while A hears B's tone
}

}  // namespace
