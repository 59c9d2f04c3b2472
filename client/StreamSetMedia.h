// The media side of a call on the program's stream set: our SDP offer and answer, the peer's
// description handed to negotiation, and the operations the call controller drives (streams
// started and stopped, digits, tones, a fresh audio port per call).
#pragma once

#include <functional>

#include "client/CallController.h"
#include "media/StreamSet.h"
#include "sip/CallMedia.h"

class CStreamSetMedia : public ICallMedia, public ICallMediaControl {
public:
    explicit CStreamSetMedia(CStreamSet& set) : set_(set) {}

    bool BuildOffer(CSdp& sdp, bool hold) override;
    bool BuildAnswer(CSdp& sdp) override;
    bool SetRemote(const CSdp& sdp) override;

    // Draws a free local audio port (16384 to 32767), keeps it in the settings and gives the
    // basic audio stream its capability on it; with STUN on, the port's mapping is probed first
    // and announced instead.
    void PrepareCall() override;
    // Probe the audio port with STUN before each call; `onProbe` hears each probe's outcome.
    void SetStunProbe(bool on, std::function<void(bool mapped)> onProbe = {}) {
        stunProbe_ = on;
        onProbe_ = std::move(onProbe);
    }
    void ApplyMediaChanges() override { set_.ApplyMediaChanges(); }
    void StopAllStreams() override { set_.StopAllStreams(); }
    bool SendDtmf(int digit) override { return set_.SendDtmf(digit) >= 0; }
    void PlayTone(const std::string& path, bool loop) override { set_.PlayFile(path, loop); }
    void StopTones() override { set_.StopFile(); }

private:
    CStreamSet& set_;
    bool stunProbe_ = false;
    std::function<void(bool)> onProbe_;
};
