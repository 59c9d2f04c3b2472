// The libraries the sound system loads for a while keep a few allocations for good: ALSA's
// plugins, probed one by one whenever PortAudio starts, and what they draw in (the a52 plugin
// brings FFmpeg's libraries, the pulse plugin the PulseAudio client). They are unloaded again
// when the sound system closes, and what they kept is then left without an owner, so a leak
// checker would report it against the program. In builds with the address sanitizer, the
// allocations of this thread are not counted while an object of this class lives; everything
// else stays checked.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PEXILO_LEAK_CHECKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PEXILO_LEAK_CHECKS 1
#endif
#ifdef PEXILO_LEAK_CHECKS
#include <sanitizer/lsan_interface.h>
#endif

namespace voice {

class CSoundSystemLeaksIgnored {
public:
#ifdef PEXILO_LEAK_CHECKS
    CSoundSystemLeaksIgnored() { __lsan_disable(); }
    ~CSoundSystemLeaksIgnored() { __lsan_enable(); }
#else
    CSoundSystemLeaksIgnored() {}
    ~CSoundSystemLeaksIgnored() {}
#endif
    CSoundSystemLeaksIgnored(const CSoundSystemLeaksIgnored&) = delete;
    CSoundSystemLeaksIgnored& operator=(const CSoundSystemLeaksIgnored&) = delete;
};

}  // namespace voice
