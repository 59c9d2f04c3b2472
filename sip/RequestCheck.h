// The checks a received request passes before the user agent acts on it (RFC 3261 8.2): the
// headers every request carries must be there and parse, and the CSeq must name the request's
// own method. A request that fails is answered with `status` (400, or 505 for a SIP version
// other than 2.0) and a reason phrase saying what is wrong, when it carries what an answer needs
// (Via, Call-ID, From, To and CSeq lines); else it is dropped.
//
// With the datagram's text the grammar the records are lenient about is checked too (the
// invalid messages of RFC 4475 3.1.2): single spaces in the request line, no angle brackets or
// escaped headers in the Request-URI, no empty Via or Contact parameters, balanced quotes and a
// display name that is a quoted string or tokens in From, To and Contact, no blanks inside
// "<...>", a URI holding "?" or "," inside angle brackets, a Content-Length no larger than the
// body that came, and a Date in GMT (RFC 3261 20.17).
#pragma once

#include <string>
#include <string_view>

#include "sip/SipMessage.h"

struct SRequestProblem {
    bool ok = true;
    bool answerable = true;
    int status = 400;
    std::string reason;  // the reason phrase of the answer
};

SRequestProblem CheckRequest(const CSipMessage& request, std::string_view text = {});
