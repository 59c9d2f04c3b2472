/*
 * Supplies what every header record shares: the value after the colon, and the writing of the line
 * into a send buffer with CR LF added when the record's text lacks it.
 */
#include "sip/SipHeader.h"

#include <cstring>

#include "sip/SipText.h"

int SipHeader::Decode() {
    return Value().empty() ? -1 : 0;
}

std::string_view SipHeader::ValueOf(std::string_view line) {
    // The ":" follows a short name: the inline search costs less to start than a library call.
    const std::size_t colon = siptext::FindChar(line, ':');
    if (colon == std::string_view::npos) return {};
    return siptext::Trim(line.substr(colon + 1));
}

int SipHeader::Encode(char* out, std::size_t capacity, bool compact) {
    if (keepText && HonoursKeepText()) {
        PrepareKeptText(compact);
    } else {
        BuildText(compact);
    }
    const std::size_t size = text.size();
    if (size < 2) return -1;
    const bool hasLineEnd = text[size - 2] == '\r' && text[size - 1] == '\n';
    // For example, "CSeq: 1 INVITE" (14 bytes) takes 16 with the added CR LF, and the same line
    // already ending in CR LF takes its own 16.
    const std::size_t total = size + (hasLineEnd ? 0 : 2);
    // Nothing is written unless the whole line fits.
    if (out == nullptr || total > capacity) return -1;
    std::memcpy(out, text.data(), size);
    if (!hasLineEnd) {
        out[size] = '\r';
        out[size + 1] = '\n';
    }
    return static_cast<int>(total);
}
