// G.711 companding (ITU-T G.711): mu-law and A-law, 8 bits per sample.
//
// Decoding goes through two 256-entry tables built once from the companding arithmetic; encoding
// is the segment search of the recommendation. Both directions are exact inverses on the
// 256 code words (decode then encode gives the code word back).
#pragma once

#include <cstddef>
#include <cstdint>

namespace g711 {

std::uint8_t LinearToUlaw(std::int16_t sample);
std::int16_t UlawToLinear(std::uint8_t code);
std::uint8_t LinearToAlaw(std::int16_t sample);
std::int16_t AlawToLinear(std::uint8_t code);

void EncodeUlaw(const std::int16_t* in, std::size_t count, std::uint8_t* out);
void DecodeUlaw(const std::uint8_t* in, std::size_t count, std::int16_t* out);
void EncodeAlaw(const std::int16_t* in, std::size_t count, std::uint8_t* out);
void DecodeAlaw(const std::uint8_t* in, std::size_t count, std::int16_t* out);

}  // namespace g711
