// Video formats, picture sizes and the picture itself as the video path passes it around.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum class VideoFormat { kH263, kMpeg4 };

// The largest picture this client sends or accepts (CIF). Larger received pictures are dropped.
inline constexpr int kMaxVideoWidth = 352, kMaxVideoHeight = 288;
// The largest coded picture a depacketiser assembles; more is dropped, whatever the packets say.
inline constexpr std::size_t kMaxCodedPicture = 256 * 1024;
// RTP payload bytes per packet, header of the payload format included, so a packet with its IP,
// UDP and RTP headers stays well within an Ethernet frame.
inline constexpr std::size_t kMaxVideoPayload = 1200;
// RTP clock of every video payload format here.
inline constexpr int kVideoClockRate = 90000;

// One picture in planar YUV 4:2:0 (I420): the Y plane, then U, then V, rows without padding.
struct SVideoFrame {
    int width = 0;
    int height = 0;
    std::uint32_t timestamp = 0;  // RTP timestamp, 90 kHz
    std::vector<std::uint8_t> data;

    void Allocate(int w, int h) {
        width = w;
        height = h;
        data.assign(static_cast<std::size_t>(w) * h * 3 / 2, 0);
    }
    std::uint8_t* Y() { return data.data(); }
    std::uint8_t* U() { return data.data() + static_cast<std::size_t>(width) * height; }
    std::uint8_t* V() { return U() + static_cast<std::size_t>(width / 2) * (height / 2); }
    const std::uint8_t* Y() const { return data.data(); }
    const std::uint8_t* U() const { return data.data() + static_cast<std::size_t>(width) * height; }
    const std::uint8_t* V() const { return U() + static_cast<std::size_t>(width / 2) * (height / 2); }
};

// Width and height of a picture size code (2 QCIF, 4 CIF); CIF for anything else.
inline void PictureSize(std::int32_t sizeCode, int& width, int& height) {
    if (sizeCode == 2) {
        width = 176;
        height = 144;
    } else {
        width = 352;
        height = 288;
    }
}

// Peak signal-to-noise ratio of the Y planes of two pictures of one size, in dB (99 when equal).
double LumaPsnr(const SVideoFrame& a, const SVideoFrame& b);

// The picture as 32-bit pixels 0xFFRRGGBB, row after row (`out` holds width * height values), by
// the BT.601 studio-range equations the coders use. False when the picture's planes are short.
bool FrameToRgb32(const SVideoFrame& frame, std::uint32_t* out);
