// "HOST:PORT" texts (the command line's servers, the settings' StunServer, the SIP servers the
// portal names) read in one place: the host is everything before the last ":" and may not be
// empty, the port is 1 to 65535 written in decimal digits only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct SHostPort {
    std::string host;
    std::uint16_t port = 0;
};

// A port number: 1 to 5 decimal digits with a value of 1 to 65535.
std::optional<std::uint16_t> ParsePortNumber(std::string_view text);
std::optional<SHostPort> ParseHostPort(std::string_view text);
