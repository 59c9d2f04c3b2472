// Scrambles remembered credentials before they reach the settings file.
//
// The stored text is a DES-based transformation of the first 48 bytes of the value with the
// line breaks escaped as "%@**" (CR) and "%@*!" (LF), so files written by earlier versions read
// back. A value whose scrambled bytes would not survive a settings line (a zero byte, blanks at
// either end, "[" together with "]", or a stray escape sequence), or that is longer than
// 48 bytes, is stored instead as "%@~" followed by the scrambled bytes in hexadecimal; older
// readers never produce that form, since their stored text never exceeds 48 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CredentialCipher {
public:
    // Longest value that is kept; longer values are cut to this many bytes.
    static constexpr std::size_t kMaxValueLength = 256;

    static std::string Store(std::string_view value);
    static std::string Read(std::string_view stored);

    // One 8-byte block in the forward (storing) or inverse (reading) direction.
    static void TransformBlock(const std::uint8_t in[8], std::uint8_t out[8], bool forward);
};

namespace des_detail {
// Textbook DES (most-significant-bit-first, final swap, standard S-box output order), built on the
// same tables as the credential transformation so that the tables can be checked against
// published known answers.
void StandardEncrypt(const std::uint8_t key[8], const std::uint8_t in[8], std::uint8_t out[8]);
}  // namespace des_detail
