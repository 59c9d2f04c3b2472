// What the call operations need of the media layer: our offer or answer as an SDP body, and the
// peer's description handed over for negotiation. The stream set implements it in client/;
// tests plug in a recording fake.
#pragma once

#include "net/Sdp.h"

class ICallMedia {
public:
    virtual ~ICallMedia() = default;
    // Fills `sdp`'s local descriptions with our offer; `hold` offers send-only audio. False when
    // there is nothing to offer.
    virtual bool BuildOffer(CSdp& sdp, bool hold) = 0;
    // Fills `sdp`'s local descriptions with the answer to the description last accepted.
    virtual bool BuildAnswer(CSdp& sdp) = 0;
    // The peer's description (the remote list of a decoded body); false when it is refused.
    virtual bool SetRemote(const CSdp& sdp) = 0;
};
