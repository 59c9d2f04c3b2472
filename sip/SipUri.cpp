/*
 * Converts between SIP URI text and a SipUri record of user, host and port. Parse fills the fields
 * from text, and AppendText and Text write them back, except after SetVerbatim, when the stored
 * text is written as it stands.
 */
#include "sip/SipUri.h"

#include "sip/SipText.h"

void SipUri::AppendText(std::string& out) const {
    if (verbatim) {
        out += text;
        return;
    }
    out += "sip:";
    if (!user.empty()) {
        out += user;
        out += '@';
    }
    out += host;
    // A port of 0 means no port was given, so nothing is written; for example, user "alice", host
    // "h" and port 5070 give "sip:alice@h:5070".
    if (port != 0) {
        out += ':';
        siptext::AppendDecimal(out, port);
    }
}

std::string SipUri::Text() const {
    std::string out;
    AppendText(out);
    return out;
}

void SipUri::SetVerbatim(std::string_view uriText) {
    verbatim = true;
    text.assign(uriText);
}

int SipUri::Parse(std::string_view uriText) {
    user.clear();
    host.clear();
    port = 0;
    // All fields are reset first, so on each -1 return the user, host and port stay empty while
    // `text` still holds the trimmed input.
    verbatim = false;
    const std::string_view s = siptext::Trim(uriText);
    text.assign(s);
    const std::size_t colon = siptext::FindChar(s, ':');
    if (colon == std::string_view::npos) return -1;
    // The search for '@' starts after the scheme colon. For "sip:alice@host:5070;x", colon is 3
    // and at is 9, so user = "alice" and rest = "host:5070;x".
    const std::size_t at = siptext::FindChar(s, '@', colon + 1);
    if (at == std::string_view::npos) return -1;
    const std::string_view rest = s.substr(at + 1);
    const std::size_t hostEnd = siptext::FindFirstOf(rest, ": \t;>");
    // A port is read only when the host ends at ':'. In "host:5070;x" the port text "5070;x" is
    // cut at ';' to "5070", which sets port to 5070.
    if (hostEnd != std::string_view::npos && rest[hostEnd] == ':') {
        std::string_view portText = rest.substr(hostEnd + 1);
        const std::size_t portEnd = siptext::FindFirstOf(portText, " \t;>");
        if (portEnd != std::string_view::npos) portText = portText.substr(0, portEnd);
        if (portText.size() > 8) return -1;
        std::int64_t value = 0;
        const auto result = siptext::ParseDecimal(portText, 65535, 8, &value);
        if (result == siptext::NumberResult::kOverflow || result == siptext::NumberResult::kTooLong)
            return -1;
        // Any ParseDecimal result other than kOk, kOverflow or kTooLong leaves port at 0, so the
        // URI is written without a port.
        port = static_cast<std::uint16_t>(result == siptext::NumberResult::kOk ? value : 0);
    }
    user.assign(s.substr(colon + 1, at - colon - 1));
    // When no delimiter follows the host, hostEnd is npos and substr keeps the whole rest as the
    // host.
    host.assign(rest.substr(0, hostEnd));
    return 0;
}
