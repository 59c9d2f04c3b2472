// What the classes of the call layer share: the core (send path, notifications, lock), the call
// lines and the media side, plus small readers of received messages. SIP_Control owns them all;
// every use runs with the core's lock held.
#pragma once

#include <cstdint>
#include <string>

#include "sip/CallManager.h"
#include "sip/CallMedia.h"
#include "sip/UserAgentCore.h"

// Failure codes of the user agent itself.
inline constexpr std::int32_t kCallFailed = 1004;
inline constexpr std::int32_t kNotRegistered = 1005;

struct SCallLayer {
    CUserAgentCore& core;
    CCallManager& lines;
    ICallMedia* media = nullptr;

    // A notification about `line`, with the line's far party.
    void Notify(NotifyKind kind, std::int32_t line, std::int32_t value) {
        core.Raise(kind, line, value, lines.Peer(line));
    }
    // The same with the far party given (the line may be gone already).
    void Notify(NotifyKind kind, std::int32_t line, std::int32_t value, const std::string& peer) {
        core.Raise(kind, line, value, peer);
    }
    // Hands a received SDP body to the media side; true without one.
    bool SetRemote(const CSipMessage& m) { return media == nullptr || media->SetRemote(m.sdp); }
};

namespace sipcontrol {

// The CSeq of a message, decoded; number 0 and method e_unknown when it does not parse.
inline SCSeq DecodedCSeq(const CSipMessage& m) {
    SCSeq c = m.cseq;
    if (!c.text.empty() && c.Decode() != 0) {
        c.number = 0;
        c.method = e_unknown;
    }
    return c;
}

// An SDP body that is really there (a Content-Length of 0 says it is not).
inline bool HasSdp(const CSipMessage& m) {
    if (!m.HasSdpBody()) return false;
    if (!m.IsPresent(SipBit::kContentLength)) return true;
    SContentLength length = m.contentLength;
    return length.Decode() != 0 || length.length != 0;
}

}  // namespace sipcontrol
