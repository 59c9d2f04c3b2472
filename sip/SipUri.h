// SipUri: the URI record of the start line, From, To, Contact and the Authorization lines
// user, host and port, or a verbatim text used as it stands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct SipUri {
    std::string user;
    std::string host;
    bool verbatim = false;   // when set, `text` is used as it stands
    std::uint16_t port = 0;  // 0: no port is written
    std::string text;

    void Clear() {
        user.clear();
        host.clear();
        verbatim = false;
        port = 0;
        text.clear();
    }
    // "sip:" + (user "@" when user is not empty) + host + (":" port when port is not 0), or `text`
    // when `verbatim` is set.
    std::string Text() const;
    void AppendText(std::string& out) const;
    // Uses `uriText` as it stands from now on.
    void SetVerbatim(std::string_view uriText);
    // Parses a URI text into user, host and port: blanks trimmed; the
    // scheme ends at the first ":"; the user runs to the next "@"; the host to ":" or, without a
    // port, to a blank, ";", ">" or the end; the port is at most 8 characters of decimal text.
    // `text` keeps the trimmed input and `verbatim` is cleared. 0, or -1 (fields then empty) when
    // there is no ":" or "@" or the port is not a 16-bit number.
    int Parse(std::string_view uriText);
};
