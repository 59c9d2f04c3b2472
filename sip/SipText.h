// Small text helpers shared by the SIP message records and the codec: ASCII case folding,
// bounded decimal parsing and searches over std::string_view. Every helper works on the bytes it
// is given (NUL bytes included) and never reads outside them. The ones every header decode calls
// are inline: on a short header value a call costs as much as their work.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    const std::size_t last = text.size() - needle.size();
    const char first = needle[0];
    if (ToLower(first) == static_cast<unsigned char>(ToUpper(first))) {
        // Not a letter: the library's byte search finds each place the needle can start.
        for (std::size_t i = text.find(first, from); i <= last; i = text.find(first, i + 1)) {
            if (EqualsNoCase(text.substr(i + 1, needle.size() - 1), needle.substr(1))) return i;
        }
        return std::string_view::npos;
    }
    const unsigned char lower = ToLower(first);
    for (std::size_t i = from; i <= last; ++i) {
        if (ToLower(text[i]) == lower && EqualsNoCase(text.substr(i, needle.size()), needle)) return i;
    }
    return std::string_view::npos;
}
// The searches below look at 16 bytes at a time where SSE2 is there (x86-64 always has it): a
// header's value is tens of bytes, and a loop per byte, or a library search that costs more to
// start than to run, made these searches the largest part of decoding a message. A text shorter
// than 16 bytes is looked at byte by byte; the last 16 bytes of a longer one are read as one
// block overlapping the block before it (whose bytes held no match), so nothing outside the
// text is ever read.
namespace detail {
#if defined(__SSE2__)
inline __m128i Load16(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
// Calls `match` (16 bytes -> a bit per byte) on the blocks of text[from..]; the position of the
// first byte whose bit is set, or npos.
template <class Match>
inline std::size_t FindBlocks(std::string_view text, std::size_t from, Match match) {
    const std::size_t n = text.size();
    for (std::size_t i = from;;) {
        const std::size_t at = i + 16 <= n ? i : n - 16;
        const unsigned bits = match(Load16(text.data() + at));
        if (bits != 0) return at + static_cast<std::size_t>(std::countr_zero(bits));
        if (at + 16 >= n) return std::string_view::npos;
        i = at + 16;
    }
}
#endif
}  // namespace detail

// Position of the first `c` in `text` from `from` on, or npos.
inline std::size_t FindChar(std::string_view text, char c, std::size_t from = 0) {
#if defined(__SSE2__)
    if (from < text.size() && text.size() - from >= 16) {
        const __m128i wanted = _mm_set1_epi8(c);
        return detail::FindBlocks(text, from, [wanted](__m128i block) {
            return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)));
        });
    }
#endif
    for (std::size_t i = from; i < text.size(); ++i) {
        if (text[i] == c) return i;
    }
    return std::string_view::npos;
}

// A set of up to eight ASCII characters, made at compile time from a string literal; a byte is
// tested with one shift of a 64-bit mask, 16 bytes with one compare per character of the set.
class CharSet {
public:
    // Implicit, so that a literal names the set where a search takes one.
    template <std::size_t N>
    consteval CharSet(const char (&chars)[N]) {  // NOLINT(google-explicit-constructor)
        static_assert(N - 1 <= sizeof chars_, "a CharSet holds up to eight characters");
        for (std::size_t i = 0; i + 1 < N; ++i) {
            const auto c = static_cast<unsigned char>(chars[i]);
            if (c >= 128) throw "a CharSet holds ASCII characters only";
            (c < 64 ? low_ : high_) |= std::uint64_t{1} << (c & 63);
            chars_[count_++] = chars[i];
        }
    }
    constexpr bool Has(char c) const {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 128) return false;
        return (((u < 64) ? low_ : high_) >> (u & 63)) & 1;
    }
#if defined(__SSE2__)
    // A bit per byte of `block` that is in the set.
    unsigned Match(__m128i block) const {
        __m128i any = _mm_setzero_si128();
        for (std::size_t k = 0; k < count_; ++k)
            any = _mm_or_si128(any, _mm_cmpeq_epi8(block, _mm_set1_epi8(chars_[k])));
        return static_cast<unsigned>(_mm_movemask_epi8(any));
    }
#endif

private:
    std::uint64_t low_ = 0;
    std::uint64_t high_ = 0;
    char chars_[8] = {};
    std::size_t count_ = 0;
};

// Position of the first character of `text` (from `from` on) that is one of `set`, or npos.
inline std::size_t FindFirstOf(std::string_view text, CharSet set, std::size_t from = 0) {
#if defined(__SSE2__)
    if (from < text.size() && text.size() - from >= 16) {
        return detail::FindBlocks(text, from, [set](__m128i block) { return set.Match(block); });
    }
#endif
    for (std::size_t i = from; i < text.size(); ++i) {
        if (set.Has(text[i])) return i;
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
