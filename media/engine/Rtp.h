// RTP and RTCP wire formats (RFC 3550) and the receive bookkeeping behind reception reports.
//
// Everything here works on byte buffers and plain values, without sockets, so the readers can
// be fed hostile input directly. A reader never reads past the buffer it was given and rejects a
// packet whose fields disagree with its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace voice {

inline constexpr std::size_t kRtpHeaderSize = 12;

struct SRtpPacket {
    bool marker = false;
    int payloadType = 0;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
    const std::uint8_t* payload = nullptr;  // points into the parsed buffer
    std::size_t payloadSize = 0;
};

enum class RtpParseResult { kOk, kTooShort, kBadVersion, kBadCsrc, kBadExtension, kBadPadding, kRtcpType };

RtpParseResult ParseRtp(const std::uint8_t* data, std::size_t size, SRtpPacket& packet);
void WriteRtp(bool marker, int payloadType, std::uint16_t sequence, std::uint32_t timestamp, std::uint32_t ssrc,
              const std::uint8_t* payload, std::size_t payloadSize, std::vector<std::uint8_t>& out);

// One reception report block of an SR or RR.
struct SReportBlock {
    std::uint32_t ssrc = 0;
    std::uint8_t fractionLost = 0;  // of 256, since the previous report
    std::int32_t cumulativeLost = 0;
    std::uint32_t highestSequence = 0;  // extended
    std::uint32_t jitter = 0;           // timestamp units
    std::uint32_t lastSenderReport = 0;  // middle 32 bits of the NTP time of the last SR heard
    std::uint32_t delaySinceLastSenderReport = 0;  // 1/65536 s
};

// What a compound RTCP packet said that the engine uses.
struct SRtcpReport {
    bool senderReport = false;
    std::uint32_t senderSsrc = 0;
    std::uint64_t ntpTime = 0;
    std::uint32_t rtpTimestamp = 0;
    std::uint32_t packetCount = 0;
    std::uint32_t octetCount = 0;
    std::vector<SReportBlock> blocks;
    std::string cname;
    bool bye = false;
};

// Reads a compound packet (RFC 3550 A.2 validity rules: version 2, SR or RR first, padding
// only on the last part, lengths adding up exactly). False drops the whole packet.
bool ParseRtcp(const std::uint8_t* data, std::size_t size, SRtcpReport& report);

struct SRtcpSenderInfo {
    std::uint64_t ntpTime = 0;
    std::uint32_t rtpTimestamp = 0;
    std::uint32_t packetCount = 0;
    std::uint32_t octetCount = 0;
};

// Writes a compound packet: an SR (when `sender` is given) or an RR with the given blocks,
// an SDES with the CNAME, and a BYE when asked for.
void WriteRtcp(std::uint32_t ssrc, const SRtcpSenderInfo* sender, const std::vector<SReportBlock>& blocks,
               const std::string& cname, bool bye, std::vector<std::uint8_t>& out);

// NTP time (seconds since 1900 in 32.32 fixed point) of the wall clock now.
std::uint64_t NtpNow();
inline std::uint32_t NtpMiddle(std::uint64_t ntp) { return static_cast<std::uint32_t>(ntp >> 16); }

// Sequence tracking, loss and interarrival jitter of one source (RFC 3550 A.1, A.3, A.8).
class CRtpSourceStats {
public:
    // Feeds a packet's sequence number. False means drop it: the source is still on probation
    // or the number jumped too far (a second in-order packet after a jump restarts the source).
    bool Update(std::uint16_t sequence);
    // Feeds timing after Update accepted the packet; `arrival` is in timestamp units.
    void UpdateJitter(std::uint32_t rtpTimestamp, std::uint32_t arrival);
    // Restarts tracking for a new source.
    void Reset();

    std::uint32_t ExtendedMax() const { return cycles_ + maxSeq_; }
    std::uint32_t Received() const { return received_; }
    std::int64_t Expected() const { return started_ ? static_cast<std::int64_t>(ExtendedMax()) - baseSeq_ + 1 : 0; }
    std::int64_t Lost() const;
    std::uint32_t JitterUnits() const { return jitter_ >> 4; }
    // Fraction lost since the previous call (of 256), and the block counters moved on.
    std::uint8_t TakeFractionLost();

private:
    void Init(std::uint16_t sequence);

    bool started_ = false;
    std::uint16_t maxSeq_ = 0;
    std::uint32_t cycles_ = 0;
    std::uint32_t baseSeq_ = 0;
    std::uint32_t badSeq_ = 0x10001;  // impossible value: no jump seen
    int probation_ = 0;
    std::uint32_t received_ = 0;
    std::uint32_t expectedPrior_ = 0;
    std::uint32_t receivedPrior_ = 0;
    bool haveTransit_ = false;
    std::int64_t transit_ = 0;
    std::uint32_t jitter_ = 0;  // scaled by 16
};

}  // namespace voice
