// The RTP payload formats of video: H.263 in RFC 4629 payloads, MPEG-4 visual in RFC 3016
// payloads. Pictures cut into packets come back whole; the RFC 4629 header says where a start
// code was shortened; a lost, malformed or oversized picture is dropped, never half delivered.
#include <gtest/gtest.h>

#include <random>

#include "media/video/VideoPayload.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A coded picture of `size` bytes: a start code at the front and every `every` bytes, noise
// without start codes between.
Bytes Picture(VideoFormat format, std::size_t size, std::size_t every, unsigned seed = 1) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(1 + random() % 255);
    for (std::size_t at = 0; at + 3 <= size; at += every) {
        bytes[at] = 0;
        bytes[at + 1] = 0;
        bytes[at + 2] = format == VideoFormat::kH263 ? static_cast<std::uint8_t>(0x80 | ((at / every) % 31) << 2) : 0x01;
    }
    return bytes;
}

struct SDelivery {
    std::vector<Bytes> pictures;
    std::vector<std::uint32_t> timestamps;
};

// Sends pictures through packetiser and depacketiser, leaving out the packets `lose` names
// (by their overall index).
SDelivery Deliver(VideoFormat format, const std::vector<Bytes>& pictures, const std::vector<std::size_t>& lose = {}) {
    CVideoDepacketiser depacketiser(format);
    SDelivery out;
    std::uint16_t sequence = 65530;  // wraps on the way
    std::size_t index = 0;
    for (std::size_t p = 0; p < pictures.size(); ++p) {
        const auto payloads = PacketiseVideo(format, pictures[p].data(), pictures[p].size());
        for (std::size_t i = 0; i < payloads.size(); ++i, ++index, ++sequence) {
            EXPECT_LE(payloads[i].size(), kMaxVideoPayload);
            if (std::find(lose.begin(), lose.end(), index) != lose.end()) continue;
            Bytes picture;
            std::uint32_t timestamp = 0;
            if (depacketiser.Push(payloads[i].data(), payloads[i].size(), i + 1 == payloads.size(), sequence,
                                  static_cast<std::uint32_t>(3000 * p), picture, timestamp)) {
                out.pictures.push_back(picture);
                out.timestamps.push_back(timestamp);
            }
        }
    }
    return out;
}

class VideoPayload : public testing::TestWithParam<VideoFormat> {};

TEST_P(VideoPayload, PicturesOfAnySizeComeBackWhole) {
    const VideoFormat format = GetParam();
    std::vector<Bytes> pictures;
    for (std::size_t size : {3u, 100u, 1199u, 1200u, 1201u, 5000u, 40000u}) {
        pictures.push_back(Picture(format, size, 700, static_cast<unsigned>(size)));
    }
    pictures.push_back(Picture(format, 9000, 100000));  // one start code only: cut anywhere
    const SDelivery out = Deliver(format, pictures);
    ASSERT_EQ(out.pictures.size(), pictures.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(out.pictures[i], pictures[i]) << "picture " << i;
        EXPECT_EQ(out.timestamps[i], 3000 * i);
    }
}

TEST_P(VideoPayload, PacketsStartAtStartCodesWhereOnesAreInReach) {
    const VideoFormat format = GetParam();
    const Bytes picture = Picture(format, 6000, 900);
    const auto payloads = PacketiseVideo(format, picture.data(), picture.size());
    ASSERT_GT(payloads.size(), 1u);
    for (const Bytes& payload : payloads) {
        if (format == VideoFormat::kH263) {
            // RFC 4629: P set and the start code's two zero bytes left out; no VRC, no extra
            // picture header.
            ASSERT_GE(payload.size(), 3u);
            EXPECT_EQ(payload[0], 0x04);
            EXPECT_EQ(payload[1], 0x00);
            EXPECT_GE(payload[2], 0x80);
        } else {
            ASSERT_GE(payload.size(), 3u);
            EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 3), (Bytes{0, 0, 1}));
        }
    }
}

TEST_P(VideoPayload, APictureWithALostPacketIsDroppedAndTheNextOneStillComes) {
    const VideoFormat format = GetParam();
    const std::vector<Bytes> pictures = {Picture(format, 3000, 700, 1), Picture(format, 3000, 700, 2),
                                         Picture(format, 3000, 700, 3), Picture(format, 3000, 700, 4)};
    // Picture 0: its middle packet; picture 2: its final (marker) packet.
    const std::size_t perPicture = PacketiseVideo(format, pictures[0].data(), pictures[0].size()).size();
    ASSERT_GE(perPicture, 3u);
    const SDelivery out = Deliver(format, pictures, {1, 3 * perPicture - 1});
    ASSERT_EQ(out.pictures.size(), 2u);
    EXPECT_EQ(out.pictures[0], pictures[1]);
    EXPECT_EQ(out.pictures[1], pictures[3]);
}

INSTANTIATE_TEST_SUITE_P(Formats, VideoPayload, testing::Values(VideoFormat::kH263, VideoFormat::kMpeg4),
                         [](const auto& info) { return info.param == VideoFormat::kH263 ? "H263" : "Mpeg4"; });

TEST(VideoPayloadH263, HeaderFieldsOfOtherSendersAreHonoured) {
    CVideoDepacketiser depacketiser(VideoFormat::kH263);
    Bytes picture;
    std::uint32_t timestamp = 0;
    // V set (one VRC byte) and PLEN 2 (an extra picture header of two bytes), then P set on a
    // second packet: the data after those bytes, with the start code's zeros put back.
    const Bytes first = {0x02 | 0x00, 2 << 3, 0x55, 0xEE, 0xEE, 0x80, 0x02, 0x03};
    const Bytes second = {0x04, 0x00, 0x81, 0x09};
    EXPECT_FALSE(depacketiser.Push(first.data(), first.size(), false, 10, 7, picture, timestamp));
    EXPECT_TRUE(depacketiser.Push(second.data(), second.size(), true, 11, 7, picture, timestamp));
    EXPECT_EQ(picture, (Bytes{0x80, 0x02, 0x03, 0x00, 0x00, 0x81, 0x09}));
    EXPECT_EQ(timestamp, 7u);
}

TEST(VideoPayloadH263, MalformedHeadersDropThePicture) {
    CVideoDepacketiser depacketiser(VideoFormat::kH263);
    Bytes picture;
    std::uint32_t timestamp = 0;
    const Bytes good = {0x04, 0x00, 0x80, 0x01};
    const Bytes tooShort = {0x04};
    const Bytes extraHeaderBeyondPacket = {0x01, 0xF8, 0x80};  // PLEN 63 in a 3-byte packet
    EXPECT_FALSE(depacketiser.Push(tooShort.data(), tooShort.size(), true, 1, 100, picture, timestamp));
    EXPECT_FALSE(depacketiser.Push(extraHeaderBeyondPacket.data(), extraHeaderBeyondPacket.size(), true, 2, 200,
                                   picture, timestamp));
    EXPECT_TRUE(depacketiser.Push(good.data(), good.size(), true, 3, 300, picture, timestamp));
    EXPECT_EQ(depacketiser.DroppedPictures(), 2u);
}

TEST(VideoPayloadLimits, APictureBeyondTheLimitIsDroppedWithoutGrowing) {
    CVideoDepacketiser depacketiser(VideoFormat::kMpeg4);
    const Bytes payload(1400, 0x11);
    Bytes picture;
    std::uint32_t timestamp = 0;
    std::uint16_t sequence = 0;
    const std::size_t packets = kMaxCodedPicture / payload.size() + 2;
    for (std::size_t i = 0; i < packets; ++i) {
        EXPECT_FALSE(depacketiser.Push(payload.data(), payload.size(), i + 1 == packets, sequence++, 9, picture,
                                       timestamp));
    }
    EXPECT_EQ(depacketiser.DroppedPictures(), 1u);
    // The next picture is taken again.
    EXPECT_TRUE(depacketiser.Push(payload.data(), payload.size(), true, sequence++, 10, picture, timestamp));
    EXPECT_EQ(picture.size(), payload.size());
}

}  // namespace
