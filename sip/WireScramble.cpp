/*
 * Applies the header's one-byte XOR in place; both directions decide by the first byte alone, so
 * each changes only text that is in the other form.
 */
#include "sip/WireScramble.h"

namespace {

void XorAll(char* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        data[i] = static_cast<char>(static_cast<std::uint8_t>(data[i]) ^ kWireScrambleKey);
    }
}

}  // namespace

bool LooksScrambled(const char* data, std::size_t length) {
    return data != nullptr && length > 0 && static_cast<std::uint8_t>(data[0]) >= 0x80;
}

bool WireScrambleSend(char* data, std::size_t length) {
    // Scrambling twice would give back plain text, so a stored copy that was already scrambled
    // goes out again as it is.
    if (data == nullptr || length == 0 || LooksScrambled(data, length)) return false;
    XorAll(data, length);
    return true;
}

bool WireScrambleReceive(char* data, std::size_t length) {
    if (!LooksScrambled(data, length)) return false;
    XorAll(data, length);
    return true;
}
