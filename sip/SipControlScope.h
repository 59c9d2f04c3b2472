// The parts of SIP_Control shared by its source files (builders, dispatch, call operations):
// the lock scope every entry point holds and the small helpers of received messages.
#pragma once

#include "sip/SipControl.h"

namespace sipcontrol {

inline constexpr const char* kAllowText = "REGISTER,UPDATE,INVITE,CANCEL,OPTIONS,ACK,BYE,SUBSCRIBE,NOTIFY";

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

// Holds the agent's lock for one command, datagram or report. The outermost scope of a thread
// moves the notifications raised meanwhile to the outbox before it lets the lock go; then,
// unless another thread is already handing records over, it hands the outbox to the sink with
// no lock held, until the outbox is empty. One thread delivers at a time, so records arrive in
// the order they were raised, no thread ever waits for another's delivery, and the sink may
// call back into the agent.
class SIP_Control::Scope {
public:
    explicit Scope(SIP_Control& owner);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    SIP_Control& owner_;
};
