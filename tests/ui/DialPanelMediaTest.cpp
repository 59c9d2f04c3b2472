// The dial panel's sound and video controls under Qt's offscreen platform: the volume sliders
// and the microphone switch on the mixer of a PulseAudio null sink (the server is the test's
// own, reached through ALSA's default device and its pulse plugin), and the video window fed
// by a real video stream with the moving test picture. PEXILO_SCREENSHOT_DIR=DIR saves
// pictures there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <set>
#include <thread>

#include "app/PreferenceSetting.h"
#include "client/VideoControls.h"
#include "media/NatProbe.h"
#include "media/StreamSet.h"
#include "media/VideoStream.h"
#include "media/engine/SoundSystemLeaks.h"
#include "sip/UdpTestPeer.h"
#include "support/FakeVoiceEngine.h"
#include "support/PulseServer.h"
#include "support/Screenshot.h"
#include "support/TempDir.h"
#include "ui/DialPanel.h"
#include "ui/NullBackend.h"
#include "ui/ResGallery.h"
#include "ui/SkinControls.h"
#include "ui/VideoDisplay.h"

namespace {

using voice::CSoundSystemLeaksIgnored;

// A phone without calls whose video is one real stream with a chosen source, and whose mixer
// device and call video the test sets.
class MediaBackend : public NullBackend {
public:
    explicit MediaBackend(PreferenceSetting& settings) : NullBackend(settings) {}
    ~MediaBackend() override { video.StopPreview(); }

    bool HasVideoDevice() override { return hasDevice; }
    int StartVideoPreview(IVideoSink* window) override {
        video.SetPreviewWindow(window);
        return video.StartPreview();
    }
    void StopVideoPreview() override { video.StopPreview(); }
    bool VideoPreviewRunning() override { return video.PreviewRunning(); }
    bool CallHasVideo() override { return callVideo; }
    std::string MixerDevice() override { return mixerDevice; }

    CVideoStream video;
    bool hasDevice = true;
    bool callVideo = false;
    std::string mixerDevice;
};

event::Call CallEvent(event::CallKind kind) {
    event::Call call;
    call.kind = kind;
    return call;
}

event::Call HungUpByFarEnd() {
    event::Call call = CallEvent(event::CallKind::kHangup);
    call.by = event::HungUpBy::kRemote;
    return call;
}

class DialPanelMedia : public testing::Test {
protected:
    PreferenceSetting settings{"/dev/null"};
    MediaBackend phone{settings};
};

class DialPanelMixer : public DialPanelMedia {
protected:
    [[maybe_unused]] CSoundSystemLeaksIgnored ignored_;
    TempDir dir_;
    CPulseServer pulse_{dir_};
};

TEST_F(DialPanelMixer, SlidersWriteTheSinkAndSourceAndFollowChangesMadeElsewhere) {
    ASSERT_TRUE(pulse_.Running()) << "pulseaudio did not start (package pulseaudio)";
    DialPanel panel(phone);
    panel.resize(300, 520);
    panel.show();
    VSliderCtrl* speaker = panel.SpeakerSlider();
    VSliderCtrl* mic = panel.MicSlider();
    ASSERT_TRUE(speaker->isEnabled()) << "the speaker slider found no mixer on the default device";
    ASSERT_TRUE(mic->isEnabled());
    EXPECT_EQ(speaker->maximum(), 65536);
    EXPECT_EQ(speaker->value(), 65536);  // the sink starts at full volume
    EXPECT_TRUE(panel.MicOn());

    // A click on the slider writes both channels of the sink.
    QTest::mouseClick(speaker, Qt::LeftButton, {}, QPoint(speaker->width() / 4, speaker->height() / 2));
    const long clicked = speaker->value();
    EXPECT_LT(clicked, 65536 / 2);
    EXPECT_EQ(PulseVolumes("sink", "nullsink"), (std::vector<long>{clicked, clicked}));
    QTest::mouseClick(mic, Qt::LeftButton, {}, QPoint(mic->width() / 2, mic->height() / 2));
    EXPECT_EQ(PulseVolumes("source", "nullsink.monitor"), (std::vector<long>{mic->value(), mic->value()}));

    // Changes made by another program reach the sliders through the event loop.
    Shell("pactl set-sink-volume nullsink 16384");
    EXPECT_TRUE(QTest::qWaitFor([&] { return speaker->value() == 16384; }, 5000)) << speaker->value();
    Shell("pactl set-source-volume nullsink.monitor 50000");
    EXPECT_TRUE(QTest::qWaitFor([&] { return mic->value() == 50000; }, 5000)) << mic->value();
    // ... and a move made there is not written back over the other channel's own value.
    Shell("pactl set-sink-volume nullsink 20000 10000");
    EXPECT_TRUE(QTest::qWaitFor([&] { return speaker->value() == 20000; }, 5000)) << speaker->value();
    EXPECT_EQ(PulseVolumes("sink", "nullsink"), (std::vector<long>{20000, 10000}));
    Snapshot(&panel, "dial-panel-sliders");
}

TEST_F(DialPanelMixer, MicrophoneSwitchIsTheRecordingLinesMute) {
    ASSERT_TRUE(pulse_.Running()) << "pulseaudio did not start (package pulseaudio)";
    Shell("pactl set-source-mute nullsink.monitor 1");
    DialPanel panel(phone);
    EXPECT_FALSE(panel.MicOn());  // read from the mixer at initialisation
    EXPECT_EQ(panel.MicSwitch()->NormalImage(), 2523);

    Shell("pactl set-source-mute nullsink.monitor 0");
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.MicOn(); }, 5000));
    EXPECT_TRUE(phone.Sound().MicrophoneOn());
    EXPECT_EQ(panel.MicSwitch()->NormalImage(), 2520);

    QTest::mouseClick(panel.MicSwitch(), Qt::LeftButton);
    EXPECT_FALSE(panel.MicOn());
    EXPECT_FALSE(phone.Sound().MicrophoneOn());
    EXPECT_NE(Shell("pactl get-source-mute nullsink.monitor").find("yes"), std::string::npos);
}

TEST_F(DialPanelMedia, WithoutAMixerTheSlidersStayDisabledAtTheirFirstPositions) {
    [[maybe_unused]] CSoundSystemLeaksIgnored ignored;
    phone.mixerDevice = "hw:97";
    DialPanel panel(phone);
    EXPECT_FALSE(panel.SpeakerSlider()->isEnabled());
    EXPECT_FALSE(panel.MicSlider()->isEnabled());
    EXPECT_EQ(panel.SpeakerSlider()->value(), 65);
    EXPECT_EQ(panel.MicSlider()->value(), 80);
    EXPECT_TRUE(panel.MicOn());
    QTest::mouseClick(panel.MicSwitch(), Qt::LeftButton);  // still the panel's own switch
    EXPECT_FALSE(phone.Sound().MicrophoneOn());
}

TEST_F(DialPanelMedia, StartVideoWithoutADeviceSaysSoAndACallWithVideoShowsTheWindow) {
    phone.hasDevice = false;
    phone.mixerDevice = "hw:97";
    DialPanel panel(phone);
    panel.resize(300, 520);
    panel.show();
    panel.NumberBox()->setText("StartVideo");
    panel.ReturnCommand();
    EXPECT_TRUE(panel.Video()->isVisible());
    EXPECT_TRUE(panel.NumberBox()->text().isEmpty());
    QMessageBox* box = panel.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "error");
    EXPECT_EQ(box->text(), "No Video Device found");
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    EXPECT_FALSE(phone.VideoPreviewRunning());
    box->close();

    // The window goes when neither a preview nor the call's video needs it, comes with a call
    // that agreed on video, and goes when that call ends.
    QTest::mouseClick(panel.Video()->PreviewButton(), Qt::LeftButton);
    EXPECT_TRUE(panel.Video()->isVisible());  // the button asked for a preview again: no device
    panel.OnCallEvent(HungUpByFarEnd());
    EXPECT_FALSE(panel.Video()->isVisible());
    phone.callVideo = true;
    panel.OnCallEvent(CallEvent(event::CallKind::kAnswered));
    EXPECT_TRUE(panel.Video()->isVisible());
    phone.callVideo = false;
    panel.OnCallEvent(HungUpByFarEnd());
    EXPECT_FALSE(panel.Video()->isVisible());
}

TEST_F(DialPanelMixer, StartVideoShowsTheMovingTestPictureInThePreview) {
    phone.video.SetVideoSource("test");
    DialPanel panel(phone);
    // The preview's thread draws into the panel: it stops before the panel goes.
    struct SStopPreview {
        MediaBackend& phone;
        ~SStopPreview() { phone.StopVideoPreview(); }
    } stopFirst{phone};
    panel.resize(300, 520);
    panel.show();
    panel.NumberBox()->setText("StartVideo");
    panel.ReturnCommand();
    ASSERT_TRUE(panel.Video()->isVisible());
    EXPECT_EQ(panel.findChild<QMessageBox*>(), nullptr);
    ASSERT_TRUE(phone.VideoPreviewRunning());
    CVideoArea* local = panel.Video()->Local();
    ASSERT_TRUE(QTest::qWaitFor([&] { return local->FramesShown() >= 5; }, 5000)) << local->FramesShown();

    // The test picture as sent: CIF, with many colours, and moving.
    const QImage first = local->Picture();
    EXPECT_EQ(first.size(), QSize(352, 288));
    std::set<QRgb> colours;
    for (int y = 0; y < first.height(); y += 8) {
        for (int x = 0; x < first.width(); x += 8) colours.insert(first.pixel(x, y));
    }
    EXPECT_GT(colours.size(), 50u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return local->FramesShown() >= 8; }, 5000));
    EXPECT_NE(local->Picture(), first);
    EXPECT_EQ(panel.Video()->Received()->FramesShown(), 0u);
    Snapshot(&panel, "dial-panel-video-preview");

    // The window's button stops the preview and, outside a call, closes the window.
    QTest::mouseClick(panel.Video()->PreviewButton(), Qt::LeftButton);
    EXPECT_FALSE(phone.VideoPreviewRunning());
    EXPECT_FALSE(panel.Video()->isVisible());
}

// One end of a video call: a stream set on the fake voice engine with the test picture as its
// camera, on loopback ports of its own.
struct SVideoEnd {
    FakeVoiceEngine engine;
    CStreamSet set{&engine};

    SVideoEnd() {
        set.SetVideoSource(kTestPatternSourceName);
        EXPECT_TRUE(set.SetVideoCalls(true));
        SetAudioCapability(set);
        set.capability.address = htonl(INADDR_LOOPBACK);
        set.capability.port = siptest::FreeUdpPort();
        CMediaDes video = set.BasicVideo().capability;
        video.address = htonl(INADDR_LOOPBACK);
        video.port = siptest::FreeUdpPort();
        set.BasicVideo().SetCapability(video);
    }
    ~SVideoEnd() { set.StopAllStreams(); }
};

// A phone without calls whose video is the session's own video controls (client/VideoControls)
// over the near end's stream set.
class StreamSetVideoBackend : public NullBackend {
public:
    StreamSetVideoBackend(PreferenceSetting& settings, CStreamSet& streams)
        : NullBackend(settings), video_(&streams) {}
    bool HasVideoDevice() override { return video_.HasDevice(); }
    int StartVideoPreview(IVideoSink* window) override { return video_.StartPreview(window); }
    void StopVideoPreview() override { video_.StopPreview(); }
    bool VideoPreviewRunning() override { return video_.PreviewRunning(); }
    void SetVideoWindows(IVideoSink* received, IVideoSink* local) override {
        video_.SetWindows(received, local);
    }
    bool CallHasVideo() override { return video_.CallHasVideo(); }

private:
    VideoControls video_;
};

// The call screen over the phone's video controls: the panel's video window is the stream set's
// render and preview window, and a call that agreed on video shows the far end's picture.
TEST(DialPanelVideoCall, TheFarEndsPictureAndOursShowInTheVideoWindow) {
    SVideoEnd near, far;
    PreferenceSetting settings{"/dev/null"};
    {
        StreamSetVideoBackend phone(settings, near.set);
        DialPanel panel(phone);
        panel.resize(300, 520);
        panel.show();
        // The streams draw into the panel: they stop before it goes.
        struct SStopStreams {
            CStreamSet& set;
            ~SStopStreams() { set.StopAllStreams(); }
        } stopFirst{near.set};
        EXPECT_TRUE(phone.HasVideoDevice());
        EXPECT_FALSE(phone.CallHasVideo());

        MediaDesList offer, answer;
        ASSERT_EQ(near.set.GetLocalMediaDes(&offer, true), 0);
        ASSERT_EQ(far.set.SetRemoteMediaDes(&offer, false), 0);
        far.set.ApplyMediaChanges();
        ASSERT_EQ(far.set.GetLocalMediaDes(&answer, false), 0);
        ASSERT_EQ(near.set.SetRemoteMediaDes(&answer, true), 0);
        near.set.ApplyMediaChanges();
        ASSERT_TRUE(phone.CallHasVideo());
        panel.OnCallEvent(CallEvent(event::CallKind::kAnswered));
        ASSERT_TRUE(panel.Video()->isVisible());

        CVideoArea* received = panel.Video()->Received();
        CVideoArea* local = panel.Video()->Local();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return received->FramesShown() >= 10 && local->FramesShown() >= 10; }, 15000))
            << received->FramesShown() << " received, " << local->FramesShown() << " local";
        EXPECT_EQ(received->Picture().size(), QSize(352, 288));
        std::set<QRgb> colours;
        const QImage picture = received->Picture();
        for (int y = 0; y < picture.height(); y += 8) {
            for (int x = 0; x < picture.width(); x += 8) colours.insert(picture.pixel(x, y));
        }
        EXPECT_GT(colours.size(), 50u);
        // The preview's button does not take the camera from the call.
        QTest::mouseClick(panel.Video()->PreviewButton(), Qt::LeftButton);
        EXPECT_TRUE(near.set.BasicVideo().txOn);
        Snapshot(&panel, "dial-panel-video-call");

        near.set.StopAllStreams();
        panel.OnCallEvent(HungUpByFarEnd());
        EXPECT_FALSE(panel.Video()->isVisible());
    }
}

// A window that cannot keep up sees the newest picture, not a queue of old ones.
TEST(VideoAreaTest, PicturesArrivingFasterThanTheyAreDrawnAreDroppedButTheNewestIsShown) {
    CVideoArea area;
    std::thread graph([&] {
        SVideoFrame frame;
        for (int i = 0; i < 10; ++i) {
            CTestPatternSource::Draw(i, 176, 144, frame);
            area.OnVideoFrame(frame);
        }
        frame.Allocate(704, 576);  // larger than CIF: never shown
        area.OnVideoFrame(frame);
    });
    graph.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(area.FramesShown(), 1u);
    EXPECT_EQ(area.FramesDropped(), 9u);
    SVideoFrame last;
    CTestPatternSource::Draw(9, 176, 144, last);
    QImage expected(176, 144, QImage::Format_RGB32);
    ASSERT_TRUE(FrameToRgb32(last, reinterpret_cast<std::uint32_t*>(expected.bits())));
    EXPECT_EQ(area.Picture(), expected);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Gallery().Load({QStringLiteral(PEXILO_GALLERY_DIR)});
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
