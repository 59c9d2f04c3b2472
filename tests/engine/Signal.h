// Test signals and their analysis: tones, tone pairs, the power of one frequency (Goertzel).
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace signal_test {

inline std::vector<std::int16_t> Tone(double frequency, double seconds, double amplitude = 8000, int rate = 8000) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate));
    }
    return samples;
}

// A voiced, speech-like buzz: a 140 Hz fundamental with a slow vibrato and twenty harmonics
// falling off with frequency. Codecs built for speech treat it as speech, unlike a pure tone.
inline std::vector<std::int16_t> Buzz(double seconds, double amplitude = 4000, int rate = 8000) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double phase = 2 * std::numbers::pi * (140 * t + 10 * std::sin(2 * std::numbers::pi * 3 * t) / (2 * std::numbers::pi * 3));
        double v = 0;
        for (int h = 1; h <= 20; ++h) v += std::sin(h * phase) / h * (h < 6 ? 1.0 : 0.5);
        samples[i] = static_cast<std::int16_t>(amplitude * v);
    }
    return samples;
}

// Speech-like: the buzz's harmonics on a wandering pitch, in 200 ms syllables with 100 ms
// pauses, so it is neither steady nor periodic at the frame rate.
inline std::vector<std::int16_t> Syllables(double seconds, double amplitude = 6000, int rate = 8000) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * rate));
    double phase = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        phase += 2 * std::numbers::pi * (120 + 40 * std::sin(2 * std::numbers::pi * 0.7 * t)) / rate;
        const double within = std::fmod(t, 0.3);
        const double envelope = within < 0.2 ? std::sin(std::numbers::pi * within / 0.2) : 0;
        double v = 0;
        for (int h = 1; h <= 25; ++h) v += std::sin(h * phase) / h;
        samples[i] = static_cast<std::int16_t>(amplitude * envelope * v);
    }
    return samples;
}

// Mean power of `frequency` in samples [begin, end), normalised so a sine of amplitude A gives
// about A*A/4.
inline double Goertzel(const std::vector<std::int16_t>& x, std::size_t begin, std::size_t end, double frequency,
                       int rate = 8000) {
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double s1 = 0, s2 = 0;
    for (std::size_t i = begin; i < end && i < x.size(); ++i) {
        const double s0 = x[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double n = static_cast<double>(std::min(end, x.size()) - begin);
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return power / (n * n);
}

inline double Rms(const std::vector<std::int16_t>& x, std::size_t begin, std::size_t end) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = begin; i < end && i < x.size(); ++i, ++n) sum += double(x[i]) * x[i];
    return n ? std::sqrt(sum / n) : 0;
}

}  // namespace signal_test
