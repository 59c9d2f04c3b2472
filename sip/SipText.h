// Small text helpers shared by the SIP message records and the codec: ASCII case folding,
// bounded decimal parsing and searches over std::string_view. Every helper works on the bytes it
// is given (NUL bytes included) and never reads outside them. The ones every header decode calls
// are inline: on a short header value a call costs as much as their work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace siptext {

inline constexpr char ToUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
inline constexpr bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
inline constexpr bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// ASCII lower case of every byte value (other bytes map to themselves).
struct LowerCaseTable {
    unsigned char map[256];
    constexpr LowerCaseTable() : map() {
        for (int i = 0; i < 256; ++i) map[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + 32 : i);
    }
};
inline constexpr LowerCaseTable kLowerCase;
inline unsigned char ToLower(char c) {
    return kLowerCase.map[static_cast<unsigned char>(c)];
}

// Equal ignoring ASCII case, over both whole lengths.
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ToLower(a[i]) != ToLower(b[i])) return false;
    }
    return true;
}
// `text` starts with `prefix`, ignoring ASCII case.
inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}
// Position of the first occurrence of `needle` ignoring ASCII case, or npos.
inline std::size_t FindNoCase(std::string_view text, std::string_view needle, std::size_t from = 0) {
    if (needle.empty()) return from <= text.size() ? from : std::string_view::npos;
    if (text.size() < needle.size()) return std::string_view::npos;
    const unsigned char first = ToLower(needle[0]);
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (ToLower(text[i]) == first && EqualsNoCase(text.substr(i, needle.size()), needle)) return i;
    }
    return std::string_view::npos;
}
// Position of the first character of `text` (from `from` on) that is one of `set`, or npos.
// The sets are a few characters: a plain loop beats a library search per character.
inline std::size_t FindFirstOf(std::string_view text, std::string_view set, std::size_t from = 0) {
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        for (char s : set) {
            if (c == s) return i;
        }
    }
    return std::string_view::npos;
}

inline std::string_view TrimLeft(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    return text.substr(i);
}
inline std::string_view TrimRight(std::string_view text) {
    std::size_t n = text.size();
    while (n > 0 && (IsBlank(text[n - 1]) || text[n - 1] == '\r' || text[n - 1] == '\n')) --n;
    return text.substr(0, n);
}
inline std::string_view Trim(std::string_view text) {
    return TrimLeft(TrimRight(text));
}

// Result of reading a decimal number.
enum class NumberResult { kOk, kNoDigits, kOverflow, kTooLong };

// Reads the decimal digits at the start of `text` (no sign, no blanks) into `*value`; at most
// `maxChars` digits are accepted (0: no limit) and the value must not exceed `maxValue`. The
// characters after the digits are not looked at. `*used` (when given) gets the number of digits.
inline NumberResult ParseDecimal(std::string_view text, std::int64_t maxValue, std::size_t maxChars,
                                 std::int64_t* value, std::size_t* used = nullptr) {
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

// Appends the decimal text of `value`.
void AppendDecimal(std::string& out, std::int64_t value);

// At most `limit` bytes of `text` for a log line, with "..." when it was cut; control bytes are
// shown as '.', so a logged datagram never breaks the log's line structure.
std::string ForLog(std::string_view text, std::size_t limit = 200);

}  // namespace siptext
