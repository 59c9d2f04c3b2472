#include "media/engine/ReceiveStream.h"

#include <algorithm>
#include <limits>

#include <speex/speex_jitter.h>

#include "media/engine/Dtmf.h"

namespace voice {
namespace {
// A source silent this long (in frames) gives way to a new SSRC.
constexpr std::uint64_t kSourceTimeoutFrames = 10;
// Concealment beyond this (in samples, per request) is clamped: no request can grow the
// output without bound.
constexpr std::int32_t kMaxConcealSpan = 6 * kBlockSamples;

// Timed playout. Packets later than this share of the window are concealed rather than have
// everything wait for them: a rare hiccup costs a frame, not lasting delay.
constexpr std::size_t kLatePerMille = 30;
constexpr std::size_t kMaxLate = CReceiveStream::kTransitWindow * kLatePerMille / 1000;
// Arrival times that are true times (a sound card's kernel receive times) are kept this far
// ahead of their playout, so that arrivals falling just around a playout tick are not lost to
// the tick's own wobble (2 ms).
constexpr std::int32_t kWallClockMargin = 16;
// The delay comes down a frame once it has been more than a frame and 5 ms above what the
// window needs for a second in a row.
constexpr std::int32_t kLowerSlack = 40;
constexpr std::uint64_t kLowerAfterTicks = 50;
// Never more than this above the fastest packet of the window (300 ms).
constexpr std::int32_t kMaxAllowance = 2400;
// A transit this far from the one before is a new timeline (a timestamp jump), not jitter:
// what was learnt of the old one is forgotten.
constexpr std::int32_t kTimelineJump = kSampleRate;
// Packets seen before the delay is set by the window rather than by the first arrivals.
constexpr std::size_t kMinTransits = 25;

// a - b on a wrapping 32-bit clock.
std::int32_t Difference(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b); }
}  // namespace

CReceiveStream::CReceiveStream() : jitter_(jitter_buffer_init(kFrameSamples)) {
    spx_int32_t concealment = kBlockSamples;
    jitter_buffer_ctl(jitter_, JITTER_BUFFER_SET_CONCEALMENT_SIZE, &concealment);
    for (CodecKind kind : {CodecKind::kPcmu, CodecKind::kPcma, CodecKind::kG729}) {
        payloads_[StaticPayloadType(kind)] = kind;
    }
}

CReceiveStream::~CReceiveStream() { jitter_buffer_destroy(jitter_); }

void CReceiveStream::SetPayload(int payloadType, CodecKind kind) {
    if (payloadType < 0 || payloadType > 127) return;
    payloads_[payloadType] = kind;
}

IVoiceDecoder* CReceiveStream::DecoderFor(CodecKind kind) {
    auto& decoder = decoders_[kind];
    if (!decoder) decoder = MakeDecoder(kind);
    return decoder.get();
}

void CReceiveStream::NewSource(std::uint32_t ssrc) {
    haveSource_ = true;
    sourceLeft_ = false;
    ssrc_ = ssrc;
    stats_.Reset();
    jitter_buffer_reset(jitter_);
    decoders_.clear();
    lastDecoder_ = nullptr;
    pcm_.clear();
    playing_ = false;
    started_ = false;
    haveEvent_ = false;
    lastHeardTick_ = tick_;
    ForgetTransits();
}

void CReceiveStream::ForgetTransits() {
    transits_.clear();
    nextTransit_ = 0;
    excessTicks_ = 0;
}

CReceiveStream::Outcome CReceiveStream::OnPacket(const std::uint8_t* data, std::size_t size, std::uint32_t arrival) {
    SRtpPacket packet;
    if (ParseRtp(data, size, packet) != RtpParseResult::kOk) {
        ++counters_.malformed;
        return Outcome::kDropped;
    }
    const auto payload = payloads_.find(packet.payloadType);
    if (payload == payloads_.end()) {
        ++counters_.unknownPayload;
        return Outcome::kDropped;
    }
    const CodecKind kind = payload->second;
    std::size_t samples = 0;
    if (kind == CodecKind::kTelephoneEvent) {
        if (packet.payloadSize < kTelephoneEventSize) {
            ++counters_.badPayload;
            return Outcome::kDropped;
        }
    } else {
        samples = DecoderFor(kind)->SamplesIn(packet.payloadSize);
        if (samples == 0 || packet.payloadSize > kMaxPayload) {
            ++counters_.badPayload;
            return Outcome::kDropped;
        }
    }
    if (!haveSource_) {
        NewSource(packet.ssrc);
    } else if (packet.ssrc != ssrc_) {
        // A new sender takes over only once the old one has gone quiet (a re-INVITE or a
        // media server switching streams); stray packets of a third party never do.
        if (!sourceLeft_ && tick_ - lastHeardTick_ < kSourceTimeoutFrames) {
            ++counters_.foreignSource;
            return Outcome::kDropped;
        }
        NewSource(packet.ssrc);
    }
    if (!stats_.Update(packet.sequence)) {
        ++counters_.badSequence;
        return Outcome::kDropped;
    }
    lastHeardTick_ = tick_;
    ++counters_.packets;
    counters_.octets += packet.payloadSize;
    stats_.UpdateJitter(packet.timestamp, arrival);

    if (kind == CodecKind::kTelephoneEvent) {
        HandleEvent(packet);
        return Outcome::kEvent;
    }
    JitterBufferPacket entry{};
    entry.data = reinterpret_cast<char*>(const_cast<std::uint8_t*>(packet.payload));
    entry.len = static_cast<spx_uint32_t>(packet.payloadSize);
    entry.timestamp = packet.timestamp;
    entry.span = static_cast<spx_uint32_t>(samples);
    entry.sequence = packet.sequence;
    entry.user_data = static_cast<spx_uint32_t>(kind);
    if (started_) {
        const auto pointer = static_cast<std::uint32_t>(jitter_buffer_get_pointer_timestamp(jitter_));
        if (static_cast<std::int32_t>(packet.timestamp + static_cast<std::uint32_t>(samples) - pointer) <= 0) {
            ++counters_.latePackets;
        }
    }
    jitter_buffer_put(jitter_, &entry);  // copies the payload
    playing_ = true;

    const auto transit = static_cast<std::int32_t>(arrival - packet.timestamp);
    if (!transits_.empty()) {
        const std::int32_t previous = transits_[(nextTransit_ + kTransitWindow - 1) % kTransitWindow];
        const std::int32_t change = Difference(static_cast<std::uint32_t>(transit), static_cast<std::uint32_t>(previous));
        if (change > kTimelineJump || change < -kTimelineJump) ForgetTransits();
    }
    if (transits_.size() < kTransitWindow) {
        transits_.push_back(transit);
        nextTransit_ = transits_.size() % kTransitWindow;
    } else {
        transits_[nextTransit_] = transit;
        nextTransit_ = (nextTransit_ + 1) % kTransitWindow;
    }
    return Outcome::kAudio;
}

void CReceiveStream::HandleEvent(const SRtpPacket& packet) {
    ++counters_.events;
    STelephoneEvent event;
    if (!ParseTelephoneEvent(packet.payload, packet.payloadSize, event)) return;
    // All packets of one event share its start timestamp; the first one that arrives reports it.
    if (haveEvent_ && packet.timestamp == eventTimestamp_) return;
    haveEvent_ = true;
    eventTimestamp_ = packet.timestamp;
    if (event.event <= 15 && digits_.size() < 256) digits_.push_back(event.event);
}

void CReceiveStream::SourceLeft() { sourceLeft_ = true; }

void CReceiveStream::ResetPlayout() {
    jitter_buffer_reset(jitter_);
    pcm_.clear();
    playing_ = false;
    started_ = false;
}

std::vector<int> CReceiveStream::TakeDigits() {
    std::vector<int> taken;
    taken.swap(digits_);
    return taken;
}

void CReceiveStream::Fill(std::size_t samples, bool& concealed) {
    // A few rounds at most: each round either adds samples or moves the buffer's pointer.
    for (int round = 0; round < 8 && pcm_.size() < samples; ++round) {
        std::uint8_t data[kMaxPayload];
        JitterBufferPacket packet{};
        packet.data = reinterpret_cast<char*>(data);
        packet.len = sizeof data;
        spx_int32_t offset = 0;
        const auto wanted = static_cast<spx_int32_t>(samples - pcm_.size());
        const int result = jitter_buffer_get(jitter_, &packet, wanted, &offset);
        started_ = true;
        if (result == JITTER_BUFFER_OK) {
            IVoiceDecoder* decoder = DecoderFor(static_cast<CodecKind>(packet.user_data));
            const std::size_t size = std::min<std::size_t>(packet.len, sizeof data);
            if (offset > 0) decoder->Conceal(std::min(offset, kMaxConcealSpan), pcm_);
            scratch_.clear();
            if (decoder->SamplesIn(size) != 0) {
                decoder->Decode(data, size, scratch_);
            } else {
                decoder->Conceal(packet.span, scratch_);
            }
            const std::size_t skip = offset < 0 ? std::min<std::size_t>(-offset, scratch_.size()) : 0;
            pcm_.insert(pcm_.end(), scratch_.begin() + static_cast<std::ptrdiff_t>(skip), scratch_.end());
            lastDecoder_ = decoder;
        } else {
            // Missing or an insertion the buffer asks for to grow its delay.
            const std::int32_t span = std::clamp<std::int32_t>(static_cast<std::int32_t>(packet.span), 0, kMaxConcealSpan);
            if (span == 0) break;
            if (lastDecoder_) {
                lastDecoder_->Conceal(static_cast<std::size_t>(span), pcm_);
            } else {
                pcm_.insert(pcm_.end(), static_cast<std::size_t>(span), 0);
            }
            concealed = true;
        }
    }
    if (pcm_.size() < samples) pcm_.resize(samples, 0);
}

int CReceiveStream::DelayStep(std::uint32_t now, bool wallClock) {
    if (!started_ || transits_.size() < kMinTransits) return 0;
    // The allowance: how long after its timestamp the sample played next is played. A packet
    // whose transit exceeds it arrives too late.
    const auto next = static_cast<std::uint32_t>(jitter_buffer_get_pointer_timestamp(jitter_)) -
                      static_cast<std::uint32_t>(pcm_.size());
    const auto allowance = static_cast<std::int32_t>(now - next);
    // Transits and the allowance are differences of two clocks with an arbitrary offset: they
    // are compared relative to the allowance, which keeps the figures small. What counts is the
    // fastest transit and the one that only the latest `late` exceed: one pass keeps the few
    // largest in a short sorted list beside the smallest. (A selection over the whole window
    // mispredicted a branch on about every other element: most of a PCMU frame's own work.)
    const std::size_t late = transits_.size() * kLatePerMille / 1000;
    std::int32_t largest[kMaxLate + 1] = {};  // descending; the first `kept` are valid
    std::size_t kept = 0;
    std::int32_t fastestRelative = std::numeric_limits<std::int32_t>::max();
    for (std::int32_t transit : transits_) {
        const std::int32_t t = Difference(static_cast<std::uint32_t>(transit), static_cast<std::uint32_t>(allowance));
        fastestRelative = std::min(fastestRelative, t);
        if (kept <= late) {
            ++kept;
        } else if (t <= largest[late]) {
            continue;
        }
        std::size_t i = kept - 1;
        for (; i > 0 && largest[i - 1] < t; --i) largest[i] = largest[i - 1];
        largest[i] = t;
    }
    const std::int64_t fastest = fastestRelative;
    // Both relative to the allowance: above zero the buffer needs more delay than it has.
    const std::int64_t needed = std::min<std::int64_t>(std::int64_t{largest[late]} + (wallClock ? kWallClockMargin : 0),
                                                       fastest + kMaxAllowance);
    counters_.playoutDelayMs =
        static_cast<std::uint32_t>(std::clamp<std::int64_t>(-fastest, 0, kSampleRate) * 1000 / kSampleRate);
    if (needed > 0) {
        excessTicks_ = 0;
        // One frame every other tick, so a raise of several frames is never one long gap.
        if (tick_ - lastHoldTick_ < 2) return 0;
        lastHoldTick_ = tick_;
        return 1;
    }
    if (needed + kFrameSamples + kLowerSlack > 0) {
        excessTicks_ = 0;
        return 0;
    }
    if (++excessTicks_ < kLowerAfterTicks) return 0;
    excessTicks_ = 0;
    return -1;
}

void CReceiveStream::PullFrame(std::int16_t* out) {
    ++tick_;
    if (!playing_) {
        std::fill(out, out + kFrameSamples, 0);
        return;
    }
    bool concealed = false;
    Fill(kFrameSamples, concealed);
    if (concealed) {
        ++counters_.concealedFrames;
        counters_.longestConcealedRun = std::max(counters_.longestConcealedRun, ++concealedRun_);
    } else {
        concealedRun_ = 0;
    }
    std::copy(pcm_.begin(), pcm_.begin() + kFrameSamples, out);
    pcm_.erase(pcm_.begin(), pcm_.begin() + kFrameSamples);
    jitter_buffer_remaining_span(jitter_, static_cast<spx_uint32_t>(pcm_.size()));
    jitter_buffer_tick(jitter_);
}

void CReceiveStream::PullFrame(std::int16_t* out, std::uint32_t now, bool wallClock) {
    if (!timed_) {
        // The buffer's own adaptation ends with the first direct call of its delay update; a
        // late cost of almost nothing keeps it from raising the delay itself on a missing packet.
        timed_ = true;
        jitter_buffer_update_delay(jitter_, nullptr, nullptr);
        spx_int32_t lateCost = 1;
        jitter_buffer_ctl(jitter_, JITTER_BUFFER_SET_LATE_COST, &lateCost);
    }
    ++tick_;
    if (!playing_) {
        std::fill(out, out + kFrameSamples, 0);
        return;
    }
    bool concealed = false;
    const int step = DelayStep(now, wallClock);
    if (step > 0) {
        // Raise: a made-up frame now, everything buffered waits a frame longer.
        scratch_.clear();
        if (lastDecoder_) {
            lastDecoder_->Conceal(kFrameSamples, scratch_);
        }
        scratch_.resize(kFrameSamples, 0);
        std::copy(scratch_.begin(), scratch_.begin() + kFrameSamples, out);
        ++counters_.heldFrames;
        concealed = true;
    } else {
        if (step < 0) {
            // Lower: the next frame is left out.
            bool skippedConcealed = false;
            Fill(kFrameSamples, skippedConcealed);
            pcm_.erase(pcm_.begin(), pcm_.begin() + kFrameSamples);
            ++counters_.skippedFrames;
        }
        Fill(kFrameSamples, concealed);
        std::copy(pcm_.begin(), pcm_.begin() + kFrameSamples, out);
        pcm_.erase(pcm_.begin(), pcm_.begin() + kFrameSamples);
    }
    if (concealed) {
        ++counters_.concealedFrames;
        counters_.longestConcealedRun = std::max(counters_.longestConcealedRun, ++concealedRun_);
    } else {
        concealedRun_ = 0;
    }
    jitter_buffer_remaining_span(jitter_, static_cast<spx_uint32_t>(pcm_.size()));
    jitter_buffer_tick(jitter_);
}

}  // namespace voice
