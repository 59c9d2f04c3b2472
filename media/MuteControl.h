// The mute of a line of the sound card's mixer: the playback switch of the speakers line or the
// capture switch of the wave-in line. Reads 1 when muted, 0 when not, -1 when unbound or on
// error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "media/MixerBase.h"

class mutecontrol {
public:
    // Binds the switch of the line on the mixer of `device` ("" for the preferred device);
    // `valid` tells whether it succeeded. `onChange` runs after a change made elsewhere.
    bool Init(const std::string& device, std::uint32_t destination, std::uint32_t source,
              std::function<void()> onChange = {});
    int Read() const;
    bool Write(bool muted);
    IPollSource& Events() { return base_; }

    bool valid = false;

private:
    CMixerBase base_;
};
