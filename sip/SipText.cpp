/*
 * Out-of-line text helpers: decimal formatting through std::to_chars, and the cutting and masking
 * of text for log lines.
 */
#include "sip/SipText.h"

#include <charconv>
#include <cstring>

namespace siptext {

void AppendDecimal(std::string& out, std::int64_t value) {
    char digits[24];
    // 24 bytes hold any int64 value, at most 20 characters with its sign, so the conversion always
    // fits.
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, static_cast<std::size_t>(result.ptr - digits));
}

std::string ForLog(std::string_view text, std::size_t limit) {
    const bool cut = text.size() > limit;
    std::string out(cut ? text.substr(0, limit) : text);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && c != '\t') c = '.';
    }
    if (cut) out += "...";
    return out;
}

}  // namespace siptext
