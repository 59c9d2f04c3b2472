/*
 * Implements the G.711 (PCMU, PCMA) and G.729 codecs behind IVoiceEncoder and IVoiceDecoder, with
 * the table and lookups that map names and static payload numbers to CodecKind. G.711 converts one
 * byte per sample through the g711 helpers and conceals losses by replaying recent decoded audio.
 * G.729 wraps bcg729 channel state at one 10-byte frame per block and conceals through bcg729's
 * erasure input. Decoders append to the caller's vector and carry state from call to call.
 * MakeEncoder and MakeDecoder return null for telephone events, which carry no audio.
 */
#include "media/engine/VoiceCodec.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "media/engine/G711.h"

// bcg729's headers carry no C linkage markers of their own.
extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

namespace voice {
namespace {

// Each char is passed to tolower as an unsigned char, since a negative value would be undefined
// behaviour.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// G.711 loss concealment: repeat the last pitch-sized stretch of good audio, fading out over
// 60 ms so a long outage turns into silence instead of a buzz.
class G711Concealer {
public:
    // Keeps the latest 320 samples in a ring. Any good audio resets the fade, so the next gap
    // starts at full level.
    void Remember(const std::int16_t* samples, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            history_[pos_] = samples[i];
            pos_ = (pos_ + 1) % kHistory;
        }
        concealed_ = 0;
    }
    void Conceal(std::size_t count, std::vector<std::int16_t>& out) {
        for (std::size_t i = 0; i < count; ++i) {
            // Replay the last kPeriod samples in a loop with a linear fade.
            const std::size_t index = (pos_ + kHistory - kPeriod + (concealed_ % kPeriod)) % kHistory;
            // The gain falls by 1/480 per sample and is 0 from the 480th sample on. The count runs
            // on across calls until Remember, so a long gap stays silent.
            const double gain = std::max(0.0, 1.0 - static_cast<double>(concealed_) / kFade);
            out.push_back(static_cast<std::int16_t>(history_[index] * gain));
            ++concealed_;
        }
    }

private:
    static constexpr std::size_t kHistory = 320;
    static constexpr std::size_t kPeriod = 80;   // 10 ms: long enough for voiced speech pitch
    static constexpr std::size_t kFade = 480;    // 60 ms to silence
    std::int16_t history_[kHistory] = {};
    std::size_t pos_ = 0;
    // Starting at kFade makes concealment before any decoded audio produce zeros.
    std::size_t concealed_ = kFade;  // nothing heard yet: conceal with silence
};

class G711Encoder : public IVoiceEncoder {
public:
    explicit G711Encoder(bool ulaw) : ulaw_(ulaw) {}
    // Appends one byte per sample after whatever out already holds.
    void Encode(const std::int16_t* samples, std::size_t count, std::vector<std::uint8_t>& out) override {
        const std::size_t start = out.size();
        out.resize(start + count);
        if (ulaw_) {
            g711::EncodeUlaw(samples, count, out.data() + start);
        } else {
            g711::EncodeAlaw(samples, count, out.data() + start);
        }
    }

private:
    bool ulaw_;
};

class G711Decoder : public IVoiceDecoder {
public:
    explicit G711Decoder(bool ulaw) : ulaw_(ulaw) {}
    // G.711 has one sample per byte, so any size is decodable.
    std::size_t SamplesIn(std::size_t size) const override { return size; }
    void Decode(const std::uint8_t* payload, std::size_t size, std::vector<std::int16_t>& out) override {
        const std::size_t start = out.size();
        out.resize(start + size);
        if (ulaw_) {
            g711::DecodeUlaw(payload, size, out.data() + start);
        } else {
            g711::DecodeAlaw(payload, size, out.data() + start);
        }
        concealer_.Remember(out.data() + start, size);
    }
    void Conceal(std::size_t count, std::vector<std::int16_t>& out) override { concealer_.Conceal(count, out); }

private:
    bool ulaw_;
    G711Concealer concealer_;
};

constexpr std::size_t kG729FrameBytes = 10;  // one 10 ms frame
constexpr std::size_t kG729SidBytes = 2;     // Annex B comfort-noise frame

class G729Encoder : public IVoiceEncoder {
public:
    G729Encoder() : state_(initBcg729EncoderChannel(0)) {}
    ~G729Encoder() override { closeBcg729EncoderChannel(state_); }
    G729Encoder(const G729Encoder&) = delete;
    G729Encoder& operator=(const G729Encoder&) = delete;
    void Encode(const std::int16_t* samples, std::size_t count, std::vector<std::uint8_t>& out) override {
        // Only whole blocks are encoded, and a partial block at the end is left out. The length
        // bcg729 reports is capped at the 10-byte buffer.
        for (std::size_t offset = 0; offset + kBlockSamples <= count; offset += kBlockSamples) {
            std::uint8_t bits[kG729FrameBytes];
            std::uint8_t length = 0;
            bcg729Encoder(state_, samples + offset, bits, &length);
            out.insert(out.end(), bits, bits + std::min<std::size_t>(length, kG729FrameBytes));
        }
    }

private:
    bcg729EncoderChannelContextStruct* state_;
};

class G729Decoder : public IVoiceDecoder {
public:
    G729Decoder() : state_(initBcg729DecoderChannel()) {}
    ~G729Decoder() override { closeBcg729DecoderChannel(state_); }
    G729Decoder(const G729Decoder&) = delete;
    G729Decoder& operator=(const G729Decoder&) = delete;
    std::size_t SamplesIn(std::size_t size) const override {
        // Any number of speech frames, optionally followed by one comfort-noise frame.
        const std::size_t frames = size / kG729FrameBytes;
        const std::size_t rest = size % kG729FrameBytes;
        if (rest != 0 && rest != kG729SidBytes) return 0;
        return (frames + (rest ? 1 : 0)) * kBlockSamples;
    }
    void Decode(const std::uint8_t* payload, std::size_t size, std::vector<std::int16_t>& out) override {
        std::size_t offset = 0;
        while (offset < size) {
            // A tail shorter than a full frame is decoded as a 2-byte comfort-noise frame.
            const bool sid = size - offset < kG729FrameBytes;
            const std::size_t length = sid ? kG729SidBytes : kG729FrameBytes;
            std::int16_t block[kBlockSamples];
            bcg729Decoder(state_, payload + offset, static_cast<std::uint8_t>(length), 0, sid ? 1 : 0, 0, block);
            out.insert(out.end(), block, block + kBlockSamples);
            offset += length;
        }
    }
    void Conceal(std::size_t count, std::vector<std::int16_t>& out) override {
        // The decoder's own erasure handling extrapolates from its state.
        for (std::size_t done = 0; done < count; done += kBlockSamples) {
            std::int16_t block[kBlockSamples];
            const std::uint8_t none[kG729FrameBytes] = {};
            // The erasure flag is set, so bcg729 extrapolates from its state and ignores the zero
            // bits.
            bcg729Decoder(state_, none, kG729FrameBytes, 1, 0, 0, block);
            out.insert(out.end(), block, block + std::min<std::size_t>(kBlockSamples, count - done));
        }
    }

private:
    bcg729DecoderChannelContextStruct* state_;
};

}  // namespace

// Built once on first use; the C++ standard makes that first initialization thread-safe.
const std::vector<SVoiceCodec>& SupportedCodecs() {
    static const std::vector<SVoiceCodec> codecs = {
        {8, "PCMA", kSampleRate, kFrameSamples, 1, 64000},
        {0, "PCMU", kSampleRate, kFrameSamples, 1, 64000},
        {18, "G729", kSampleRate, kFrameSamples, 1, 8000},
        {101, "audio/telephone-event", kSampleRate, kFrameSamples, 1, 0},
    };
    return codecs;
}

// Compares without regard to case, and maps both g729 and g729a to the same kind. kind is written
// only on success.
bool CodecKindByName(const std::string& name, CodecKind& kind) {
    const std::string lower = Lower(name);
    if (lower == "pcmu") {
        kind = CodecKind::kPcmu;
    } else if (lower == "pcma") {
        kind = CodecKind::kPcma;
    } else if (lower == "g729" || lower == "g729a") {
        kind = CodecKind::kG729;
    } else if (lower == "audio/telephone-event" || lower == "telephone-event") {
        kind = CodecKind::kTelephoneEvent;
    } else {
        return false;
    }
    return true;
}

// Telephone events have no static number, so -1 means a number must be agreed.
int StaticPayloadType(CodecKind kind) {
    switch (kind) {
        case CodecKind::kPcmu: return 0;
        case CodecKind::kPcma: return 8;
        case CodecKind::kG729: return 18;
        case CodecKind::kTelephoneEvent: return -1;
    }
    // Reached only for a value outside the enumerators.
    return -1;
}

std::unique_ptr<IVoiceEncoder> MakeEncoder(CodecKind kind) {
    switch (kind) {
        case CodecKind::kPcmu: return std::make_unique<G711Encoder>(true);
        case CodecKind::kPcma: return std::make_unique<G711Encoder>(false);
        case CodecKind::kG729: return std::make_unique<G729Encoder>();
        case CodecKind::kTelephoneEvent: break;
    }
    // Telephone events, and any value outside the enumerators, get no encoder.
    return nullptr;
}

std::unique_ptr<IVoiceDecoder> MakeDecoder(CodecKind kind) {
    switch (kind) {
        case CodecKind::kPcmu: return std::make_unique<G711Decoder>(true);
        case CodecKind::kPcma: return std::make_unique<G711Decoder>(false);
        case CodecKind::kG729: return std::make_unique<G729Decoder>();
        case CodecKind::kTelephoneEvent: break;
    }
    return nullptr;
}

}  // namespace voice
