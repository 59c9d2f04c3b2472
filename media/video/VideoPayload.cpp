#include "media/video/VideoPayload.h"

#include <algorithm>

namespace {

// A byte-aligned start code begins at `at`: H.263 picture and GOB start codes are 16 zero bits
// and a one (00 00 8x..FF); MPEG-4 start codes are 00 00 01.
bool StartCodeAt(VideoFormat format, const std::uint8_t* data, std::size_t size, std::size_t at) {
    if (at + 3 > size || data[at] != 0 || data[at + 1] != 0) return false;
    return format == VideoFormat::kH263 ? data[at + 2] >= 0x80 : data[at + 2] == 0x01;
}

// RFC 4629 section 5.1: RR (5 bits), P, V, PLEN (6 bits), PEBIT (3 bits).
constexpr std::size_t kH263HeaderSize = 2;

// The payload starts a coded picture: for H.263 a shortened picture start code (P set, then
// the third byte of the 22-bit code, 1000 00xx); for MPEG-4 any start code (a VOP, or the
// configuration before one).
bool BeginsPicture(VideoFormat format, const std::uint8_t* payload, std::size_t size) {
    if (format == VideoFormat::kH263) {
        return size >= 3 && (payload[0] & 0x04) && (payload[0] & 0x03) == 0 && (payload[1] >> 3) == 0 &&
               (payload[2] & 0xFC) == 0x80;
    }
    return size >= 3 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1;
}

}  // namespace

std::vector<std::vector<std::uint8_t>> PacketiseVideo(VideoFormat format, const std::uint8_t* picture,
                                                      std::size_t size, std::size_t maxPayload) {
    std::vector<std::vector<std::uint8_t>> payloads;
    const bool h263 = format == VideoFormat::kH263;
    // The header costs two bytes, and a start code at the front gives two back.
    const std::size_t room = std::max<std::size_t>(maxPayload, 16) - (h263 ? kH263HeaderSize : 0);
    std::size_t at = 0;
    while (at < size) {
        const bool startCode = h263 && StartCodeAt(format, picture, size, at);
        const std::size_t from = startCode ? at + 2 : at;
        std::size_t end = std::min(size, from + room);
        if (end < size) {
            // Cut before the last start code in reach, if one leaves the packet reasonably full.
            for (std::size_t cut = end; cut > from + room / 2; --cut) {
                if (StartCodeAt(format, picture, size, cut)) {
                    end = cut;
                    break;
                }
            }
        }
        std::vector<std::uint8_t> payload;
        payload.reserve(end - from + kH263HeaderSize);
        if (h263) {
            // P set: the packet starts with a picture or GOB start code whose two zero bytes
            // were left out. No VRC, no extra picture header.
            payload.push_back(startCode ? 0x04 : 0x00);
            payload.push_back(0x00);
        }
        payload.insert(payload.end(), picture + from, picture + end);
        payloads.push_back(std::move(payload));
        at = end;
    }
    return payloads;
}

void CVideoDepacketiser::Drop() {
    if (started_) ++dropped_;
    buffer_.clear();
    started_ = false;
    broken_ = false;
}

bool CVideoDepacketiser::Push(const std::uint8_t* payload, std::size_t size, bool marker, std::uint16_t sequence,
                              std::uint32_t timestamp, std::vector<std::uint8_t>& picture,
                              std::uint32_t& pictureTimestamp) {
    // A gap in the sequence loses part of this picture, or the end of the last one when this
    // packet begins a new picture with its start code.
    const bool gap = haveSequence_ && sequence != nextSequence_;
    haveSequence_ = true;
    nextSequence_ = static_cast<std::uint16_t>(sequence + 1);
    if (started_ && timestamp != timestamp_) Drop();  // the last picture's final packet never came
    if (!started_) {
        started_ = true;
        broken_ = gap && !BeginsPicture(format_, payload, size);
        timestamp_ = timestamp;
        buffer_.clear();
    } else if (gap) {
        broken_ = true;
    }

    const std::uint8_t* data = payload;
    std::size_t length = size;
    bool startCode = false;
    if (format_ == VideoFormat::kH263) {
        if (size < kH263HeaderSize) {
            broken_ = true;
            length = 0;
        } else {
            startCode = (payload[0] & 0x04) != 0;
            const bool vrc = (payload[0] & 0x02) != 0;
            const std::size_t extraHeader = static_cast<std::size_t>((payload[0] & 0x01) << 5 | payload[1] >> 3);
            const std::size_t skip = kH263HeaderSize + (vrc ? 1 : 0) + extraHeader;
            if (skip > size) {
                broken_ = true;
                length = 0;
            } else {
                data = payload + skip;
                length = size - skip;
            }
        }
    }
    if (!broken_) {
        if (buffer_.size() + length + (startCode ? 2 : 0) > kMaxCodedPicture) {
            broken_ = true;
            buffer_.clear();
        } else {
            if (startCode) buffer_.insert(buffer_.end(), 2, 0);
            buffer_.insert(buffer_.end(), data, data + length);
        }
    }
    if (!marker) return false;
    const bool whole = !broken_ && !buffer_.empty();
    if (whole) {
        picture.swap(buffer_);
        pictureTimestamp = timestamp_;
        buffer_.clear();
        started_ = false;
        return true;
    }
    Drop();
    return false;
}
