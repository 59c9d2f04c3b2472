// The mixer controls on a sound card: the PulseAudio null sink of a server of the test's own,
// reached through ALSA's pulse plugin. The plugin's mixer offers a "Master" element (playback
// volume and switch, the default sink) and a "Capture" element (capture volume and switch, the
// default source).
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "media/engine/SoundSystemLeaks.h"
#include "media/MixerFader.h"
#include "media/MuteControl.h"
#include "support/PulseServer.h"


namespace {

using voice::CSoundSystemLeaksIgnored;

// Waits on the control's descriptors, as the event loop would, until `done` holds (5 s at most).
template <typename Done>
bool WaitForEvents(IPollSource& source, Done done) {
    for (int i = 0; i < 50 && !done(); ++i) {
        std::vector<pollfd> fds = source.PollDescriptors();
        if (fds.empty()) return false;
        if (::poll(fds.data(), fds.size(), 100) > 0) source.OnReadable();
    }
    return done();
}

class MixerPulse : public testing::Test {
protected:
    [[maybe_unused]] CSoundSystemLeaksIgnored ignored_;
    TempDir dir_;
    CPulseServer pulse_{dir_};
};

TEST_F(MixerPulse, SpeakerSliderMovesTheSinkAndFollowsChangesMadeElsewhere) {
    ASSERT_TRUE(pulse_.Running()) << "pulseaudio did not start (package pulseaudio)";
    CMixerFader speaker;
    ASSERT_EQ(speaker.Init("pulse", MixerLine::kDstSpeakers, MixerLine::kSrcWaveOut, MixerLine::kControlVolume,
                           FaderMode::kBalanced, true),
              1);
    EXPECT_EQ(speaker.Base().lineName, "Master");
    ASSERT_EQ(speaker.MaxPosition(), 65536);

    // A vertical slider: a quarter down from the top is three quarters of the volume.
    speaker.VScroll(ScrollCode::kThumbTrack, 65536 / 4);
    EXPECT_EQ(PulseVolumes("sink", "nullsink"), (std::vector<long>{49152, 49152}));
    speaker.VScroll(ScrollCode::kEndScroll, 0);
    EXPECT_EQ(PulseVolumes("sink", "nullsink"), (std::vector<long>{65536, 65536}));

    int moved = -1;
    speaker.OnPositionChanged = [&](int trackbar) { moved = trackbar; };
    Shell("pactl set-sink-volume nullsink 16384 8192");
    ASSERT_TRUE(WaitForEvents(speaker.Events(), [&] { return moved >= 0; }))
        << "no change event from the mixer's descriptors";
    EXPECT_EQ(moved, 65536 - 16384);
    EXPECT_EQ(speaker.TrackbarPosition(), 65536 - 16384);
    EXPECT_FLOAT_EQ(speaker.Balance(), -0.5f);

    // The slider keeps the balance it read when it writes again.
    speaker.VScroll(ScrollCode::kPageDown, 65536 / 2);
    EXPECT_EQ(PulseVolumes("sink", "nullsink"), (std::vector<long>{32768, 16384}));
}

TEST_F(MixerPulse, MicrophoneSliderMovesTheSourceVolume) {
    ASSERT_TRUE(pulse_.Running()) << "pulseaudio did not start (package pulseaudio)";
    CMixerFader microphone;
    ASSERT_EQ(microphone.Init("pulse", MixerLine::kDstWaveIn, MixerLine::kSrcMicrophone, MixerLine::kControlVolume,
                              FaderMode::kBalanced),
              1);
    EXPECT_EQ(microphone.Base().lineName, "Capture");
    microphone.HScroll(ScrollCode::kThumbTrack, 65536 / 2);
    EXPECT_EQ(PulseVolumes("source", "nullsink.monitor"), (std::vector<long>{32768, 32768}));
    // Codes other than paging, tracking and the end of a scroll write nothing.
    microphone.HScroll(/*line down*/ 1, 0);
    EXPECT_EQ(PulseVolumes("source", "nullsink.monitor"), (std::vector<long>{32768, 32768}));
}

TEST_F(MixerPulse, MutesReadAndFollowTheSwitches) {
    ASSERT_TRUE(pulse_.Running()) << "pulseaudio did not start (package pulseaudio)";
    int changes = 0;
    mutecontrol speaker;
    mutecontrol microphone;
    ASSERT_TRUE(speaker.Init("pulse", MixerLine::kDstSpeakers, MixerLine::kSrcWaveOut, [&] { ++changes; }));
    ASSERT_TRUE(microphone.Init("pulse", MixerLine::kDstWaveIn, MixerLine::kSrcMicrophone));
    EXPECT_EQ(speaker.Read(), 0);
    EXPECT_EQ(microphone.Read(), 0);

    Shell("pactl set-sink-mute nullsink 1");
    ASSERT_TRUE(WaitForEvents(speaker.Events(), [&] { return changes > 0; }));
    EXPECT_EQ(speaker.Read(), 1);

    ASSERT_TRUE(microphone.Write(true));
    EXPECT_NE(Shell("pactl get-source-mute nullsink.monitor").find("yes"), std::string::npos);
    EXPECT_EQ(microphone.Read(), 1);
}

TEST(MixerControls, WithoutAMixerTheSlidersStayDisabledAndMutesReadMinusOne) {
    [[maybe_unused]] CSoundSystemLeaksIgnored ignored;
    CMixerFader speaker;
    EXPECT_EQ(speaker.Init("hw:97", MixerLine::kDstSpeakers, MixerLine::kSrcWaveOut, MixerLine::kControlVolume,
                           FaderMode::kBalanced),
              0);
    EXPECT_FALSE(speaker.Enabled());
    EXPECT_EQ(speaker.MaxPosition(), 0);
    EXPECT_TRUE(speaker.Events().PollDescriptors().empty());
    speaker.SetFaderValue(10);  // nothing bound: nothing happens
    mutecontrol mute;
    EXPECT_FALSE(mute.Init("hw:97", MixerLine::kDstWaveIn, MixerLine::kSrcMicrophone));
    EXPECT_EQ(mute.Read(), -1);
    EXPECT_FALSE(mute.Write(true));
}

TEST(MixerControls, OnlyFaderControlTypesAndModesZeroToThreeAreAccepted) {
    CMixerFader fader;
    EXPECT_EQ(fader.Init("hw:97", MixerLine::kDstSpeakers, MixerLine::kSrcWaveOut, MixerLine::kControlMute, 2), 0);
    EXPECT_EQ(fader.Init("hw:97", MixerLine::kDstSpeakers, MixerLine::kSrcWaveOut, MixerLine::kControlVolume, 4), 0);
    EXPECT_EQ(MixerNameOfDevice(""), "default");
    EXPECT_EQ(MixerNameOfDevice("hw:1,0"), "hw:1");
    EXPECT_EQ(MixerNameOfDevice("plughw:CARD=USB,DEV=0"), "hw:USB");
    EXPECT_EQ(MixerNameOfDevice("pulse"), "pulse");
}

}  // namespace
