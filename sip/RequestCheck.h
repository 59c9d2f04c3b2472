// The checks a received request passes before the user agent acts on it (RFC 3261 8.2): the
// headers every request carries must be there and parse, and the CSeq must name the request's
// own method. A request that fails is answered 400 with a reason phrase saying what is wrong,
// when it carries what an answer needs (Via, Call-ID, From, To and CSeq lines); else it is
// dropped.
#pragma once

#include <string>

#include "sip/SipMessage.h"

struct SRequestProblem {
    bool ok = true;
    bool answerable = true;
    std::string reason;  // the reason phrase of the 400
};

SRequestProblem CheckRequest(const CSipMessage& request);
