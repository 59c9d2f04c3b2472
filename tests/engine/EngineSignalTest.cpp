// Digits and bad networks between two engines on loopback, on file devices in lock step.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "EngineHarness.h"
#include "Signal.h"
#include "support/TempDir.h"

using namespace voice;
using namespace engine_test;
using signal_test::Goertzel;
using signal_test::Rms;
using signal_test::Tone;

namespace {

TEST(EngineDigits, TelephoneEventsAreReportedByTheFarEngine) {
    TempDir dir;
    WriteInput(dir.File("silence.wav"), std::vector<std::int16_t>(8000 * 2, 0));
    auto lockstep = std::make_shared<CLockstep>(2);
    Side a(dir.File("silence.wav"), "", lockstep);
    Side b(dir.File("silence.wav"), dir.File("b_out.wav"), lockstep);
    std::mutex lock;
    std::vector<int> handed;
    b.engine.SetDigitHandler([&](int channel, int code) {
        std::lock_guard guard(lock);
        EXPECT_EQ(channel, b.channel);
        handed.push_back(code);
    });
    a.CallTo(b.port, CodecNamed(a.engine, "PCMU"), 101, -1);
    b.CallTo(a.port, CodecNamed(b.engine, "PCMU"), -1, 101);
    for (int digit : std::vector<int>{'1', '5', '#', '#', 0, 'D'}) ASSERT_EQ(a.engine.VeSendDigit(a.channel, digit, 0), 0);
    a.Finish();
    b.Finish();

    const std::vector<int> expected = {1, 5, 11, 11, 0, 15};
    EXPECT_EQ(b.engine.TakeReceivedDigits(b.channel), expected);
    std::lock_guard guard(lock);
    EXPECT_EQ(handed, expected);
    // Events replace audio: nothing of the digits is heard as tones.
    const auto out = ReadOutput(dir.File("b_out.wav"));
    EXPECT_LT(Rms(out, 0, out.size()), 50);
}

// Which of the eight DTMF frequencies are present in the loudest stretch of a recording.
std::vector<int> DtmfPairIn(const std::vector<std::int16_t>& out) {
    std::size_t best = 0;
    double bestRms = 0;
    for (std::size_t start = 0; start + 640 <= out.size(); start += 80) {
        const double rms = Rms(out, start, start + 640);
        if (rms > bestRms) {
            bestRms = rms;
            best = start;
        }
    }
    const int frequencies[] = {697, 770, 852, 941, 1209, 1336, 1477, 1633};
    double strongest = 0;
    for (int f : frequencies) strongest = std::max(strongest, Goertzel(out, best, best + 640, f));
    std::vector<int> present;
    for (int f : frequencies) {
        if (Goertzel(out, best, best + 640, f) > strongest / 10) present.push_back(f);
    }
    return present;
}

struct InBandCase {
    const char* codec;
    int digit;
    int inBandFlag;     // what the caller passes
    int eventPayload;   // -1: no telephone-event agreed
    std::vector<int> pair;
};

void PrintTo(const InBandCase& c, std::ostream* out) {
    *out << c.codec << " digit " << (c.digit >= ' ' ? std::string(1, static_cast<char>(c.digit)) : std::to_string(c.digit))
         << " in-band flag " << c.inBandFlag << " event payload " << c.eventPayload;
}

class InBandDigit : public ::testing::TestWithParam<InBandCase> {};

TEST_P(InBandDigit, FarSideHearsTheRightTonePair) {
    const InBandCase& c = GetParam();
    TempDir dir;
    WriteInput(dir.File("silence.wav"), std::vector<std::int16_t>(8000, 0));
    auto lockstep = std::make_shared<CLockstep>(2);
    Side a(dir.File("silence.wav"), "", lockstep);
    Side b(dir.File("silence.wav"), dir.File("b_out.wav"), lockstep);
    a.CallTo(b.port, CodecNamed(a.engine, c.codec), c.eventPayload, -1);
    b.CallTo(a.port, CodecNamed(b.engine, c.codec), -1, c.eventPayload);
    ASSERT_EQ(a.engine.VeSendDigit(a.channel, c.digit, c.inBandFlag), 0);
    a.Finish();
    b.Finish();
    EXPECT_TRUE(b.engine.TakeReceivedDigits(b.channel).empty());
    const auto out = ReadOutput(dir.File("b_out.wav"));
    EXPECT_EQ(DtmfPairIn(out), c.pair);
}

INSTANTIATE_TEST_SUITE_P(
    Digits, InBandDigit,
    ::testing::Values(InBandCase{"PCMU", '7', 1, -1, {852, 1209}}, InBandCase{"PCMA", '0', 1, 101, {941, 1336}},
                      // No event payload agreed: tones even though the caller did not ask for them.
                      InBandCase{"PCMU", '*', 0, -1, {941, 1209}}, InBandCase{"G729", 'A', 1, -1, {697, 1633}},
                      InBandCase{"G729", 9, 1, -1, {852, 1477}}));

// Lengths of the runs of 10 ms blocks that are silent (below a tenth of the tone's level).
int LongestSilentRunMs(const std::vector<std::int16_t>& out, std::size_t begin, std::size_t end, double level) {
    int run = 0, longest = 0;
    for (std::size_t start = begin; start + 80 <= end; start += 80) {
        run = Rms(out, start, start + 80) < level / 10 ? run + 10 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

struct LossCase {
    const char* codec;
    int longestSilenceMs;
};

void PrintTo(const LossCase& c, std::ostream* out) { *out << c.codec; }

class LossAndJitter : public ::testing::TestWithParam<LossCase> {};

TEST_P(LossAndJitter, ReceivedAudioHasNoGapLongerThanAFrame) {
    TempDir dir;
    const auto speech = signal_test::Buzz(10);
    WriteInput(dir.File("speech.wav"), speech);
    WriteInput(dir.File("silence.wav"), std::vector<std::int16_t>(8000 * 10, 0));
    auto lockstep = std::make_shared<CLockstep>(3);
    // The test signal is steady, which noise suppression would fade on purpose.
    SEngineOptions options;
    options.noiseSuppression = false;
    options.echoCancellation = false;
    options.rtcpIntervalMs = 1000;
    Side a(dir.File("speech.wav"), "", lockstep, options);
    Side b(dir.File("silence.wav"), dir.File("b_out.wav"), lockstep, options);
    // 5% loss and 0 to 40 ms of delay on the way from a to b.
    CLossyRelay relay(lockstep, b.port, 0.05, 2, 4733);
    a.CallTo(relay.Port(), CodecNamed(a.engine, GetParam().codec));
    b.CallTo(a.port, CodecNamed(b.engine, GetParam().codec));
    a.Finish();
    b.Finish();
    SChannelStatistics stats, sender;
    ASSERT_TRUE(b.engine.GetStatistics(b.channel, stats));
    ASSERT_TRUE(a.engine.GetStatistics(a.channel, sender));
    b.engine.VeTerminate();

    EXPECT_GT(relay.Lost(), 10);
    // The receiver's count matches the relay's, give or take the packets still held in the
    // relay at the end and the reordering around the first one.
    EXPECT_NEAR(static_cast<double>(stats.packetsLost), relay.Lost(), 3);
    // What the receiver's reports tell the sender: the loss so far (a late packet may still
    // lower it after the last report), and the jitter.
    ASSERT_TRUE(sender.haveRemoteReport);
    EXPECT_GT(sender.remoteCumulativeLost, 0);
    EXPECT_LE(sender.remoteCumulativeLost, stats.packetsLost + 3);
    EXPECT_GT(sender.remoteJitterMs, 3u);
    EXPECT_GE(sender.roundTripMs, 0);
    EXPECT_GT(stats.packetsLost, 10);
    EXPECT_GT(stats.jitterMs, 3u);
    EXPECT_GT(stats.receive.concealedFrames, 10u);
    const auto out = ReadOutput(dir.File("b_out.wav"));
    ASSERT_GE(out.size(), 10u * 8000);
    // From 1 s (the jitter buffer has settled) to 9.5 s.
    EXPECT_LE(LongestSilentRunMs(out, 8000, 76000, Rms(speech, 0, speech.size())), GetParam().longestSilenceMs);
}

// G.711 concealment fills every lost frame; G.729's own concealment may dip for a moment after
// a loss while its gain predictor recovers, never for more than a frame.
INSTANTIATE_TEST_SUITE_P(Codecs, LossAndJitter, ::testing::Values(LossCase{"PCMU", 0}, LossCase{"G729", 20}));

}  // namespace
