// The body shared by the two video payload targets.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "media/video/VideoCoder.h"
#include "media/video/VideoPayload.h"

// Each record in the input is two length bytes (high byte first), one flag byte, then the payload,
// with the length clipped to what is left. Flag bit 0 marks the last packet of a picture, and bit
// 1 skips one sequence number as if a packet were lost.
inline int FuzzVideoPayload(VideoFormat format, const std::uint8_t* data, std::size_t size) {
    CVideoDepacketiser depacketiser(format);
    CVideoDecoder decoder;
    std::string error;
    if (decoder.Open(format, error) != 0) std::abort();
    std::vector<std::uint8_t> picture;
    SVideoFrame frame;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::size_t offset = 0;
    while (offset + 3 <= size) {
        const std::size_t length = std::min<std::size_t>(data[offset] << 8 | data[offset + 1], size - offset - 3);
        const std::uint8_t flags = data[offset + 2];
        offset += 3;
        if (flags & 0x02) ++sequence;
        std::uint32_t pictureTimestamp = 0;
        if (depacketiser.Push(data + offset, length, flags & 0x01, sequence++, timestamp, picture, pictureTimestamp)) {
            // A completed picture must carry the timestamp of the packets pushed for it.
            if (picture.empty() || picture.size() > kMaxCodedPicture || pictureTimestamp != timestamp) std::abort();
            // A decoded frame must stay within the size limits and hold one full plane plus two
            // quarter planes; for example, 176 by 144 gives 38016 bytes.
            if (decoder.Decode(picture.data(), picture.size(), frame) &&
                (frame.width > kMaxVideoWidth || frame.height > kMaxVideoHeight ||
                 frame.data.size() != static_cast<std::size_t>(frame.width) * frame.height * 3 / 2)) {
                std::abort();
            }
        }
        // The timestamp moves on only after a marked packet, so every packet of one picture shares
        // it.
        if (flags & 0x01) timestamp += 6000;
        offset += length;
    }
    return 0;
}
