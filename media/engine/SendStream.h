// The sending half of a channel: turns 20 ms frames of captured audio into RTP packets, and
// digits into telephone events (RFC 4733) or in-band tone pairs.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "media/engine/Dtmf.h"
#include "media/engine/VoiceCodec.h"

namespace voice {

class CSendStream {
public:
    CSendStream(std::uint32_t ssrc, std::uint16_t firstSequence, std::uint32_t firstTimestamp);

    // Chooses the codec; `packetSamples` is rounded to whole 10 ms blocks (10 to 60 ms).
    bool SetCodec(CodecKind kind, int payloadType, int packetSamples);
    bool HasCodec() const { return encoder_ != nullptr; }
    // Payload number of telephone events, -1 when none was agreed.
    void SetEventPayload(int payloadType) { eventPayload_ = payloadType; }
    int EventPayload() const { return eventPayload_; }
    // Queues a digit; without an agreed event payload it always goes in-band.
    bool QueueDigit(int eventCode, bool inBand);
    // Marks the next packet as the start of a talkspurt (after a start or a pause).
    void Restart() { restart_ = true; pending_.clear(); }

    // Takes one 20 ms frame and appends the packets to send now.
    void ProcessFrame(const std::int16_t* frame, std::vector<std::vector<std::uint8_t>>& packets);

    std::uint32_t Ssrc() const { return ssrc_; }
    std::uint32_t PacketsSent() const { return packetsSent_; }
    std::uint32_t OctetsSent() const { return octetsSent_; }
    // RTP timestamp of the audio being captured now (for sender reports).
    std::uint32_t CurrentTimestamp() const { return clock_; }

    static constexpr int kDigitFrames = 6;  // 120 ms of tone or events
    static constexpr int kGapFrames = 3;    // 60 ms between digits

private:
    void Emit(bool marker, int payloadType, std::uint32_t timestamp, const std::uint8_t* payload, std::size_t size,
              std::vector<std::vector<std::uint8_t>>& packets);

    struct SDigit {
        int code;
        bool inBand;
    };

    std::uint32_t ssrc_;
    std::uint16_t sequence_;
    std::uint32_t clock_;  // timestamp of the next captured sample
    std::unique_ptr<IVoiceEncoder> encoder_;
    int payloadType_ = -1;
    int packetSamples_ = kFrameSamples;
    int eventPayload_ = -1;
    bool restart_ = true;
    std::vector<std::int16_t> pending_;  // captured samples not yet in a packet
    std::uint32_t pendingTimestamp_ = 0;
    std::vector<std::uint8_t> encoded_;

    std::deque<SDigit> digits_;
    int digitFrame_ = -1;  // frame within the current digit, -1 when idle
    std::uint32_t eventTimestamp_ = 0;
    CDtmfToneGenerator tone_;

    std::uint32_t packetsSent_ = 0;
    std::uint32_t octetsSent_ = 0;
};

}  // namespace voice
