// One media description (one "m=" section of an SDP body) and its codec entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SCodecEntry {
    std::int32_t type = 0;   // codec bit value (CodecType / VideoCodecType)
    std::int32_t param = 0;  // audio: packet time in ms; video: picture size (2 QCIF, 4 CIF)
    std::int32_t extra = 0;  // telephone-event: payload number in the low byte; video: frame rate in tenths
    bool operator==(const SCodecEntry&) const = default;
};

namespace MediaKind {
inline constexpr std::int32_t kUnset = 0, kAudio = 1, kVideo = 2, kApplication = 3, kControl = 4;
// A media line of a kind we do not carry ("m=text", "m=image", ...): kept so that the answer
// refuses it with port 0 in its place (RFC 3264 6: as many "m=" lines as the offer, in order).
inline constexpr std::int32_t kOther = 5;
}  // namespace MediaKind
namespace MediaDirection {
inline constexpr std::int32_t kInactive = 0, kSendOnly = 1, kRecvOnly = 2, kSendRecv = 3;
}
namespace AudioCodec {
inline constexpr std::int32_t kPCMA = 1, kPCMU = 2, kG723 = 4, kG729 = 8, kG729A = 16, kG729B = 32,
                              kILBC = 64, kTelephoneEvent = 128, kComfortNoise = 256;
}
namespace VideoCodec {
inline constexpr std::int32_t kH263 = 2, kMP4VES = 8;
inline constexpr std::int32_t kQCIF = 2, kCIF = 4;
}  // namespace VideoCodec

// RTP payload number of a codec type; -1 for an unknown type.
int PayloadOf(std::int32_t codecType);

class CMediaDes {
public:
    CMediaDes() = default;
    CMediaDes(const CMediaDes&) = default;
    CMediaDes(CMediaDes&&) noexcept = default;
    CMediaDes& operator=(const CMediaDes&) = default;
    CMediaDes& operator=(CMediaDes&&) noexcept = default;
    virtual ~CMediaDes() = default;
    // Sets every field back to its initial value and empties both codec lists.
    virtual void Reset();

    std::int32_t kind = MediaKind::kUnset;
    std::int32_t direction = MediaDirection::kInactive;
    std::uint32_t address = 0;  // network byte order
    std::uint16_t port = 0;     // 0: rejected or unset
    // The "a=alt" values: the peer's as received, or ours as we announce them (host byte order).
    std::uint32_t publicAddress = 0;
    std::uint16_t publicPort = 0;
    std::uint32_t privateAddress = 0;
    std::uint16_t privatePort = 0;
    std::vector<SCodecEntry> audioCodecs;
    std::vector<SCodecEntry> videoCodecs;
    bool sameNat = false;  // set by the media layer: the peer's public address is ours
    bool sbcSession = false;
    // kOther: the media name and what follows the port on the offered line ("RTP/AVP 98").
    std::string otherMedia;
    std::string otherFormats;
};

using MediaDesList = std::vector<CMediaDes>;
