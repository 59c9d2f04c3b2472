// The coders on their own: the test pattern coded, cut into packets, put back together and
// decoded is close to what went in, for each format and picture size; a coded picture larger
// than CIF is refused.
#include <gtest/gtest.h>

#include <algorithm>

#include "media/video/VideoCoder.h"
#include "media/video/VideoPayload.h"
#include "media/video/VideoSource.h"

namespace {

// One coder configuration: the format, the picture size the encoder is opened with and must decode
// back to, and the bit rate; `name` becomes the test's suffix through the lambda given to
// INSTANTIATE_TEST_SUITE_P.
struct SCoderCase {
    const char* name;
    VideoFormat format;
    int width;
    int height;
    int bitRate;
};

class VideoCoder : public testing::TestWithParam<SCoderCase> {};

// Each of thirty test-pattern pictures goes the way a call sends it: encoded, cut by
// PacketiseVideo, fed packet by packet to the depacketiser, and the reassembled picture decoded.
// The worst luma PSNR over all thirty must stay above 30 dB.
TEST_P(VideoCoder, PatternComesBackCloseThroughPackets) {
    const SCoderCase& c = GetParam();
    CVideoEncoder encoder;
    CVideoDecoder decoder;
    std::string error;
    ASSERT_EQ(encoder.Open(c.format, c.width, c.height, 15, c.bitRate, error), 0) << error;
    ASSERT_EQ(decoder.Open(c.format, error), 0) << error;
    CVideoDepacketiser depacketiser(c.format);
    CTestPatternSource source(c.width, c.height);
    SVideoFrame in, out;
    std::vector<std::uint8_t> coded, picture;
    // Counts on across pictures, as an RTP sender's sequence would, so consecutive packets carry
    // consecutive numbers.
    std::uint16_t sequence = 0;
    double worst = 99;
    int decoded = 0;
    for (int index = 0; index < 30; ++index) {
        ASSERT_TRUE(source.Read(in));
        ASSERT_TRUE(encoder.Encode(in, coded));
        ASSERT_FALSE(coded.empty());
        const auto payloads = PacketiseVideo(c.format, coded.data(), coded.size());
        bool whole = false;
        std::uint32_t timestamp = 0;
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            // Only the last payload of a picture is pushed with the marker flag. All packets of
            // picture `index` share one timestamp, e.g. 3 * 6000 = 18000 for picture 3.
            whole = depacketiser.Push(payloads[i].data(), payloads[i].size(), i + 1 == payloads.size(), sequence++,
                                      static_cast<std::uint32_t>(index * 6000), picture, timestamp);
        }
        // `whole` holds only the last Push's result, so this checks that the marker packet
        // completed the picture.
        ASSERT_TRUE(whole);
        ASSERT_TRUE(decoder.Decode(picture.data(), picture.size(), out)) << "picture " << index;
        ++decoded;
        ASSERT_EQ(out.width, c.width);
        ASSERT_EQ(out.height, c.height);
        // Source and decoded picture are compared directly, since each picture is decoded before
        // the next is read.
        worst = std::min(worst, LumaPsnr(in, out));
    }
    EXPECT_EQ(decoded, 30);
    std::printf("%s: worst luma PSNR %.1f dB\n", c.name, worst);
    EXPECT_GT(worst, 30);
}

// H.263 and MPEG-4, each at CIF (352x288, 384000 bit/s) and QCIF (176x144, 128000 bit/s).
INSTANTIATE_TEST_SUITE_P(Formats, VideoCoder,
                         testing::Values(SCoderCase{"H263Cif", VideoFormat::kH263, 352, 288, 384000},
                                         SCoderCase{"H263Qcif", VideoFormat::kH263, 176, 144, 128000},
                                         SCoderCase{"Mpeg4Cif", VideoFormat::kMpeg4, 352, 288, 384000},
                                         SCoderCase{"Mpeg4Qcif", VideoFormat::kMpeg4, 176, 144, 128000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A decoder that never saw the first picture must refuse each later picture coded against it, for
// both formats, until a picture from RequestKeyPicture arrives.
TEST(VideoDecoder, NothingIsShownBeforeTheFirstKeyPicture) {
    for (const VideoFormat format : {VideoFormat::kH263, VideoFormat::kMpeg4}) {
        CVideoEncoder encoder;
        CVideoDecoder decoder;
        std::string error;
        ASSERT_EQ(encoder.Open(format, 176, 144, 15, 128000, error), 0) << error;
        ASSERT_EQ(decoder.Open(format, error), 0) << error;
        CTestPatternSource source(176, 144);
        SVideoFrame in, out;
        std::vector<std::uint8_t> coded;
        // The first (key) picture never reaches the decoder; the ones after it refer to it.
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(source.Read(in));
            ASSERT_TRUE(encoder.Encode(in, coded));
            // Picture 0 is encoded but withheld; pictures 1 to 4 must each fail to decode.
            if (i > 0) {
                EXPECT_FALSE(decoder.Decode(coded.data(), coded.size(), out)) << "picture " << i;
            }
        }
        // The next Encode after this request must give a picture the decoder can decode without
        // any earlier one.
        encoder.RequestKeyPicture();
        ASSERT_TRUE(source.Read(in));
        ASSERT_TRUE(encoder.Encode(in, coded));
        ASSERT_TRUE(decoder.Decode(coded.data(), coded.size(), out));
        EXPECT_GT(LumaPsnr(in, out), 30);
    }
}

// Three 704x576 pictures, the first of them included, must each fail to decode in both formats,
// although the encoder accepts that size.
TEST(VideoDecoder, PicturesLargerThanCifAreRefused) {
    for (const VideoFormat format : {VideoFormat::kH263, VideoFormat::kMpeg4}) {
        // 4CIF is a size both coders can make.
        CVideoEncoder encoder;
        CVideoDecoder decoder;
        std::string error;
        ASSERT_EQ(encoder.Open(format, 704, 576, 15, 1000000, error), 0) << error;
        ASSERT_EQ(decoder.Open(format, error), 0) << error;
        CTestPatternSource source(704, 576);
        SVideoFrame in, out;
        std::vector<std::uint8_t> coded;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(source.Read(in));
            ASSERT_TRUE(encoder.Encode(in, coded));
            EXPECT_FALSE(decoder.Decode(coded.data(), coded.size(), out));
        }
    }
}

// What a window draws: studio-range YUV to RGB, each colour within two steps per channel.
TEST(VideoPicture, YuvBecomesTheColoursItStandsFor) {
    // Each case gives studio-range Y, U and V levels and the colour expected as 0xRRGGBB, e.g.
    // 16/128/128 for black and 235/128/128 for white.
    struct {
        std::uint8_t y, u, v;
        std::uint32_t rgb;
    } const cases[] = {
        {16, 128, 128, 0x000000}, {235, 128, 128, 0xFFFFFF}, {81, 90, 240, 0xFF0000},
        {145, 54, 34, 0x00FF00},  {41, 240, 110, 0x0000FF},  {126, 128, 128, 0x808080},
    };
    for (const auto& c : cases) {
        SVideoFrame frame;
        // The fills rely on Y, U and V lying one after another in `data`: Y() to U() is luma, U()
        // to V() is one chroma plane, and V() to the end is the other.
        frame.Allocate(4, 2);
        std::fill(frame.Y(), frame.U(), c.y);
        std::fill(frame.U(), frame.V(), c.u);
        std::fill(frame.V(), frame.data.data() + frame.data.size(), c.v);
        std::uint32_t pixels[8] = {};
        ASSERT_TRUE(FrameToRgb32(frame, pixels));
        for (const std::uint32_t pixel : pixels) {
            // The top byte of every converted pixel must be 0xFF whatever the colour.
            EXPECT_EQ(pixel >> 24, 0xFFu);
            // Shifts 16, 8 and 0 pick the red, green and blue bytes out of both the pixel and
            // `c.rgb`.
            for (int shift : {16, 8, 0}) {
                const int got = static_cast<int>((pixel >> shift) & 0xFF);
                const int want = static_cast<int>((c.rgb >> shift) & 0xFF);
                EXPECT_NEAR(got, want, 2)
                    << int(c.y) << "," << int(c.u) << "," << int(c.v) << " shift " << shift;
            }
        }
    }
    // Eight bytes cover only the 4x2 luma plane and leave no chroma, so the conversion must return
    // false.
    SVideoFrame shortFrame;
    shortFrame.Allocate(4, 2);
    shortFrame.data.resize(8);
    std::uint32_t pixels[8] = {};
    EXPECT_FALSE(FrameToRgb32(shortFrame, pixels));
}

}  // namespace
