// A volume slider bound to a control of the sound card's mixer. The slider widget owns one and
// shows Enabled(), MaxPosition() and TrackbarPosition(); it reports the user's scrolling through
// VScroll/HScroll and moves its thumb when OnPositionChanged says so (after a change made
// elsewhere, delivered through Events() on the owner's event loop).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "media/MixerArithmetic.h"
#include "media/MixerBase.h"

namespace ScrollCode {
inline constexpr int kPageUp = 2, kPageDown = 3, kThumbTrack = 5, kEndScroll = 8;
}

class CMixerFader {
public:
    // Binds the control of the line (destination and source component types) on the mixer of
    // `device` ("" for the preferred device). 1 on success; 0 on any failure, the slider then
    // stays disabled. Only fader control types and modes 0 to 3 are accepted.
    int Init(const std::string& device, std::uint32_t destination, std::uint32_t source, std::uint32_t controlType,
             int mode, bool vertical = false);

    bool Enabled() const { return enabled_; }
    int MaxPosition() const { return enabled_ ? scale_.maxPosition : 0; }
    // The thumb's position as the trackbar counts it (a vertical one from the top).
    int TrackbarPosition() const { return trackbar_; }
    float Balance() const { return balance_; }

    // Writes the trackbar position to the control.
    void SetFaderValue(int trackbarPosition);
    // Reads the control into the slider's position and balance.
    void SetHVSliderPos();
    // Scroll notifications: page up, page down, thumb track and end scroll write the control.
    void VScroll(int code, int trackbarPosition);
    void HScroll(int code, int trackbarPosition);

    // The thumb has to move to this trackbar position (a change made elsewhere).
    std::function<void(int)> OnPositionChanged;
    IPollSource& Events() { return base_; }
    const CMixerBase& Base() const { return base_; }

private:
    CMixerBase base_;
    SFaderScale scale_;
    int mode_ = FaderMode::kBalanced;
    bool vertical_ = false;
    bool enabled_ = false;
    float balance_ = 0;
    int trackbar_ = 0;
};
