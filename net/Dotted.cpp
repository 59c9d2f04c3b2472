#include "net/Dotted.h"

std::uint32_t ParseDotted(std::string_view text) {
    // Exactly four decimal parts of one to three digits, each at most 255, and nothing else.
    std::uint32_t address = 0;
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return 0;
            ++pos;
        }
        std::uint32_t value = 0;
        std::size_t digits = 0;
        // Stops at four digits, so "1234" is rejected as too long, and value never exceeds 9999.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
            value = value * 10 + static_cast<std::uint32_t>(text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return 0;
        address = (address << 8) | value;
    }
    return pos == text.size() ? address : 0;
}

std::string DottedText(std::uint32_t hostOrderAddress) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (shift != 24) text += '.';
        // Most significant byte first, the reverse of ParseDotted.
        text += std::to_string((hostOrderAddress >> shift) & 0xFF);
    }
    return text;
}
