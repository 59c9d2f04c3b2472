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

// The methods this agent serves, as a 405 lists them in Allow (RFC 3261 20.5). SUBSCRIBE and
// NOTIFY are answered 501, REGISTER 405: this agent is no registrar.
inline constexpr const char* kServedMethods = "INVITE,ACK,CANCEL,BYE,OPTIONS,INFO,UPDATE,PRACK,MESSAGE";

struct SRequestProblem {
    bool ok = true;
    bool answerable = true;
    int status = 400;
    std::string reason;      // the reason phrase of the answer
    std::string extraLines;  // header lines the answer carries (Unsupported, Accept), CR LF each
};

// Whether the request is well-formed (400, 505). A header that may appear once (Call-ID, CSeq,
// From, To, Max-Forwards, Content-Length, Content-Type) appearing twice is refused too (RFC 4475
// 3.3.8, 3.3.9).
SRequestProblem CheckRequest(const CSipMessage& request, std::string_view text = {});

// Whether this agent can serve a well-formed request (RFC 3261 8.2.1 to 8.2.3): a Request-URI
// scheme other than sip or sips gets 416; a Require naming an extension we do not have gets 420
// with Unsupported ("100rel" is tolerated: the service's servers may ask for it, and our
// provisional answers then simply go unreliably); an INVITE or UPDATE whose body is not SDP gets
// 415 with Accept, and one whose Accept leaves out SDP gets 406. ACK and CANCEL are never refused
// for these.
SRequestProblem CheckServable(const CSipMessage& request, std::string_view text);

// How much of a datagram is the message: the header block and the body that Content-Length
// announces (RFC 3261 18.3); the whole text when there is no single usable Content-Length or
// less came than it announces.
std::size_t FramedLength(std::string_view text);

// An answer made from a request's text alone, for a request that lacks lines an answer copies
// (RFC 4475 3.3.1): the status line, the Via, From, To, Call-ID and CSeq lines that are there,
// Content-Length 0. Empty when the text is no request or has no Via.
std::string BareAnswer(std::string_view text, int status, std::string_view reason);
