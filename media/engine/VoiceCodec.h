// Speech codecs of the engine and the codec records the binding hands out.
//
// All audio inside the engine is 16-bit mono at 8 kHz, moved in frames of 20 ms (160 samples);
// every codec here works on that clock. An encoder turns one or more 10 ms blocks into payload
// bytes; a decoder turns a payload back into samples and can conceal a lost frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace voice {

inline constexpr int kSampleRate = 8000;
inline constexpr int kFrameSamples = 160;  // 20 ms
inline constexpr int kBlockSamples = 80;   // 10 ms, the finest packet size

enum class CodecKind { kPcmu, kPcma, kG729, kTelephoneEvent };

// One codec record: what the stream set reads to build its codec map and what it hands back
// to choose the send codec or a receive payload number.
struct SVoiceCodec {
    int payloadType = -1;
    std::string name;        // "PCMU", "PCMA", "G729", "audio/telephone-event"
    int clockRate = kSampleRate;
    int packetSamples = kFrameSamples;  // samples per packet: 160 = 20 ms
    int channels = 1;
    int bitRate = 0;  // bits per second of the payload
};

// The engine's codec list, in the order VeCodecAt hands it out.
const std::vector<SVoiceCodec>& SupportedCodecs();
// The kind named by a record's name (case-insensitive; "telephone-event" alone is accepted too).
bool CodecKindByName(const std::string& name, CodecKind& kind);
// Static payload numbers of RFC 3551 for the audio codecs, -1 for the event payload.
int StaticPayloadType(CodecKind kind);

class IVoiceEncoder {
public:
    virtual ~IVoiceEncoder() = default;
    // Encodes `count` samples (a multiple of 80) and appends the payload bytes to `out`.
    virtual void Encode(const std::int16_t* samples, std::size_t count, std::vector<std::uint8_t>& out) = 0;
};

class IVoiceDecoder {
public:
    virtual ~IVoiceDecoder() = default;
    // Samples a payload of `size` bytes decodes to; 0 when the size is not a valid payload.
    virtual std::size_t SamplesIn(std::size_t size) const = 0;
    // Decodes a payload (size already validated) and appends the samples to `out`.
    virtual void Decode(const std::uint8_t* payload, std::size_t size, std::vector<std::int16_t>& out) = 0;
    // Appends `count` samples that stand in for lost audio.
    virtual void Conceal(std::size_t count, std::vector<std::int16_t>& out) = 0;
};

std::unique_ptr<IVoiceEncoder> MakeEncoder(CodecKind kind);
std::unique_ptr<IVoiceDecoder> MakeDecoder(CodecKind kind);

}  // namespace voice
