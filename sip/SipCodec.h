// The SIP wire format: a CSipMessage written as text into a send buffer, and a
// received datagram's text read back into one. Line-oriented and tolerant: a fixed vocabulary of
// header names is recognised and each recognised line is stored whole in its record; records
// parse their fields only when asked; unknown lines are logged and skipped.
//
// Folding: a header line that is continued on the following lines (each beginning with a blank
// or tab, RFC 3261 section 7.3.1) is read as one line, the line ends between them removed. The
// service only folds its challenges (WWW-Authenticate, Proxy-Authenticate); reading every folded
// header whole keeps other peers' folded CSeq or Via lines from being cut short. A blank-initial
// line right after the start line continues nothing: it is appended to a challenge line already
// read, or else logged and skipped.
//
// Safety for input from anyone on the network: decoding reads only the bytes it is given (NUL
// bytes are ordinary bytes of a line; only the SDP decoder stops at one), copies lines into the
// records and allocates nothing in proportion to a number inside the message (Content-Length is
// never used to size or bound anything). Encoding never writes past the buffer it is given.
#pragma once

#include <cstddef>
#include <string_view>

class CSipMessage;

// Writes `message` into `buffer`; see CSipMessage::Encode.
int EncodeSipMessage(CSipMessage& message, char* buffer, std::size_t capacity, bool compact = false);
// Reads `text` into `message` (cleared by the caller); see CSipMessage::Decode. A `text` whose
// data pointer is null is an absent text.
int DecodeSipMessage(CSipMessage& message, std::string_view text);
