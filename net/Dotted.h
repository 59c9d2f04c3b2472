// Dotted IPv4 text and host-byte-order addresses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The address of exactly four decimal parts of one to three digits, each at most 255; 0 for
// anything else.
std::uint32_t ParseDotted(std::string_view text);
std::string DottedText(std::uint32_t hostOrderAddress);
