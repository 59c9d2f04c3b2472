// One control of the sound card's mixer, on ALSA's simple mixer interface: the playback or
// capture volume, or the playback or capture switch, of an element of the card. Lines are named
// by the component types the dial panel asks for (speakers, headphones, wave-in with the
// microphone); a playback line binds the "Master" element (else "PCM", else any element with
// the control), a capture line the "Capture" element (else "Mic", else any). A card without a
// "Capture" element, such as a USB headset, is thereby bound on its microphone element itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "media/PollSource.h"

struct _snd_mixer;
struct _snd_mixer_elem;

namespace MixerLine {
inline constexpr std::uint32_t kDstSpeakers = 4, kDstHeadphones = 5, kDstWaveIn = 7, kDstVoiceIn = 8;
inline constexpr std::uint32_t kSrcMicrophone = 0x1003, kSrcWaveOut = 0x1008, kSrcAnalog = 0x100B;
inline constexpr std::uint32_t kControlVolume = 0x50030001, kControlMute = 0x20010002;
// Fader controls are the types of this class.
inline constexpr std::uint32_t kFaderClassFirst = 0x50000000, kFaderClassLast = 0x5FFFFFFF;
// Wave-in and voice-in lines record; every other destination plays.
inline bool IsCapture(std::uint32_t destination) { return destination == kDstWaveIn || destination == kDstVoiceIn; }
}  // namespace MixerLine

// The mixer (ALSA control name) of a sound device name: "" is ALSA's default; "hw:1,0" and
// "plughw:CARD=x,DEV=0" name their card's mixer.
std::string MixerNameOfDevice(const std::string& device);

class CMixerBase : public IPollSource {
public:
    enum class Control { kVolume, kSwitch };

    CMixerBase() = default;
    ~CMixerBase() override;
    CMixerBase(const CMixerBase&) = delete;
    CMixerBase& operator=(const CMixerBase&) = delete;

    // Opens the mixer of `device` (a previous one of this binding is closed first) and binds the
    // control. False, with a log line, when there is no mixer, no such element, or its values
    // cannot be read.
    bool Bind(const std::string& device, bool capture, Control control);
    void Close();
    bool Bound() const { return element_ != nullptr; }

    // Volume range; channels of the bound control (1 for a mono element).
    long Minimum() const { return minimum_; }
    long Maximum() const { return maximum_; }
    int Channels() const { return channels_; }

    // Per-channel values: volumes, or 1 (on) / 0 (off) for a switch.
    bool ReadValues(std::vector<long>& values) const;
    bool WriteValues(const std::vector<long>& values);

    // Called after a change made elsewhere (another program, the sound server) to this control.
    void SetOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }
    std::vector<pollfd> PollDescriptors() const override;
    void OnReadable() override;

    // The element's name; the card's name; the line's short name (its direction).
    std::string lineName;
    std::string destinationName;
    std::string shortName;

private:
    _snd_mixer* mixer_ = nullptr;
    _snd_mixer_elem* element_ = nullptr;
    bool capture_ = false;
    Control control_ = Control::kVolume;
    long minimum_ = 0;
    long maximum_ = 0;
    int channels_ = 0;
    std::vector<int> channelIds_;
    std::vector<long> last_;
    std::function<void()> onChange_;
};
