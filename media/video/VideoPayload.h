// RTP payload formats of the video path: H.263 in the payload of RFC 4629 (H263-1998/2000) and
// MPEG-4 part 2 visual streams in the payload of RFC 3016 (MP4V-ES). Packetisers cut one coded
// picture into payloads; depacketisers put received payloads back into whole coded pictures.
// Received payloads are untrusted: nothing here reads outside them, and an assembled picture
// never grows beyond kMaxCodedPicture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/video/VideoFormat.h"

// Payloads for one coded picture, in order; the last one goes out with the RTP marker bit.
// Cuts preferably where a start code begins (a picture or GOB start code for H.263, any
// start code for MPEG-4), so a lost packet costs as little of the picture as possible.
std::vector<std::vector<std::uint8_t>> PacketiseVideo(VideoFormat format, const std::uint8_t* picture,
                                                      std::size_t size, std::size_t maxPayload = kMaxVideoPayload);

class CVideoDepacketiser {
public:
    explicit CVideoDepacketiser(VideoFormat format) : format_(format) {}

    // Feeds the payload of one RTP packet. True when it completed a coded picture, which is then
    // in `picture` (with the packets' timestamp). A picture with a missing packet, a malformed
    // payload, or one that would grow too large is dropped; so is an unfinished one when the
    // next picture's packets start.
    bool Push(const std::uint8_t* payload, std::size_t size, bool marker, std::uint16_t sequence,
              std::uint32_t timestamp, std::vector<std::uint8_t>& picture, std::uint32_t& pictureTimestamp);

    std::uint64_t DroppedPictures() const { return dropped_; }

private:
    void Drop();

    VideoFormat format_;
    std::vector<std::uint8_t> buffer_;
    bool started_ = false;
    bool broken_ = false;
    bool haveSequence_ = false;
    std::uint16_t nextSequence_ = 0;
    std::uint32_t timestamp_ = 0;
    std::uint64_t dropped_ = 0;
};
