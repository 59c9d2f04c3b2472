/*
 * Measures and converts I420 pictures: a luma PSNR between two pictures of the same size, and a
 * conversion to 32-bit ARGB pixels for display.
 */
#include "media/video/VideoFormat.h"

#include <algorithm>
#include <cmath>

// Compares only the first width*height bytes, the luma plane. Mismatched or empty pictures give 0,
// and identical ones give 99 instead of infinity. A mean squared error of 1 gives 10*log10(65025),
// about 48.1 dB.
double LumaPsnr(const SVideoFrame& a, const SVideoFrame& b) {
    if (a.width != b.width || a.height != b.height || a.width <= 0 || a.height <= 0) return 0;
    const std::size_t pixels = static_cast<std::size_t>(a.width) * a.height;
    double squared = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
        const double d = static_cast<double>(a.data[i]) - static_cast<double>(b.data[i]);
        squared += d * d;
    }
    if (squared == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * static_cast<double>(pixels) / squared);
}

// `out` must hold width*height pixels, row by row, each 0xFFRRGGBB.
bool FrameToRgb32(const SVideoFrame& frame, std::uint32_t* out) {
    const int w = frame.width, h = frame.height;
    if (w <= 0 || h <= 0 || frame.data.size() < static_cast<std::size_t>(w) * h * 3 / 2) return false;
    // Shifts the 1/256 fixed point back to whole units and limits the result to 0-255.
    const auto clamp = [](int v) { return static_cast<std::uint32_t>(std::clamp(v >> 8, 0, 255)); };
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* luma = frame.Y() + static_cast<std::size_t>(y) * w;
        const std::uint8_t* u = frame.U() + static_cast<std::size_t>(y / 2) * (w / 2);
        const std::uint8_t* v = frame.V() + static_cast<std::size_t>(y / 2) * (w / 2);
        std::uint32_t* row = out + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            // Fixed point in 1/256: R = 1.164 (Y-16) + 1.596 (V-128), and so on.
            const int c = 298 * (luma[x] - 16) + 128;
            // For an odd width the last column has no chroma sample, so neutral 128 is used
            // instead; with w=5, x=4 gives x/2=2, which is not below w/2=2.
            const int d = (x / 2 < w / 2 ? u[x / 2] : 128) - 128;
            const int e = (x / 2 < w / 2 ? v[x / 2] : 128) - 128;
            row[x] = 0xFF000000u | clamp(c + 409 * e) << 16 | clamp(c - 100 * d - 208 * e) << 8 |
                     clamp(c + 516 * d);
        }
    }
    return true;
}
