/*
 * Converts between 16-bit linear samples and 8-bit G.711 mu-law and A-law codes. For decoding,
 * DecodeTables builds two 256-entry tables on first use from the arithmetic decoders, and lookups
 * then index them by code. Encoding computes each code directly with a segment (exponent) search.
 * The buffer functions run the per-sample conversion in a loop, and out must hold count elements.
 */
#include "media/engine/G711.h"

#include <array>

namespace g711 {
namespace {

constexpr int kUlawBias = 0x84;
// Clipping at 32635 keeps the magnitude plus the 132 bias within 15 bits, since 32635 + 132 =
// 32767.
constexpr int kUlawClip = 32635;

// Position of the highest set bit of (value >> 7), 0..7: the segment of a biased magnitude.
int Segment(int magnitude) {
    int segment = 0;
    // Example: magnitude 1000 gives v = 7, which halves to 3 and then 1, so the segment is 2.
    for (int v = magnitude >> 7; v > 1 && segment < 7; v >>= 1) ++segment;
    return segment;
}

std::int16_t UlawDecodeArithmetic(std::uint8_t code) {
    // Mu-law code words are stored complemented, so the bits are inverted before being split into
    // sign, exponent and mantissa.
    const int u = ~code & 0xFF;
    const int exponent = (u >> 4) & 0x07;
    const int mantissa = u & 0x0F;
    // Example: code 0xFF gives u = 0, so ((0 + 132) << 0) - 132 = 0.
    const int magnitude = (((mantissa << 3) + kUlawBias) << exponent) - kUlawBias;
    return static_cast<std::int16_t>((u & 0x80) ? -magnitude : magnitude);
}

std::int16_t AlawDecodeArithmetic(std::uint8_t code) {
    // XOR with 0x55 undoes the alternate-bit inversion of A-law code words.
    const int a = code ^ 0x55;
    const int exponent = (a >> 4) & 0x07;
    const int mantissa = a & 0x0F;
    int magnitude = exponent == 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 0x108) << (exponent - 1);
    return static_cast<std::int16_t>((a & 0x80) ? magnitude : -magnitude);
}

struct Tables {
    std::array<std::int16_t, 256> ulaw{};
    std::array<std::int16_t, 256> alaw{};
    Tables() {
        for (int i = 0; i < 256; ++i) {
            ulaw[i] = UlawDecodeArithmetic(static_cast<std::uint8_t>(i));
            alaw[i] = AlawDecodeArithmetic(static_cast<std::uint8_t>(i));
        }
    }
};

const Tables& DecodeTables() {
    // A function-local static is initialised once, on the first call, even when callers run
    // concurrently.
    static const Tables tables;
    return tables;
}

}  // namespace

std::uint8_t LinearToUlaw(std::int16_t sample) {
    int value = sample;
    const int sign = value < 0 ? 0x80 : 0x00;
    // For -32768 the negation still fits in int, and the clip below brings it to 32635.
    int magnitude = value < 0 ? -value : value;
    if (magnitude > kUlawClip) magnitude = kUlawClip;
    magnitude += kUlawBias;
    int exponent = 7;
    // Finds the highest set bit from bit 14 down to bit 7. Example: sample 1000 biases to 1132
    // with bit 10 set, giving exponent 3 and mantissa (1132 >> 6) & 15 = 1, so the code is ~0x31 =
    // 0xCE.
    for (int mask = 0x4000; (magnitude & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
    const int mantissa = (magnitude >> (exponent + 3)) & 0x0F;
    return static_cast<std::uint8_t>(~(sign | (exponent << 4) | mantissa));
}

std::int16_t UlawToLinear(std::uint8_t code) { return DecodeTables().ulaw[code]; }

std::uint8_t LinearToAlaw(std::int16_t sample) {
    int value = sample;
    int sign = 0x80;  // A-law sets the sign bit for positive values
    if (value < 0) {
        sign = 0x00;
        value = -value - 1;  // keeps -32768 in range and mirrors the positive side
    }
    int code;
    if (value < 256) {
        // Below 256 the segment is 0 and the mantissa is value / 16, so 200 gives 12.
        code = value >> 4;
    } else {
        const int segment = Segment(value);
        // Example: 1000 is segment 2 with mantissa (1000 >> 5) & 15 = 15, which gives 0x2F before
        // the sign and the XOR.
        code = (segment << 4) | ((value >> (segment + 3)) & 0x0F);
    }
    return static_cast<std::uint8_t>((code | sign) ^ 0x55);
}

std::int16_t AlawToLinear(std::uint8_t code) { return DecodeTables().alaw[code]; }

void EncodeUlaw(const std::int16_t* in, std::size_t count, std::uint8_t* out) {
    for (std::size_t i = 0; i < count; ++i) out[i] = LinearToUlaw(in[i]);
}
void DecodeUlaw(const std::uint8_t* in, std::size_t count, std::int16_t* out) {
    const auto& table = DecodeTables().ulaw;
    // Taking the table reference once keeps the static lookup out of the loop.
    for (std::size_t i = 0; i < count; ++i) out[i] = table[in[i]];
}
void EncodeAlaw(const std::int16_t* in, std::size_t count, std::uint8_t* out) {
    for (std::size_t i = 0; i < count; ++i) out[i] = LinearToAlaw(in[i]);
}
void DecodeAlaw(const std::uint8_t* in, std::size_t count, std::int16_t* out) {
    const auto& table = DecodeTables().alaw;
    for (std::size_t i = 0; i < count; ++i) out[i] = table[in[i]];
}

}  // namespace g711
