#include "media/video/VideoFormat.h"

#include <cmath>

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
