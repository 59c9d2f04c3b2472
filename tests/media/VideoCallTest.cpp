// Video between two stream sets over loopback RTP: each side offers or answers video, the
// capture graph sends the test pattern, the render graph decodes it, and the pictures that come
// out are close to those that went in. Also the video part of the stream set without a call:
// the "VideoCalls" switch, a machine without a camera, the window lists of conference streams.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "media/NatProbe.h"
#include "media/StreamSet.h"
#include "sip/UdpTestPeer.h"
#include "support/FakeVoiceEngine.h"

namespace {

// Decoded pictures as a window would get them, on the render graph's thread.
class CCollectingWindow : public IVideoSink {
public:
    void OnVideoFrame(const SVideoFrame& frame) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (frames_.size() < 400) frames_.push_back(frame);
        arrived_.notify_all();
    }
    bool WaitFor(std::size_t count, std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return arrived_.wait_for(lock, limit, [&] { return frames_.size() >= count; });
    }
    std::vector<SVideoFrame> Frames() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<SVideoFrame> frames_;
};

// One end of the call: a stream set on the fake voice engine with the test pattern as camera,
// audio and video on loopback ports of its own.
struct SEnd {
    FakeVoiceEngine engine;
    CStreamSet set{&engine};
    CCollectingWindow window;

    explicit SEnd(const std::vector<SCodecEntry>& videoCodecs) {
        set.SetVideoSource(kTestPatternSourceName);
        EXPECT_TRUE(set.SetVideoCalls(true));
        SetAudioCapability(set);
        set.capability.address = htonl(INADDR_LOOPBACK);
        set.capability.port = siptest::FreeUdpPort();
        CMediaDes video = set.BasicVideo().capability;
        video.address = htonl(INADDR_LOOPBACK);
        video.port = siptest::FreeUdpPort();
        video.videoCodecs = videoCodecs;
        set.BasicVideo().SetCapability(video);
        set.BasicVideo().SetRenderWindow(&window);
    }
};

// Decoded pictures against the far end's test pattern: the first one is matched to the sent
// picture it shows best (luma PSNR); the others are compared with the picture their timestamp
// says they are.
struct SQuality {
    double meanPsnr = 0;
    double worstPsnr = 99;
    double meanPsnrOneOff = 0;  // against the picture after the right one: shows the pattern moves
};

SQuality Compare(const std::vector<SVideoFrame>& frames, int frameRate) {
    SQuality quality;
    if (frames.empty()) return quality;
    const std::uint32_t step = kVideoClockRate / frameRate;
    SVideoFrame source;
    int first = 0;
    double best = -1;
    for (int index = 0; index < 600; ++index) {
        CTestPatternSource::Draw(index, frames[0].width, frames[0].height, source);
        const double psnr = LumaPsnr(frames[0], source);
        if (psnr > best) {
            best = psnr;
            first = index;
        }
    }
    for (const SVideoFrame& frame : frames) {
        const int index = first + static_cast<int>((frame.timestamp - frames[0].timestamp) / step);
        CTestPatternSource::Draw(index, frame.width, frame.height, source);
        const double psnr = LumaPsnr(frame, source);
        quality.meanPsnr += psnr / static_cast<double>(frames.size());
        quality.worstPsnr = std::min(quality.worstPsnr, psnr);
        CTestPatternSource::Draw(index + 1, frame.width, frame.height, source);
        quality.meanPsnrOneOff += LumaPsnr(frame, source) / static_cast<double>(frames.size());
    }
    return quality;
}

// Decoded pictures must stay within 30 dB of what was sent (luma PSNR, CIF at 384 kbit/s).
constexpr double kMinimumPsnr = 30;

struct SCallCase {
    const char* name;
    std::vector<SCodecEntry> offer;   // the offerer's codecs, in its order of preference
    std::vector<SCodecEntry> answer;  // the answerer's
    std::int32_t agreed;
};

class VideoCall : public testing::TestWithParam<SCallCase> {};

TEST_P(VideoCall, BothEndsDecodePicturesCloseToTheFarEndsCamera) {
    const SCallCase& c = GetParam();
    SEnd caller(c.offer), callee(c.answer);

    MediaDesList offer, answer;
    ASSERT_EQ(caller.set.GetLocalMediaDes(&offer, true), 0);
    ASSERT_EQ(offer.size(), 2u);
    ASSERT_EQ(callee.set.SetRemoteMediaDes(&offer, false), 0);
    callee.set.ApplyMediaChanges();
    ASSERT_EQ(callee.set.GetLocalMediaDes(&answer, false), 0);
    ASSERT_EQ(answer.size(), 2u);
    ASSERT_NE(answer[1].port, 0) << "video refused";
    ASSERT_EQ(answer[1].videoCodecs.size(), 1u);
    EXPECT_EQ(answer[1].videoCodecs[0].type, c.agreed);
    ASSERT_EQ(caller.set.SetRemoteMediaDes(&answer, true), 0);
    caller.set.ApplyMediaChanges();
    EXPECT_TRUE(caller.set.BasicVideo().txOn && caller.set.BasicVideo().rxOn);
    EXPECT_TRUE(callee.set.BasicVideo().txOn && callee.set.BasicVideo().rxOn);

    // Two seconds of pictures each way (15 a second).
    EXPECT_TRUE(callee.window.WaitFor(30, std::chrono::seconds(30))) << "the callee decoded too few pictures";
    EXPECT_TRUE(caller.window.WaitFor(30, std::chrono::seconds(30))) << "the caller decoded too few pictures";
    caller.set.StopAllStreams();
    callee.set.StopAllStreams();
    // The counts outlive the call.
    EXPECT_GE(caller.set.BasicVideo().FramesSent(), 30u);
    EXPECT_GE(callee.set.BasicVideo().FramesReceived(), 30u);

    for (CCollectingWindow* window : {&callee.window, &caller.window}) {
        const auto frames = window->Frames();
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames[0].width, 352);
        EXPECT_EQ(frames[0].height, 288);
        // The caller's first pictures may arrive before it decodes (its receiving starts with
        // the answer); a picture coded against one it missed is still shown, so judge the last
        // twenty.
        const std::vector<SVideoFrame> judged(frames.end() - std::min<std::ptrdiff_t>(20, std::ssize(frames)),
                                              frames.end());
        const SQuality quality = Compare(judged, 15);
        RecordProperty(window == &callee.window ? "psnr_callee" : "psnr_caller",
                       std::to_string(quality.meanPsnr));
        std::printf("%s %s: mean luma PSNR %.1f dB, worst %.1f dB (against the next picture %.1f dB)\n", c.name,
                    window == &callee.window ? "callee" : "caller", quality.meanPsnr, quality.worstPsnr,
                    quality.meanPsnrOneOff);
        EXPECT_GT(quality.meanPsnr, kMinimumPsnr);
        EXPECT_GT(quality.meanPsnr, quality.meanPsnrOneOff + 3) << "the comparison does not tell pictures apart";
    }
}

const SCodecEntry kH263Cif{VideoCodec::kH263, VideoCodec::kCIF, 150};
const SCodecEntry kMpeg4Cif{VideoCodec::kMP4VES, VideoCodec::kCIF, 150};

INSTANTIATE_TEST_SUITE_P(Codecs, VideoCall,
                         testing::Values(SCallCase{"H263", {kH263Cif, kMpeg4Cif}, {kH263Cif, kMpeg4Cif},
                                                   VideoCodec::kH263},
                                         SCallCase{"Mpeg4", {kMpeg4Cif, kH263Cif}, {kH263Cif, kMpeg4Cif},
                                                   VideoCodec::kMP4VES}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VideoStreamSet, VideoIsOfferedOnlyWithVideoCallsOnAndASource) {
    FakeVoiceEngine engine;
    CStreamSet set(&engine);
    SetAudioCapability(set);
    // No camera on this machine: the first device is looked for and not found.
    set.SetVideoSource("");
    EXPECT_FALSE(set.SetVideoCalls(true));
    std::string error;
    EXPECT_EQ(OpenVideoSource("", 176, 144, 15, error), nullptr);
    EXPECT_EQ(error, kNoVideoDeviceText);
    // A named device goes to the V4L2 input (loaded on first use), which finds no such device.
    EXPECT_EQ(OpenVideoSource("/dev/video97", 176, 144, 15, error), nullptr);
    EXPECT_EQ(error, VideoFailureText(-ENOENT, "AddCaptureDevice()"));
    MediaDesList offer;
    ASSERT_EQ(set.GetLocalMediaDes(&offer, true), 0);
    EXPECT_EQ(offer.size(), 1u);
    set.StopAllStreams();

    set.SetVideoSource(kTestPatternSourceName);
    EXPECT_FALSE(set.SetVideoCalls(false));
    ASSERT_EQ(set.GetLocalMediaDes(&offer, true), 0);
    EXPECT_EQ(offer.size(), 1u);
    set.StopAllStreams();

    ASSERT_TRUE(set.SetVideoCalls(true));
    ASSERT_EQ(set.GetLocalMediaDes(&offer, true), 0);
    ASSERT_EQ(offer.size(), 2u);
    EXPECT_EQ(offer[1].kind, MediaKind::kVideo);
    EXPECT_EQ(offer[1].videoCodecs, (std::vector<SCodecEntry>{kH263Cif, kMpeg4Cif}));
    set.StopAllStreams();
}

TEST(VideoStreamSet, ConferenceStreamsTakeTheRequestedWindowsInTurn) {
    FakeVoiceEngine engine;
    CStreamSet set(&engine);
    CCollectingWindow first, second;
    CMediaDes member;
    member.kind = MediaKind::kVideo;
    member.direction = MediaDirection::kSendOnly;
    member.address = htonl(INADDR_LOOPBACK);
    member.port = 40000;
    member.videoCodecs = {kH263Cif};

    // No window asked for: no stream.
    EXPECT_EQ(set.AddVideoStream(member), nullptr);

    set.RequestVideoWindow(&first);
    set.RequestVideoWindow(&second);
    set.RequestVideoWindow(&first);
    auto* a = static_cast<CVideoStream*>(set.AddVideoStream(member));
    auto* b = static_cast<CVideoStream*>(set.AddVideoStream(member));
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->Conference() && b->Conference());
    EXPECT_GE(a->id, 2);
    EXPECT_LE(a->id, 9);
    EXPECT_EQ(a->RenderWindow(), &first);
    EXPECT_EQ(b->RenderWindow(), &second);
    EXPECT_EQ(set.RenderList(), (std::vector<IVideoSink*>{&first, &second}));
    // The first window is still showing a member: asking for it again gives nothing.
    EXPECT_EQ(set.AddVideoStream(member), nullptr);
    EXPECT_TRUE(set.RequestList().empty());
    EXPECT_EQ(set.IdleVideoCount(), 6u);

    set.StopAllStreams();
    EXPECT_TRUE(set.RenderList().empty());
    EXPECT_EQ(set.IdleVideoCount(), 8u);
    EXPECT_EQ(a->RenderWindow(), nullptr);
}

}  // namespace
