// The body records of a SIP message other than SDP: a text body, a raw XML or plain body, and
// the DTMF-relay values.
#pragma once

#include <cstdint>
#include <string>

// A text body ("application/text").
struct SSipMessage {
    std::string text;
    void Clear() { text.clear(); }
};

// A raw XML or plain-text body (floor control, XPIDF, buddy control, text/plain).
struct SFloorBody {
    std::string text;
    void Clear() { text.clear(); }
};

// The DTMF-relay values. Written as an "application/dtmf-relay" body of the usual form
// "Signal=S\r\nDuration=D\r\n" (the volume is kept but, as with other relays, not sent).
struct SDtmf {
    std::int32_t signal = 0;
    std::int32_t volume = 0;
    std::int32_t duration = 0;
    void Clear() { signal = volume = duration = 0; }
};
