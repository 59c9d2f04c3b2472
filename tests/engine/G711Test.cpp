/*
 * Checks the mu-law and A-law companding functions against fixed code words, then by property.
 * Every byte must decode and re-encode consistently, and decoding after encoding must never fall
 * as the input rises. A 440 Hz sine at amplitude 8000 must keep more than 30 dB of signal to noise
 * through either law.
 */
#include "media/engine/G711.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

struct KnownCode {
    std::int16_t linear;
    std::uint8_t ulaw;
    std::uint8_t alaw;
};

// Code words fixed by G.711 itself: silence, the extremes and a few points in between.
TEST(G711, EncodesKnownValues) {
    const KnownCode cases[] = {
        {0, 0xFF, 0xD5}, {32767, 0x80, 0xAA}, {-32768, 0x00, 0x2A}, {-1, 0x7F, 0x55}, {1000, 0xCE, 0xFA},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(g711::LinearToUlaw(c.linear), c.ulaw) << c.linear;
        EXPECT_EQ(g711::LinearToAlaw(c.linear), c.alaw) << c.linear;
    }
    EXPECT_EQ(g711::UlawToLinear(0x80), 32124);
    EXPECT_EQ(g711::UlawToLinear(0x00), -32124);
    EXPECT_EQ(g711::AlawToLinear(0xAA), 32256);
    EXPECT_EQ(g711::AlawToLinear(0xD5), 8);
}

TEST(G711, EveryCodeWordSurvivesARoundTrip) {
    for (int code = 0; code < 256; ++code) {
        const auto u = g711::UlawToLinear(static_cast<std::uint8_t>(code));
        // The mu-law check compares decoded values rather than bytes, while the A-law check below
        // requires the very same byte back.
        EXPECT_EQ(g711::UlawToLinear(g711::LinearToUlaw(u)), u) << code;
        const auto a = g711::AlawToLinear(static_cast<std::uint8_t>(code));
        EXPECT_EQ(g711::LinearToAlaw(a), code) << code;
    }
}

TEST(G711, DecodingIsMonotonicInTheInput) {
    int previousU = -40000, previousA = -40000;
    // A step of 7 covers the whole 16-bit range in about 9,400 samples; the start of -40000 lies
    // below any decodable value, so the first comparison always passes.
    for (int x = -32768; x <= 32767; x += 7) {
        const int u = g711::UlawToLinear(g711::LinearToUlaw(static_cast<std::int16_t>(x)));
        const int a = g711::AlawToLinear(g711::LinearToAlaw(static_cast<std::int16_t>(x)));
        ASSERT_GE(u, previousU) << x;
        ASSERT_GE(a, previousA) << x;
        previousU = u;
        previousA = a;
    }
}

TEST(G711, SpeechLevelSineKeepsThirtyDecibelsOfSignalToNoise) {
    for (bool ulaw : {true, false}) {
        double signal = 0, noise = 0;
        for (int i = 0; i < 8000; ++i) {
            const auto x = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * i / 8000.0));
            const int y = ulaw ? g711::UlawToLinear(g711::LinearToUlaw(x)) : g711::AlawToLinear(g711::LinearToAlaw(x));
            signal += double(x) * x;
            noise += double(x - y) * (x - y);
        }
        // Summed squared signal over summed squared error, in decibels; above 30 dB the error
        // power is under a thousandth of the signal's.
        EXPECT_GT(10 * std::log10(signal / noise), 30.0) << (ulaw ? "mu-law" : "A-law");
    }
}

}  // namespace
