/*
 * Turns 20 ms capture frames into RTP packets. Queued digits are sent either as telephone-event
 * packets or as in-band tones written into the audio. Each ProcessFrame call moves the RTP clock
 * on by one frame and works the front digit through kDigitFrames frames of tone or events, then
 * kGapFrames of silence. It then gathers samples until a whole packet of packetSamples_ can be
 * encoded. Emit gives each packet the next sequence number and adds to the counters used for
 * sender reports.
 */
#include "media/engine/SendStream.h"

#include <algorithm>

#include "media/engine/Rtp.h"

namespace voice {

CSendStream::CSendStream(std::uint32_t ssrc, std::uint16_t firstSequence, std::uint32_t firstTimestamp)
    : ssrc_(ssrc), sequence_(firstSequence), clock_(firstTimestamp) {}

bool CSendStream::SetCodec(CodecKind kind, int payloadType, int packetSamples) {
    auto encoder = MakeEncoder(kind);
    if (!encoder || payloadType < 0 || payloadType > 127) return false;
    encoder_ = std::move(encoder);
    payloadType_ = payloadType;
    // Rounds down to whole blocks, then clamps, so 250 samples become three blocks and 0 becomes
    // one block.
    packetSamples = packetSamples / kBlockSamples * kBlockSamples;
    packetSamples_ = std::clamp(packetSamples, kBlockSamples, 6 * kBlockSamples);
    pending_.clear();
    restart_ = true;
    return true;
}

bool CSendStream::QueueDigit(int eventCode, bool inBand) {
    if (eventCode < 0 || eventCode > 15) return false;
    // A queue of a few seconds is plenty for dialling; beyond that the caller is flooding.
    if (digits_.size() >= 64) return false;
    // Without an agreed event payload the digit is forced in-band. The choice is fixed when the
    // digit is queued, so a later SetEventPayload does not change it.
    digits_.push_back({eventCode, inBand || eventPayload_ < 0});
    return true;
}

void CSendStream::Emit(bool marker, int payloadType, std::uint32_t timestamp, const std::uint8_t* payload,
                       std::size_t size, std::vector<std::vector<std::uint8_t>>& packets) {
    packets.emplace_back();
    WriteRtp(marker, payloadType, sequence_++, timestamp, ssrc_, payload, size, packets.back());
    ++packetsSent_;
    octetsSent_ += static_cast<std::uint32_t>(size);
}

void CSendStream::ProcessFrame(const std::int16_t* frame, std::vector<std::vector<std::uint8_t>>& packets) {
    // The clock moves on for every frame, including event frames and frames dropped for lack of an
    // encoder, so timestamps keep pace with capture.
    const std::uint32_t frameTimestamp = clock_;
    clock_ += kFrameSamples;
    std::int16_t audio[kFrameSamples];
    std::copy(frame, frame + kFrameSamples, audio);

    if (digitFrame_ < 0 && !digits_.empty()) {
        digitFrame_ = 0;
        eventTimestamp_ = frameTimestamp;
        tone_.Start(digits_.front().code);
    }
    if (digitFrame_ >= 0) {
        const SDigit digit = digits_.front();
        const int frameIndex = digitFrame_++;
        if (frameIndex < kDigitFrames) {
            if (digit.inBand) {
                tone_.Generate(audio, kFrameSamples);
            } else {
                // The event replaces the audio while it lasts; its last packet goes out three
                // times so a single loss does not lose the end.
                STelephoneEvent event;
                event.event = digit.code;
                event.volume = 10;
                // Every packet of one event shares eventTimestamp_; only the duration grows, by
                // one frame's samples per frame.
                event.duration = (frameIndex + 1) * kFrameSamples;
                event.end = frameIndex == kDigitFrames - 1;
                std::uint8_t payload[kTelephoneEventSize];
                WriteTelephoneEvent(event, payload);
                const int copies = event.end ? 3 : 1;
                for (int i = 0; i < copies; ++i) {
                    // Only the first packet of an event carries the marker; the three end copies
                    // are identical, sequence numbers aside.
                    Emit(frameIndex == 0, eventPayload_, eventTimestamp_, payload, sizeof payload, packets);
                }
                // The frame's audio is not sent, and samples buffered before it are thrown away.
                // The next audio packet starts a new talkspurt with the marker.
                pending_.clear();
                restart_ = true;
                return;
            }
        } else {
            std::fill(audio, audio + kFrameSamples, 0);  // the pause that separates equal digits
        }
        // The digit is popped only after its tone or event frames and its gap, so the front of the
        // queue stays the digit being sent.
        if (digitFrame_ >= kDigitFrames + kGapFrames) {
            digits_.pop_front();
            digitFrame_ = -1;
        }
    }

    // Without a codec, audio is discarded while digits still advance above.
    if (!encoder_) return;
    if (pending_.empty()) pendingTimestamp_ = frameTimestamp;
    pending_.insert(pending_.end(), audio, audio + kFrameSamples);
    // With 10 ms packets each frame yields two packets; with 60 ms packets one goes out every
    // third frame.
    while (pending_.size() >= static_cast<std::size_t>(packetSamples_)) {
        encoded_.clear();
        encoder_->Encode(pending_.data(), static_cast<std::size_t>(packetSamples_), encoded_);
        Emit(restart_, payloadType_, pendingTimestamp_, encoded_.data(), encoded_.size(), packets);
        restart_ = false;
        pending_.erase(pending_.begin(), pending_.begin() + packetSamples_);
        // The next packet's timestamp follows from the samples consumed, not from the frame it
        // started in.
        pendingTimestamp_ += static_cast<std::uint32_t>(packetSamples_);
    }
}

}  // namespace voice
