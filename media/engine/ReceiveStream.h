// The receiving half of a channel: checks each datagram, keeps the source's statistics, holds
// audio in an adaptive jitter buffer and hands out one 20 ms frame per playout tick, concealing
// what was lost. Telephone events are taken out and reported as digits.
//
// Everything that comes from the network is hostile: a packet that does not parse, carries an
// unknown payload number, has a payload the codec cannot take or belongs to a sequence jump is
// counted and dropped, and playout goes on.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "media/engine/Rtp.h"
#include "media/engine/VoiceCodec.h"

struct JitterBuffer_;

namespace voice {

// Why received datagrams were dropped, and what was taken.
struct SReceiveCounters {
    std::uint64_t packets = 0;   // accepted RTP packets (audio and events)
    std::uint64_t octets = 0;    // their payload bytes
    std::uint64_t malformed = 0;       // short, wrong version, CSRC/extension/padding past the end
    std::uint64_t unknownPayload = 0;  // payload number not agreed
    std::uint64_t badPayload = 0;      // payload size the codec cannot decode
    std::uint64_t badSequence = 0;     // probation or a sequence jump not confirmed
    std::uint64_t foreignSource = 0;   // another SSRC while the current one is alive
    std::uint64_t concealedFrames = 0; // frames made up because audio was missing
    std::uint64_t longestConcealedRun = 0;  // most frames made up in a row (the longest gap heard)
    std::uint64_t latePackets = 0;     // audio that arrived after its playout time had passed
    std::uint64_t heldFrames = 0;      // frames made up to raise the playout delay
    std::uint64_t skippedFrames = 0;   // frames left out to lower it
    std::uint32_t playoutDelayMs = 0;  // timed playout: how much longer than the window's fastest packet took audio waits
    std::uint64_t events = 0;          // telephone-event packets
};

class CReceiveStream {
public:
    CReceiveStream();
    ~CReceiveStream();
    CReceiveStream(const CReceiveStream&) = delete;
    CReceiveStream& operator=(const CReceiveStream&) = delete;

    // Agrees a payload number for a codec or for telephone events. The static numbers of
    // RFC 3551 (0 PCMU, 8 PCMA, 18 G729) are always understood.
    void SetPayload(int payloadType, CodecKind kind);

    enum class Outcome { kAudio, kEvent, kDropped };
    // Takes one datagram; `arrival` is the receive time in timestamp units (8 kHz).
    Outcome OnPacket(const std::uint8_t* data, std::size_t size, std::uint32_t arrival);

    // Writes the next 20 ms of playout. Silence until the first packet arrived.
    //
    // With `now` (on the clock of OnPacket's `arrival`) the playout delay is ours to set: it
    // follows the transit times of the last 500 packets, so that
    // them arrive before they are due (all but the latest 3 %), `wallClock` adding a margin of 2 ms for arrival times
    // that are true times rather than frame ticks; it comes down one frame at a time once a
    // second has shown it to be a frame more than needed. Without `now` the jitter buffer
    // adapts by its own rules.
    void PullFrame(std::int16_t* out);
    void PullFrame(std::int16_t* out, std::uint32_t now, bool wallClock);

    // Forgets the audio waiting for playout, so playout that starts after receiving did never
    // begins seconds behind. Statistics and the source stay.
    void ResetPlayout();

    // The current source said goodbye (RTCP BYE): the next SSRC may take over at once.
    void SourceLeft();

    // Digits (event codes 0-15) reported since the last call.
    std::vector<int> TakeDigits();

    const SReceiveCounters& Counters() const { return counters_; }
    const CRtpSourceStats& SourceStats() const { return stats_; }
    CRtpSourceStats& SourceStats() { return stats_; }
    bool HasSource() const { return haveSource_; }
    std::uint32_t SourceSsrc() const { return ssrc_; }

    // Largest payload accepted; anything bigger is not 8 kHz speech.
    static constexpr std::size_t kMaxPayload = 1024;
    // Timed playout follows the transit times of this many latest packets.
    static constexpr std::size_t kTransitWindow = 500;

private:
    IVoiceDecoder* DecoderFor(CodecKind kind);
    void NewSource(std::uint32_t ssrc);
    void HandleEvent(const SRtpPacket& packet);
    void Fill(std::size_t samples, bool& concealed);
    // +1: hold a frame back (raise the delay), -1: leave one out (lower it), 0: as it is.
    int DelayStep(std::uint32_t now, bool wallClock);
    void ForgetTransits();

    JitterBuffer_* jitter_ = nullptr;
    std::map<int, CodecKind> payloads_;
    std::map<CodecKind, std::unique_ptr<IVoiceDecoder>> decoders_;
    IVoiceDecoder* lastDecoder_ = nullptr;

    bool haveSource_ = false;
    bool sourceLeft_ = false;  // the source sent a BYE
    std::uint32_t ssrc_ = 0;
    std::uint64_t tick_ = 0;           // playout frames pulled so far
    std::uint64_t lastHeardTick_ = 0;  // tick when the current source last sent audio
    bool playing_ = false;             // audio arrived since the source started
    std::uint64_t concealedRun_ = 0;   // frames made up in a row until now
    CRtpSourceStats stats_;

    bool haveEvent_ = false;
    std::uint32_t eventTimestamp_ = 0;
    std::vector<int> digits_;

    // Timed playout: transit times (arrival minus timestamp) of the latest packets.
    std::vector<std::int32_t> transits_;
    std::size_t nextTransit_ = 0;
    bool timed_ = false;          // PullFrame with a clock was used: the delay is ours
    bool started_ = false;        // a frame was taken from the buffer since it was reset
    std::uint64_t excessTicks_ = 0;  // ticks in a row with a frame more delay than needed
    std::uint64_t lastHoldTick_ = 0;

    std::vector<std::int16_t> pcm_;  // decoded samples waiting for playout
    std::vector<std::int16_t> scratch_;
    SReceiveCounters counters_;
};

}  // namespace voice
