#include "sip/SipText.h"

#include <charconv>
#include <cstring>

namespace siptext {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::size_t FindNoCase(std::string_view text, std::string_view needle, std::size_t from) {
    if (needle.empty()) return from <= text.size() ? from : std::string_view::npos;
    if (text.size() < needle.size()) return std::string_view::npos;
    const char first = ToUpper(needle[0]);
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (ToUpper(text[i]) == first && EqualsNoCase(text.substr(i, needle.size()), needle)) return i;
    }
    return std::string_view::npos;
}

std::string_view TrimLeft(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    return text.substr(i);
}

std::string_view TrimRight(std::string_view text) {
    std::size_t n = text.size();
    while (n > 0 && (IsBlank(text[n - 1]) || text[n - 1] == '\r' || text[n - 1] == '\n')) --n;
    return text.substr(0, n);
}

NumberResult ParseDecimal(std::string_view text, std::int64_t maxValue, std::size_t maxChars,
                          std::int64_t* value, std::size_t* used) {
    std::size_t n = 0;
    std::int64_t v = 0;
    bool overflow = false;
    while (n < text.size() && IsDigit(text[n])) {
        if (!overflow) {
            v = v * 10 + (text[n] - '0');
            if (v > maxValue) overflow = true;
        }
        ++n;
    }
    if (used) *used = n;
    if (n == 0) return NumberResult::kNoDigits;
    if (maxChars != 0 && n > maxChars) return NumberResult::kTooLong;
    if (overflow) return NumberResult::kOverflow;
    *value = v;
    return NumberResult::kOk;
}

void AppendDecimal(std::string& out, std::int64_t value) {
    char digits[24];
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
