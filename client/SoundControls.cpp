/*
 * Ties the phone's sound controls to one mixer device: faders for speaker and microphone volume,
 * and the recording line's mute switch kept in step with the phone's microphone switch. Changes
 * from either side reach the owner through changed_ and the switch actions; the owner polls
 * PollDescriptors() and calls OnReadable() so that mixer events arrive.
 */
#include "client/SoundControls.h"

SoundControls::Fader SoundControls::FaderOf(const CMixerFader& fader) {
    return {fader.Enabled(), fader.MaxPosition(), fader.TrackbarPosition()};
}

void SoundControls::Bind(const std::string& device) {
    // The speaker fader falls back to the headphones line when the speakers line cannot be bound.
    if (!speaker_.Init(device, MixerLine::kDstSpeakers, MixerLine::kSrcWaveOut, MixerLine::kControlVolume,
                       FaderMode::kBalanced)) {
        speaker_.Init(device, MixerLine::kDstHeadphones, MixerLine::kSrcWaveOut, MixerLine::kControlVolume,
                      FaderMode::kBalanced);
    }
    microphone_.Init(device, MixerLine::kDstWaveIn, MixerLine::kSrcMicrophone, MixerLine::kControlVolume,
                     FaderMode::kBalanced);
    speaker_.OnPositionChanged = [this](int) { Changed(); };
    microphone_.OnPositionChanged = [this](int) { Changed(); };
    // The microphone switch shows the recording line's mute, and follows it when it changes.
    if (captureMute_.Init(device, MixerLine::kDstWaveIn, MixerLine::kSrcMicrophone,
                          [this] { MicrophoneFromMixer(); })) {
        const int muted = captureMute_.Read();
        // Any read other than 1, a failed one included, leaves the microphone on.
        microphoneOn_ = muted != 1;
        if (microphoneAction_) microphoneAction_(microphoneOn_);
    }
}

void SoundControls::SetSpeakerVolume(int position) {
    speaker_.HScroll(ScrollCode::kThumbTrack, position);
}

void SoundControls::SetMicrophoneVolume(int position) {
    microphone_.HScroll(ScrollCode::kThumbTrack, position);
}

void SoundControls::SetSpeakerOn(bool on) {
    speakerOn_ = on;
    if (speakerAction_) speakerAction_(on);
}

void SoundControls::SetMicrophoneOn(bool on) {
    microphoneOn_ = on;
    if (microphoneAction_) microphoneAction_(on);
    // One microphone state: the sound card's capture switch follows the phone's.
    if (captureMute_.valid) captureMute_.Write(!on);
}

void SoundControls::SetSwitchActions(std::function<void(bool)> speaker,
                                     std::function<void(bool)> microphone) {
    speakerAction_ = std::move(speaker);
    microphoneAction_ = std::move(microphone);
}

void SoundControls::MicrophoneFromMixer() {
    const int muted = captureMute_.Read();
    // A failed read, or a state the phone already shows, changes nothing and calls no action.
    if (muted < 0 || (muted == 0) == microphoneOn_) return;
    microphoneOn_ = muted == 0;
    if (microphoneAction_) microphoneAction_(microphoneOn_);
    Changed();
}

void SoundControls::Changed() {
    if (changed_) changed_();
}

std::vector<pollfd> SoundControls::PollDescriptors() const {
    std::vector<pollfd> fds;
    // Speaker, microphone and capture-mute descriptors, in that order.
    for (const std::vector<pollfd>& some :
         {speaker_.Base().PollDescriptors(), microphone_.Base().PollDescriptors(),
          captureMute_.Events().PollDescriptors()}) {
        fds.insert(fds.end(), some.begin(), some.end());
    }
    return fds;
}

void SoundControls::OnReadable() {
    // Each source is given the chance to read without checking which descriptor woke the loop.
    speaker_.Events().OnReadable();
    microphone_.Events().OnReadable();
    captureMute_.Events().OnReadable();
}
