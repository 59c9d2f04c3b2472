// The arithmetic between a mixer slider and the per-channel values of the control it is bound
// to: fader modes, balance, vertical sliders counted from the top. Pure functions, so the slider
// widget and the sound-card binding share one tested definition.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace FaderMode {
// 0: first channel only; 1: second channel only; 2: both, with balance; 3: crossfade between
// the two channels around the middle of the range.
inline constexpr int kFirst = 0, kSecond = 1, kBalanced = 2, kCrossfade = 3;
}

// The slider's scale over one control: positions 0..maxPosition, each step worth stepValue.
struct SFaderScale {
    long minimum = 0;
    long range = 0;      // maximum - minimum, above 0
    long stepValue = 1;  // range / steps, at least 1
    int maxPosition = 0;
};

// The scale of a control from its minimum, maximum and step count. None when the control has no
// range or no steps (the slider then stays disabled instead of dividing by zero). More steps
// than values are cut to one step per value.
std::optional<SFaderScale> MakeFaderScale(long minimum, long maximum, long steps);

// What the slider shows after reading the control.
struct SFaderReading {
    int position = 0;  // counted from the bottom/left
    float balance = 0;
};

// Control values for a slider position (counted from the bottom/left; a vertical trackbar's
// position is turned with TrackbarToPosition first). One value per channel, absolute (minimum
// added); a one-channel control takes every mode as mode 0.
std::vector<long> ValuesForPosition(const SFaderScale& scale, int mode, float balance, int position, int channels);

// The slider position and balance for the control's current values. With two or more channels
// the balance is (second - first) / the larger of the two when that is above 0, else `balance`
// is kept.
SFaderReading PositionForValues(const SFaderScale& scale, int mode, float balance, const std::vector<long>& values);

// A vertical trackbar counts from the top: its position 0 is the slider's maximum.
inline int TrackbarToPosition(const SFaderScale& scale, bool vertical, int trackbar) {
    return vertical ? scale.maxPosition - trackbar : trackbar;
}
inline int PositionToTrackbar(const SFaderScale& scale, bool vertical, int position) {
    return vertical ? scale.maxPosition - position : position;
}
