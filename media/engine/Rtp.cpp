/*
 * Reads and writes RTP and RTCP packets as big-endian byte buffers, and keeps the per-source
 * receive statistics that reception reports carry. ParseRtp and ParseRtcp check each length field
 * against the buffer size before reading, and return a failure code or false instead of reading
 * past it. WriteRtp and WriteRtcp clear a caller's vector and fill it. CRtpSourceStats is fed one
 * packet at a time: Update accepts or rejects it by sequence number and advances the extended
 * highest sequence and the received count. UpdateJitter then folds the packet's transit time into
 * the jitter estimate. TakeFractionLost is called once per report; it computes the loss over the
 * interval and moves the interval baselines on.
 */
#include "media/engine/Rtp.h"

#include <chrono>

namespace voice {
namespace {

// Network byte order, most significant byte first; p must have at least two readable bytes (four
// for Read32).
std::uint16_t Read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t Read32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
// Appends the low 16 bits of v, high byte first; higher bits are dropped, which is how Put32
// splits its value into halves.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v >> 16);
    Put16(out, v & 0xFFFF);
}
// Overwrites two bytes already in out, so a length field can be patched once the part's size is
// known; at + 1 must lie inside out.
void Set16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v >> 8);
    out[at + 1] = static_cast<std::uint8_t>(v);
}

constexpr int kRtcpSr = 200, kRtcpRr = 201, kRtcpSdes = 202, kRtcpBye = 203;
constexpr std::size_t kReportBlockSize = 24;

// Decodes one 24-byte report block; the caller has already checked that all 24 bytes lie inside
// the part.
SReportBlock ReadBlock(const std::uint8_t* p) {
    SReportBlock block;
    block.ssrc = Read32(p);
    block.fractionLost = p[4];
    // 24-bit signed count
    std::int32_t lost = static_cast<std::int32_t>(p[5] << 16 | p[6] << 8 | p[7]);
    // Sign-extends the 24-bit field: 0xFFFFFF becomes -1 and 0x800000 becomes -8388608.
    if (lost & 0x800000) lost -= 0x1000000;
    block.cumulativeLost = lost;
    block.highestSequence = Read32(p + 8);
    block.jitter = Read32(p + 12);
    block.lastSenderReport = Read32(p + 16);
    block.delaySinceLastSenderReport = Read32(p + 20);
    return block;
}

}  // namespace

// Checks run in header order, and each failure returns before packet is touched. On success,
// payload points into data, so packet is only usable while the caller's buffer lives.
RtpParseResult ParseRtp(const std::uint8_t* data, std::size_t size, SRtpPacket& packet) {
    if (size < kRtpHeaderSize) return RtpParseResult::kTooShort;
    if ((data[0] >> 6) != 2) return RtpParseResult::kBadVersion;
    const bool padding = data[0] & 0x20;
    const bool extension = data[0] & 0x10;
    const std::size_t csrcCount = data[0] & 0x0F;
    const int payloadType = data[1] & 0x7F;
    // Payload types 72-76 collide with RTCP packet types (RFC 5761): an RTCP packet sent to
    // the RTP port, never audio.
    if (payloadType >= 72 && payloadType <= 76) return RtpParseResult::kRtcpType;
    // Each CSRC takes 4 bytes; with a count of 15 the header needs 72 bytes, so a 40-byte datagram
    // fails here.
    std::size_t offset = kRtpHeaderSize + 4 * csrcCount;
    if (offset > size) return RtpParseResult::kBadCsrc;
    if (extension) {
        if (offset + 4 > size) return RtpParseResult::kBadExtension;
        // The extension length counts 32-bit words after its own 4-byte header; at offset 12 with
        // 2 words, the payload starts at 24.
        const std::size_t words = Read16(data + offset + 2);
        offset += 4 + 4 * words;
        if (offset > size) return RtpParseResult::kBadExtension;
    }
    std::size_t end = size;
    if (padding) {
        // The last byte holds the padding count, and that count includes the byte itself.
        // Rejecting zero and anything larger than the payload keeps end at or above offset, so
        // payloadSize may be 0 but never wraps.
        const std::size_t pad = data[size - 1];
        if (pad == 0 || pad > end - offset) return RtpParseResult::kBadPadding;
        end -= pad;
    }
    packet.marker = data[1] & 0x80;
    packet.payloadType = payloadType;
    packet.sequence = Read16(data + 2);
    packet.timestamp = Read32(data + 4);
    packet.ssrc = Read32(data + 8);
    packet.payload = data + offset;
    packet.payloadSize = end - offset;
    return RtpParseResult::kOk;
}

// Writes a 12-byte header with version 2 and no padding, extension or CSRCs, then the payload.
// Payload numbers are masked to 7 bits; out is cleared first, so one buffer can be reused.
void WriteRtp(bool marker, int payloadType, std::uint16_t sequence, std::uint32_t timestamp, std::uint32_t ssrc,
              const std::uint8_t* payload, std::size_t payloadSize, std::vector<std::uint8_t>& out) {
    out.clear();
    out.reserve(kRtpHeaderSize + payloadSize);
    out.push_back(0x80);
    out.push_back(static_cast<std::uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7F)));
    Put16(out, sequence);
    Put32(out, timestamp);
    Put32(out, ssrc);
    out.insert(out.end(), payload, payload + payloadSize);
}

// report is reset on entry. When false is returned, it may still hold fields or blocks from parts
// read before the failing one.
bool ParseRtcp(const std::uint8_t* data, std::size_t size, SRtcpReport& report) {
    report = SRtcpReport{};
    // RTCP lengths count 32-bit words, so a compound packet must be a whole number of words and
    // hold at least an 8-byte RR header.
    if (size < 8 || size % 4 != 0) return false;
    // The first part must be an SR or RR without padding.
    if ((data[0] & 0xE0) != 0x80 || (data[1] != kRtcpSr && data[1] != kRtcpRr)) return false;
    std::size_t offset = 0;
    while (offset < size) {
        if (size - offset < 4) return false;
        const std::uint8_t* p = data + offset;
        if ((p[0] >> 6) != 2) return false;
        const bool padding = p[0] & 0x20;
        const std::size_t count = p[0] & 0x1F;
        const int type = p[1];
        // The length field is the part's size in words minus one, so 7 means 32 bytes. Each part
        // is therefore at least 4 bytes, offset always advances, and the loop ends.
        const std::size_t length = (static_cast<std::size_t>(Read16(p + 2)) + 1) * 4;
        if (length > size - offset) return false;
        const bool last = offset + length == size;
        if (padding && !last) return false;
        std::size_t end = length;
        if (padding) {
            const std::size_t pad = p[length - 1];
            // Padding may not reach into the part's own 4-byte header.
            if (pad == 0 || pad > length - 4) return false;
            end -= pad;
        }
        if (type == kRtcpSr || type == kRtcpRr) {
            const std::size_t fixed = type == kRtcpSr ? 28 : 8;
            // fixed covers the header and SSRC (8 bytes), plus the 20-byte sender info for an SR
            // (28). An RR with count 2 needs at least 8 + 48 = 56 bytes.
            if (end < fixed + count * kReportBlockSize) return false;
            // Only the leading part supplies the sender fields, but blocks from every SR or RR
            // part are collected in order.
            if (offset == 0) {
                report.senderSsrc = Read32(p + 4);
                if (type == kRtcpSr) {
                    report.senderReport = true;
                    report.ntpTime = static_cast<std::uint64_t>(Read32(p + 8)) << 32 | Read32(p + 12);
                    report.rtpTimestamp = Read32(p + 16);
                    report.packetCount = Read32(p + 20);
                    report.octetCount = Read32(p + 24);
                }
            }
            for (std::size_t i = 0; i < count; ++i) report.blocks.push_back(ReadBlock(p + fixed + i * kReportBlockSize));
        } else if (type == kRtcpSdes) {
            // Items of each chunk: type, length, text; chunks end with a zero type and pad to 4.
            std::size_t at = 4;
            for (std::size_t chunk = 0; chunk < count; ++chunk) {
                if (at + 4 > end) return false;
                at += 4;  // SSRC
                while (true) {
                    if (at >= end) return false;
                    const int item = p[at];
                    if (item == 0) {
                        // The zero item ends the chunk, and at rounds up past that byte to the
                        // next word boundary: a terminator at 13 gives 16, and one at 16 gives 20.
                        at = (at + 4) & ~static_cast<std::size_t>(3);
                        break;
                    }
                    if (at + 2 > end) return false;
                    const std::size_t itemLength = p[at + 1];
                    if (at + 2 + itemLength > end) return false;
                    // Only a CNAME in the first chunk is kept; a later CNAME item in that chunk
                    // overwrites an earlier one.
                    if (item == 1 && chunk == 0) report.cname.assign(reinterpret_cast<const char*>(p + at + 2), itemLength);
                    at += 2 + itemLength;
                }
            }
        } else if (type == kRtcpBye) {
            // The part must be long enough for the count SSRCs it announces; they are not read,
            // only the flag is set.
            if (end < 4 + count * 4) return false;
            report.bye = true;
        }
        // Other types (APP, XR, feedback) are skipped whole.
        offset += length;
    }
    return true;
}

// The 5-bit count limits the packet to 31 report blocks, so any further blocks are left out.
void WriteRtcp(std::uint32_t ssrc, const SRtcpSenderInfo* sender, const std::vector<SReportBlock>& blocks,
               const std::string& cname, bool bye, std::vector<std::uint8_t>& out) {
    out.clear();
    const std::size_t count = std::min<std::size_t>(blocks.size(), 31);
    out.push_back(static_cast<std::uint8_t>(0x80 | count));
    out.push_back(sender ? kRtcpSr : kRtcpRr);
    // Length in words minus one: an RR with one block is (8 + 24) / 4 - 1 = 7.
    Put16(out, ((sender ? 28 : 8) + count * kReportBlockSize) / 4 - 1);
    Put32(out, ssrc);
    if (sender) {
        Put32(out, static_cast<std::uint32_t>(sender->ntpTime >> 32));
        Put32(out, static_cast<std::uint32_t>(sender->ntpTime));
        Put32(out, sender->rtpTimestamp);
        Put32(out, sender->packetCount);
        Put32(out, sender->octetCount);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const SReportBlock& b = blocks[i];
        Put32(out, b.ssrc);
        // Clamps to the 24-bit signed range, then keeps the low 24 bits, so a negative count is
        // written as two's complement beside fractionLost.
        std::int32_t lost = std::max(-0x800000, std::min(0x7FFFFF, b.cumulativeLost));
        Put32(out, static_cast<std::uint32_t>(b.fractionLost) << 24 | (static_cast<std::uint32_t>(lost) & 0xFFFFFF));
        Put32(out, b.highestSequence);
        Put32(out, b.jitter);
        Put32(out, b.lastSenderReport);
        Put32(out, b.delaySinceLastSenderReport);
    }
    // SDES with one chunk: CNAME, then the end item and padding to a word boundary.
    const std::size_t sdesStart = out.size();
    // 0x81 is version 2 with one chunk. The length is written as zero here and patched once the
    // item and padding are in place.
    out.push_back(0x81);
    out.push_back(kRtcpSdes);
    Put16(out, 0);
    Put32(out, ssrc);
    // The item length is a single byte, so a CNAME longer than 255 characters is cut.
    const std::size_t nameLength = std::min<std::size_t>(cname.size(), 255);
    out.push_back(1);
    out.push_back(static_cast<std::uint8_t>(nameLength));
    out.insert(out.end(), cname.begin(), cname.begin() + static_cast<std::ptrdiff_t>(nameLength));
    // The zero end item comes first, then zero padding. A 5-character name gives 4 + 4 + 2 + 5 + 1
    // = 16 bytes with no padding, so the length is 3.
    out.push_back(0);
    while ((out.size() - sdesStart) % 4 != 0) out.push_back(0);
    Set16(out, sdesStart + 2, (out.size() - sdesStart) / 4 - 1);
    if (bye) {
        // A BYE naming only this SSRC; length 1 means 8 bytes.
        out.push_back(0x81);
        out.push_back(kRtcpBye);
        Put16(out, 1);
        Put32(out, ssrc);
    }
}

// system_clock counts from 1970 and NTP from 1900, so the seconds between the two epochs are
// added. The fraction scales microseconds to units of 1/2^32 s, so 500000 µs gives 2^31.
std::uint64_t NtpNow() {
    constexpr std::uint64_t kUnixToNtp = 2208988800ULL;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    const std::uint64_t seconds = static_cast<std::uint64_t>(micros / 1000000) + kUnixToNtp;
    const std::uint64_t fraction = (static_cast<std::uint64_t>(micros % 1000000) << 32) / 1000000;
    return seconds << 32 | fraction;
}

// Sequence rules of RFC 3550 A.1.
namespace {
// A forward step below kMaxDropout counts as progress. A step back of up to kMaxMisorder counts as
// a duplicate or reordered packet. Anything between is a jump that must be confirmed.
constexpr std::uint32_t kMaxDropout = 3000;
constexpr std::uint32_t kMaxMisorder = 100;
constexpr int kMinSequential = 2;
constexpr std::uint32_t kSeqMod = 1u << 16;
}  // namespace

// Clears started_ too, so the next Update puts a new source on probation again.
void CRtpSourceStats::Reset() { *this = CRtpSourceStats{}; }

// badSeq_ is set to 65537, which no 16-bit sequence can equal, so no jump is pending after a
// restart. The jitter state is left as it is.
void CRtpSourceStats::Init(std::uint16_t sequence) {
    baseSeq_ = sequence;
    maxSeq_ = sequence;
    badSeq_ = kSeqMod + 1;
    cycles_ = 0;
    received_ = 0;
    receivedPrior_ = 0;
    expectedPrior_ = 0;
}

bool CRtpSourceStats::Update(std::uint16_t sequence) {
    if (!started_) {
        started_ = true;
        Init(sequence);
        // Starting maxSeq_ one below makes the first packet count as in order. With kMinSequential
        // 2, that packet lowers probation to 1 and is dropped; the next in-order packet ends
        // probation and is the first one counted.
        maxSeq_ = static_cast<std::uint16_t>(sequence - 1);
        probation_ = kMinSequential;
    }
    // The 16-bit difference keeps a step across the wrap small: from 65535 to 2, delta is 3.
    const std::uint16_t delta = static_cast<std::uint16_t>(sequence - maxSeq_);
    if (probation_ > 0) {
        // Packets must be in sequence before the source is believed.
        if (sequence == static_cast<std::uint16_t>(maxSeq_ + 1)) {
            --probation_;
            maxSeq_ = sequence;
            if (probation_ == 0) {
                Init(sequence);
                ++received_;
                return true;
            }
        } else {
            // An out-of-order packet leaves one step of probation from here, so the packet right
            // after it is accepted.
            probation_ = kMinSequential - 1;
            maxSeq_ = sequence;
        }
        return false;
    }
    if (delta < kMaxDropout) {
        // A small forward step that lands below maxSeq_ has crossed the wrap, so one cycle of
        // 65536 is added.
        if (sequence < maxSeq_) cycles_ += kSeqMod;  // wrapped
        maxSeq_ = sequence;
    } else if (delta <= kSeqMod - kMaxMisorder) {
        // A large jump: believe it only when the next packet follows it.
        if (sequence == badSeq_) {
            // This is the second in-order packet after a jump, so counting restarts from it. The
            // packet falls through and is counted as the first received.
            Init(sequence);
        } else {
            // Remembers which sequence would confirm the jump: a jump to 40000 waits for 40001,
            // and one to 65535 waits for 0.
            badSeq_ = (sequence + 1u) & (kSeqMod - 1);
            return false;
        }
    }
    // else: a duplicate or reordered packet, counted and kept
    ++received_;
    return true;
}

// Transit is taken as a signed 32-bit difference, so wrapping of either clock stays a small step.
// jitter_ holds 16 times the estimate and moves a sixteenth of the way toward each new step. Steps
// of 80000 units (10 s at 8 kHz) or more are left out.
void CRtpSourceStats::UpdateJitter(std::uint32_t rtpTimestamp, std::uint32_t arrival) {
    const std::int64_t transit = static_cast<std::int32_t>(arrival - rtpTimestamp);
    if (haveTransit_) {
        std::int64_t d = transit - transit_;
        if (d < 0) d = -d;
        // Ignore absurd steps (a timestamp jump) instead of letting them own the estimate.
        if (d < 8000 * 10) jitter_ += static_cast<std::uint32_t>(d) - ((jitter_ + 8) >> 4);
    }
    // The transit is stored even when its step was ignored, so one timestamp jump skips only a
    // single update.
    transit_ = transit;
    haveTransit_ = true;
}

// Can be negative, because duplicates are counted as received.
std::int64_t CRtpSourceStats::Lost() const { return Expected() - received_; }

// Compares counts since the previous call: 50 expected and 45 received gives (5 << 8) / 50 = 25.
// The result is zero when nothing was expected or when duplicates lift the received count to the
// expected count.
std::uint8_t CRtpSourceStats::TakeFractionLost() {
    const std::uint32_t expected = static_cast<std::uint32_t>(Expected());
    const std::uint32_t expectedInterval = expected - expectedPrior_;
    const std::uint32_t receivedInterval = received_ - receivedPrior_;
    expectedPrior_ = expected;
    receivedPrior_ = received_;
    if (expectedInterval == 0 || receivedInterval >= expectedInterval) return 0;
    return static_cast<std::uint8_t>(((expectedInterval - receivedInterval) << 8) / expectedInterval);
}

}  // namespace voice
