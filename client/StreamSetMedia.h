// The media side of a call on the program's stream set: our SDP offer and answer, the peer's
// description handed to negotiation, and the operations the call controller drives (streams
// started and stopped, digits, tones, a fresh audio port per call).
#pragma once

#include <string>

#include "media/StreamSet.h"
#include "sip/CallMedia.h"

class CStreamSetMedia : public ICallMedia {
public:
    explicit CStreamSetMedia(CStreamSet& set) : set_(set) {}

    bool BuildOffer(CSdp& sdp, bool hold) override;
    bool BuildAnswer(CSdp& sdp) override;
    bool SetRemote(const CSdp& sdp) override;

    // Draws a free local audio port (16384 to 32767), keeps it in the settings and gives the
    // basic audio stream its capability on it.
    void PrepareCall();
    void ApplyMediaChanges() { set_.ApplyMediaChanges(); }
    void StopAllStreams() { set_.StopAllStreams(); }
    bool SendDtmf(int digit) { return set_.SendDtmf(digit) >= 0; }
    void PlayTone(const std::string& path, bool loop) {
        tone_ = path;
        set_.PlayFile(path, loop);
    }
    void StopTones() {
        tone_.clear();
        set_.StopFile();
    }
    // The tone last started and not stopped since (a tone played once may have ended).
    const std::string& Tone() const { return tone_; }

private:
    CStreamSet& set_;
    std::string tone_;
};
