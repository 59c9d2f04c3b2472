// The service's wire format for SIP: every datagram is XORed byte by byte with one key whose top
// bit is set, so scrambled text always starts at 0x80 or above while SIP text starts below it.
// That first byte is how both ends tell a scrambled datagram from a plain one; it also lets a
// copy that was scrambled by its first sending go out again unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint8_t kWireScrambleKey = 0xB5;

// True when `data` starts like a scrambled datagram (first byte 0x80 or above).
bool LooksScrambled(const char* data, std::size_t length);

// Send side: XORs all `length` bytes when the data is plain text; leaves already scrambled data
// as it is. Returns whether it changed anything.
bool WireScrambleSend(char* data, std::size_t length);

// Receive side: unscrambles all `length` bytes of a scrambled datagram; plain text is left as
// received. The whole datagram is used, not only the bytes before the first NUL: a plain 0xB5
// byte (a GBK lead or trail byte in a display name) scrambles to NUL, and stopping there would
// cut the message short. Returns whether it changed anything.
bool WireScrambleReceive(char* data, std::size_t length);
