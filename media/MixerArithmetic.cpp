/*
 * Converts a mixer slider position into per-channel control values and back, over a scale made
 * from a control's minimum, maximum and step count.
 */
#include "media/MixerArithmetic.h"

#include <algorithm>

std::optional<SFaderScale> MakeFaderScale(long minimum, long maximum, long steps) {
    if (maximum <= minimum || steps <= 0) return std::nullopt;
    SFaderScale scale;
    scale.minimum = minimum;
    scale.range = maximum - minimum;
    // Example: minimum 0, maximum 100, steps 30 gives range 100, stepValue 3 (integer division)
    // and maxPosition 30; steps 500 would be cut to 100.
    steps = std::min(steps, scale.range);
    scale.stepValue = scale.range / steps;
    // Capped so a huge range still fits the int position.
    scale.maxPosition = static_cast<int>(std::min<long>(steps, 0x7FFFFFFF));
    return scale;
}

std::vector<long> ValuesForPosition(const SFaderScale& scale, int mode, float balance, int position, int channels) {
    if (channels <= 0) return {};
    position = std::clamp(position, 0, scale.maxPosition);
    // The top position writes the control's maximum even when the range is not a whole number
    // of steps.
    const long v = position == scale.maxPosition ? scale.range : static_cast<long>(position) * scale.stepValue;
    balance = std::clamp(balance, -1.0f, 1.0f);
    std::vector<long> values(static_cast<std::size_t>(channels), 0);
    // Without this, mode 1 on a mono control would write past the single value.
    if (channels == 1) mode = FaderMode::kFirst;
    switch (mode) {
        case FaderMode::kFirst:
            values[0] = v;
            break;
        case FaderMode::kSecond:
            values[1] = v;
            break;
        case FaderMode::kBalanced:
            // Balance at or below 0 keeps the first channel full and scales the second by
            // balance+1; v 80 with balance -0.5 gives 80 and 40.
            if (balance <= 0) {
                values[0] = v;
                values[1] = static_cast<long>(static_cast<double>(v) * (balance + 1.0));
            } else {
                values[1] = v;
                values[0] = static_cast<long>(static_cast<double>(v) * (1.0 - balance));
            }
            break;
        case FaderMode::kCrossfade:
            // Both channels full at the middle; the first fades out above it, the second below.
            values[0] = std::min(scale.range, 2 * (scale.range - v));
            values[1] = std::min(scale.range, 2 * v);
            break;
        default:
            break;
    }
    // Values stay relative to the minimum until this last step.
    for (long& value : values) value += scale.minimum;
    return values;
}

SFaderReading PositionForValues(const SFaderScale& scale, int mode, float balance, const std::vector<long>& values) {
    SFaderReading reading;
    reading.balance = balance;
    // Empty values or a broken scale leave position 0 and the passed balance.
    if (values.empty() || scale.stepValue <= 0) return reading;
    const auto relative = [&](std::size_t i) { return std::clamp(values[i] - scale.minimum, 0L, scale.range); };
    const long first = relative(0);
    const long second = values.size() > 1 ? relative(1) : first;
    if (values.size() >= 2) {
        const long larger = std::max(first, second);
        // First 40 and second 80 give balance (80-40)/80 = 0.5.
        if (larger > 0) reading.balance = static_cast<float>(second - first) / static_cast<float>(larger);
    }
    long v = first;
    if (values.size() >= 2) {
        switch (mode) {
            case FaderMode::kSecond:
                v = second;
                break;
            case FaderMode::kBalanced:
                v = std::max(first, second);
                break;
            case FaderMode::kCrossfade:
                // Inverts the crossfade: below the middle the second channel is still ramping, so
                // v = second/2; otherwise v = range - first/2, e.g. range 100 with values 50 and
                // 100 gives 75.
                v = second < scale.range ? second / 2 : scale.range - first / 2;
                break;
            default:
                break;
        }
    }
    // The full value maps to maxPosition even when range is not a multiple of stepValue; other
    // values round down to a step.
    reading.position = v >= scale.range ? scale.maxPosition : static_cast<int>(v / scale.stepValue);
    return reading;
}
