// The sound controls of the dial page without the page: the speaker and microphone volumes on
// the sound card's mixer, the microphone's capture switch there, and the phone's speaker and
// microphone switches. The page draws what these say and hands them the user's moves.
//
// One IPollSource for the owner's event loop: a change made elsewhere (another program moved a
// volume or flipped the capture switch) is read when the mixer's descriptors are ready and
// reported to the change listener; nothing polls on a timer. Owner's thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "media/MixerFader.h"
#include "media/MuteControl.h"
#include "media/PollSource.h"

class SoundControls : public IPollSource {
public:
    struct Fader {
        bool enabled = false;  // false when the mixer has no such control
        int maximum = 0;
        int position = 0;
    };

    // Binds the speakers' (else the headphones') playback volume, the microphone's recording
    // volume and the microphone's capture switch to the mixer of `device` ("" for the default
    // sound device). A control that cannot be bound stays disabled. The microphone switch then
    // reads the capture switch.
    void Bind(const std::string& device);
    Fader SpeakerVolume() const { return FaderOf(speaker_); }
    Fader MicrophoneVolume() const { return FaderOf(microphone_); }
    void SetSpeakerVolume(int position);
    void SetMicrophoneVolume(int position);

    // The speaker switch: off stops what the phone plays (the far end and the tones), on during
    // a call plays the far end again.
    bool SpeakerOn() const { return speakerOn_; }
    void SetSpeakerOn(bool on);
    // The microphone switch: off sends silence and mutes the capture line on the mixer.
    bool MicrophoneOn() const { return microphoneOn_; }
    void SetMicrophoneOn(bool on);

    // What the switches act on in the phone (the session gives these).
    void SetSwitchActions(std::function<void(bool on)> speaker, std::function<void(bool on)> microphone);
    // Called after a change made elsewhere (volumes, or the microphone switch following the
    // capture switch).
    void SetChangeListener(std::function<void()> changed) { changed_ = std::move(changed); }

    std::vector<pollfd> PollDescriptors() const override;
    void OnReadable() override;

private:
    static Fader FaderOf(const CMixerFader& fader);
    void MicrophoneFromMixer();
    void Changed();

    CMixerFader speaker_;
    CMixerFader microphone_;
    // Mutable: its descriptors are read in PollDescriptors, which changes nothing.
    mutable mutecontrol captureMute_;
    bool speakerOn_ = true;
    bool microphoneOn_ = true;
    std::function<void(bool)> speakerAction_;
    std::function<void(bool)> microphoneAction_;
    std::function<void()> changed_;
};
