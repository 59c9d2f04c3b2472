/*
 * Connects a trackbar to the volume of a mixer line. Init binds the volume control through
 * CMixerBase and derives a fader scale from its range. SetFaderValue turns trackbar positions into
 * per-channel values and writes them to the control. SetHVSliderPos reads the values back into a
 * position and a balance. A change made elsewhere runs the change callback, which re-reads the
 * control and tells the widget where its thumb must go.
 */
#include "media/MixerFader.h"

#include <algorithm>

#include "app/Log.h"

int CMixerFader::Init(const std::string& device, std::uint32_t destination, std::uint32_t /*source*/,
                      std::uint32_t controlType, int mode, bool vertical) {
    // Disabled and unbound first, so a failed rebind leaves no earlier control behind the slider.
    enabled_ = false;
    base_.Close();
    if (controlType < MixerLine::kFaderClassFirst || controlType > MixerLine::kFaderClassLast || mode < 0 ||
        mode > FaderMode::kCrossfade) {
        return 0;
    }
    if (!base_.Bind(device, MixerLine::IsCapture(destination), CMixerBase::Control::kVolume)) return 0;
    // ALSA volumes are whole steps: one slider position per step of the control.
    const auto scale = MakeFaderScale(base_.Minimum(), base_.Maximum(), base_.Maximum() - base_.Minimum());
    if (!scale) {
        LogInfo("CMixerFader::Init()", "Control " + base_.lineName + " has no range");
        base_.Close();
        return 0;
    }
    scale_ = *scale;
    mode_ = mode;
    vertical_ = vertical;
    balance_ = 0;
    enabled_ = true;
    base_.SetOnChange([this] {
        SetHVSliderPos();
        if (OnPositionChanged) OnPositionChanged(trackbar_);
    });
    SetHVSliderPos();
    return 1;
}

void CMixerFader::SetFaderValue(int trackbarPosition) {
    if (!enabled_) return;
    // Out-of-range positions are clamped: with maxPosition 100, a position of 120 is written as
    // 100 and -5 as 0.
    trackbar_ = std::clamp(trackbarPosition, 0, scale_.maxPosition);
    const int position = TrackbarToPosition(scale_, vertical_, trackbar_);
    base_.WriteValues(ValuesForPosition(scale_, mode_, balance_, position, base_.Channels()));
}

void CMixerFader::SetHVSliderPos() {
    std::vector<long> values;
    if (!enabled_ || !base_.ReadValues(values)) return;
    const SFaderReading reading = PositionForValues(scale_, mode_, balance_, values);
    // The balance read here is the one the next SetFaderValue passes to ValuesForPosition, so
    // writing a new position keeps the channels' ratio.
    balance_ = reading.balance;
    trackbar_ = PositionToTrackbar(scale_, vertical_, reading.position);
}

void CMixerFader::VScroll(int code, int trackbarPosition) {
    switch (code) {
        case ScrollCode::kPageUp:
        case ScrollCode::kPageDown:
        case ScrollCode::kThumbTrack:
        case ScrollCode::kEndScroll:
            SetFaderValue(trackbarPosition);
            break;
        default:
            break;
    }
}

void CMixerFader::HScroll(int code, int trackbarPosition) { VScroll(code, trackbarPosition); }
