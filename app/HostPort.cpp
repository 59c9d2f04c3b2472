/*
 * Parses port numbers and HOST:PORT texts and returns nullopt for anything outside those rules.
 */
#include "app/HostPort.h"

std::optional<std::uint16_t> ParsePortNumber(std::string_view text) {
    // At most five digits, so even 99999 fits in unsigned before the range check rejects it.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<SHostPort> ParseHostPort(std::string_view text) {
    // The split is at the last colon: "::1:5060" gives host "::1" and port 5060.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::optional<std::uint16_t> port = ParsePortNumber(text.substr(colon + 1));
    if (!port) return std::nullopt;
    return SHostPort{std::string(text.substr(0, colon)), *port};
}
