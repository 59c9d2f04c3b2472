#include "media/MuteControl.h"

bool mutecontrol::Init(const std::string& device, std::uint32_t destination, std::uint32_t /*source*/,
                       std::function<void()> onChange) {
    valid = base_.Bind(device, MixerLine::IsCapture(destination), CMixerBase::Control::kSwitch);
    base_.SetOnChange(std::move(onChange));
    return valid;
}

int mutecontrol::Read() const {
    std::vector<long> values;
    if (!valid || !base_.ReadValues(values) || values.empty()) return -1;
    // A switch is "on" when the line sounds: muted means the first channel's switch is off.
    return values.front() ? 0 : 1;
}

bool mutecontrol::Write(bool muted) {
    if (!valid) return false;
    return base_.WriteValues(std::vector<long>(static_cast<std::size_t>(base_.Channels()), muted ? 0 : 1));
}
