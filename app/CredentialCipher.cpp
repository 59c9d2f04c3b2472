/*
 * Stores and reads credentials as settings-file text. Store cuts the value and pads it with zero
 * bytes to whole 8-byte blocks, at least six. It runs each block through TransformBlock, then
 * keeps the escaped raw form when that reads back exactly, else writes hex. Read undoes either
 * form and ends the result at the first zero byte. TransformBlock chains three calls of Pass, a
 * 16-round Feistel network driven by the permutation tables and a Conventions choice.
 */
#include "app/CredentialCipher.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

// A DES-based block transformation. The bit order (least significant bit first), the S-box output
// order, the missing exchange of the halves after the last round and the three-pass scheme with
// an all-zero middle key are what the settings files of earlier versions were written with, so
// they stay exactly as they are.

namespace {

using Bits = std::array<std::uint8_t, 64>;

// Each table entry is a 1-based bit position into its input, so every lookup subtracts 1.
constexpr std::uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                  62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                  57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                  61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr std::uint8_t kFP[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                  38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                  36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                  34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
constexpr std::uint8_t kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                                 12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                                 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
constexpr std::uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                 2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr std::uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                   10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                   63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                   14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr std::uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                   26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                   51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr std::uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Eight boxes of 64 entries each, laid out row by row: the entry for row 0 to 3 and column 0 to 15
// sits at row*16+column.
constexpr std::uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7, 2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4, 3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7,  1,  14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8, 0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3, 8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8, 13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2, 15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8, 1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5, 6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8, 2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// The two choices Pass and its helpers follow: kCredential for stored credentials, kTextbook only
// for des_detail::StandardEncrypt.
struct Conventions {
    bool leastSignificantFirst;  // byte <-> bit order, and the S-box output order
    bool exchangeHalvesAtEnd;
};
constexpr Conventions kCredential{true, false};
constexpr Conventions kTextbook{false, true};

using RoundKeys = std::array<std::array<std::uint8_t, 48>, 16>;

// Bit i comes from byte i/8. With lsbFirst, bit 0 is the low bit of byte 0, so byte 0x01 gives
// bits 1,0,0,0,0,0,0,0; without it, 0x80 gives those bits.
Bits ToBits(const std::uint8_t bytes[8], bool lsbFirst) {
    Bits bits{};
    for (int i = 0; i < 64; ++i) {
        const int shift = lsbFirst ? i % 8 : 7 - i % 8;
        bits[i] = (bytes[i / 8] >> shift) & 1;
    }
    return bits;
}

void FromBits(const Bits& bits, std::uint8_t bytes[8], bool lsbFirst) {
    std::memset(bytes, 0, 8);
    for (int i = 0; i < 64; ++i) {
        const int shift = lsbFirst ? i % 8 : 7 - i % 8;
        bytes[i / 8] |= static_cast<std::uint8_t>(bits[i] << shift);
    }
}

RoundKeys MakeRoundKeys(const std::uint8_t key[8], bool lsbFirst) {
    const Bits keyBits = ToBits(key, lsbFirst);
    std::array<std::uint8_t, 56> cd{};
    // PC1 picks 56 of the 64 key bits; the first 28 and the last 28 form two halves that are
    // rotated separately.
    for (int i = 0; i < 56; ++i) cd[i] = keyBits[kPC1[i] - 1];
    RoundKeys keys{};
    for (int round = 0; round < 16; ++round) {
        // Each round rotates both halves left by kShifts[round] places. The shifts add up to 28,
        // so after round 16 both halves are back where they started.
        for (int s = 0; s < kShifts[round]; ++s) {
            std::rotate(cd.begin(), cd.begin() + 1, cd.begin() + 28);
            std::rotate(cd.begin() + 28, cd.begin() + 29, cd.end());
        }
        // PC2 then picks 48 of the 56 bits as this round's key.
        for (int i = 0; i < 48; ++i) keys[round][i] = cd[kPC2[i] - 1];
    }
    return keys;
}

std::array<std::uint8_t, 32> F(const std::uint8_t* r, const std::array<std::uint8_t, 48>& key, bool lsbFirst) {
    std::uint8_t x[48];
    // E widens the 32-bit half to 48 bits, using some bits twice, and then mixes in the round key.
    for (int i = 0; i < 48; ++i) x[i] = r[kE[i] - 1] ^ key[i];
    std::uint8_t s[32];
    for (int box = 0; box < 8; ++box) {
        const std::uint8_t* b = x + box * 6;
        // Each 6-bit group picks one S-box entry: the outer bits give the row, the inner four give
        // the column. For example, bits 1,0,1,1,0,1 give row 3 and column 6.
        const int row = b[0] * 2 + b[5];
        const int column = b[1] * 8 + b[2] * 4 + b[3] * 2 + b[4];
        const int value = kS[box][row * 16 + column];
        // The 4-bit value is spread over four output bits, low bit first under kCredential and
        // high bit first under kTextbook.
        for (int j = 0; j < 4; ++j) s[box * 4 + j] = (value >> (lsbFirst ? j : 3 - j)) & 1;
    }
    std::array<std::uint8_t, 32> out{};
    for (int i = 0; i < 32; ++i) out[i] = s[kP[i] - 1];
    return out;
}

void Pass(std::uint8_t block[8], const RoundKeys& keys, bool forward, const Conventions& c) {
    const Bits in = ToBits(block, c.leastSignificantFirst);
    std::uint8_t l[32], r[32];
    for (int i = 0; i < 32; ++i) {
        l[i] = in[kIP[i] - 1];
        r[i] = in[kIP[i + 32] - 1];
    }
    // Forward uses keys 0 to 15 and computes a new right half each round. Backward uses keys 15 to
    // 0 and applies F to the left half, so each step restores the (l, r) pair from before the
    // matching forward round.
    for (int n = 0; n < 16; ++n) {
        std::uint8_t next[32];
        if (forward) {
            const auto f = F(r, keys[n], c.leastSignificantFirst);
            for (int i = 0; i < 32; ++i) next[i] = l[i] ^ f[i];
            std::memcpy(l, r, 32);
            std::memcpy(r, next, 32);
        } else {
            const auto f = F(l, keys[15 - n], c.leastSignificantFirst);
            for (int i = 0; i < 32; ++i) next[i] = r[i] ^ f[i];
            std::memcpy(r, l, 32);
            std::memcpy(l, next, 32);
        }
    }
    Bits joined{};
    for (int i = 0; i < 32; ++i) {
        // kCredential joins the halves as they stand after round 16; kTextbook exchanges them
        // first.
        joined[i] = c.exchangeHalvesAtEnd ? r[i] : l[i];
        joined[i + 32] = c.exchangeHalvesAtEnd ? l[i] : r[i];
    }
    Bits out{};
    for (int i = 0; i < 64; ++i) out[i] = joined[kFP[i] - 1];
    FromBits(out, block, c.leastSignificantFirst);
}

const RoundKeys& CredentialKeys() {
    static const RoundKeys keys = [] {
        const std::uint8_t key[8] = {'K', 'o', 'R', 'u', 'B', 'm', 'W', 0};
        return MakeRoundKeys(key, true);
    }();
    return keys;
}

const RoundKeys kZeroKeys{};

constexpr std::size_t kLegacyLength = 48;  // bytes transformed by earlier versions
constexpr std::size_t kLegacyBuffer = 64;  // their buffer; more stored bytes were never read
// Prefix of the hexadecimal form. Read tries that form first and falls back to the escaped form
// when what follows is not valid hex.
constexpr std::string_view kHexMarker = "%@~";

// Only CR and LF are replaced. A "%@**" or "%@*!" already present in the bytes passes through
// unchanged, which is why Store checks the round trip.
std::string EscapeLineBreaks(std::string_view raw) {
    std::string text;
    for (char ch : raw) {
        if (ch == '\r') {
            text += "%@**";
        } else if (ch == '\n') {
            text += "%@*!";
        } else {
            text += ch;
        }
    }
    return text;
}

std::string UnescapeLineBreaks(std::string_view text) {
    std::string raw;
    // Scans left to right, so a sequence is replaced only where it starts at the current position;
    // every other character is copied as it is.
    for (std::size_t i = 0; i < text.size();) {
        if (text.substr(i, 4) == "%@**") {
            raw += '\r';
            i += 4;
        } else if (text.substr(i, 4) == "%@*!") {
            raw += '\n';
            i += 4;
        } else {
            raw += text[i++];
        }
    }
    return raw;
}

// Would `stored` come back unchanged from a settings line?
bool SurvivesSettingsLine(const std::string& stored) {
    if (stored.empty()) return false;
    const auto blank = [](char ch) { return ch == ' ' || ch == '\t'; };
    if (blank(stored.front()) || blank(stored.back())) return false;
    if (stored.find('[') != std::string::npos && stored.find(']') != std::string::npos) return false;
    // A text starting with kHexMarker would be taken for the hexadecimal form when read back.
    return stored.compare(0, kHexMarker.size(), kHexMarker) != 0;
}

std::string Transform(std::string_view input, std::size_t blocks, bool forward) {
    // The buffer starts zero-filled, so shorter input is padded with zero bytes and longer input
    // is cut at blocks*8 bytes.
    std::string buffer(blocks * 8, '\0');
    std::memcpy(buffer.data(), input.data(), std::min(input.size(), buffer.size()));
    for (std::size_t b = 0; b < blocks; ++b) {
        auto* block = reinterpret_cast<std::uint8_t*>(buffer.data() + b * 8);
        // Each block is transformed in place; TransformBlock copies its input first, so in and out
        // may be the same bytes.
        CredentialCipher::TransformBlock(block, block, forward);
    }
    return buffer;
}

// The padding is zero bytes, so a value ends at the first zero; a value that itself held a zero
// byte comes back cut there.
std::string UpToZero(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

int HexDigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
}

}  // namespace

void CredentialCipher::TransformBlock(const std::uint8_t in[8], std::uint8_t out[8], bool forward) {
    std::uint8_t block[8];
    std::memcpy(block, in, 8);
    const RoundKeys& k = CredentialKeys();
    // Storing passes forward with the credential keys, backward with kZeroKeys, then forward
    // again. Reading flips every direction, so each call undoes the matching storing call in
    // reverse order.
    Pass(block, k, forward, kCredential);
    Pass(block, kZeroKeys, !forward, kCredential);
    Pass(block, k, forward, kCredential);
    std::memcpy(out, block, 8);
}

std::string CredentialCipher::Store(std::string_view value) {
    if (value.empty()) return {};
    value = value.substr(0, std::min(value.size(), kMaxValueLength));
    // Short values always fill the six blocks of the old layout, so their padding stays hidden.
    const std::size_t blocks = value.size() <= kLegacyLength ? kLegacyLength / 8 : (value.size() + 7) / 8;
    const std::string raw = Transform(value, blocks, true);
    if (value.size() <= kLegacyLength && raw.find('\0') == std::string::npos) {
        std::string stored = EscapeLineBreaks(raw);
        // The unescape comparison catches scrambled bytes that already held an escape sequence,
        // which would read back as a line break.
        if (SurvivesSettingsLine(stored) && UnescapeLineBreaks(stored) == raw) return stored;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string stored(kHexMarker);
    // Two uppercase digits per byte, high nibble first: byte 0x3A gives "3A", so 48 bytes give 96
    // digits after the marker.
    for (unsigned char byte : raw) {
        stored += kHex[byte >> 4];
        stored += kHex[byte & 15];
    }
    return stored;
}

std::string CredentialCipher::Read(std::string_view stored) {
    if (stored.empty()) return {};
    if (stored.compare(0, kHexMarker.size(), kHexMarker) == 0) {
        const std::string_view hex = stored.substr(kHexMarker.size());
        // The longest hex form Store can write: (256+7)/8 = 32 blocks of 16 digits each, so 512
        // digits.
        const std::size_t maxHex = (kMaxValueLength + 7) / 8 * 16;
        // Only a nonempty whole number of 16-digit blocks within that length is taken as hex.
        if (!hex.empty() && hex.size() % 16 == 0 && hex.size() <= maxHex) {
            std::string bytes;
            bool valid = true;
            // Stops at the first invalid pair; the byte appended for that pair is discarded with
            // the rest.
            for (std::size_t i = 0; i < hex.size() && valid; i += 2) {
                const int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
                valid = high >= 0 && low >= 0;
                bytes += static_cast<char>(high * 16 + low);
            }
            if (valid) return UpToZero(Transform(bytes, bytes.size() / 8, false));
        }
        // Not our form after all: read it the old way below.
    }
    const std::string raw = UnescapeLineBreaks(stored);
    // The old form is read as at most eight blocks, the 64 bytes earlier versions read. A 50-byte
    // text gives (50+7)/8 = 7 blocks, with the last block padded by zeros.
    const std::size_t blocks = std::min((raw.size() + 7) / 8, kLegacyBuffer / 8);
    return UpToZero(Transform(raw, blocks, false));
}

namespace des_detail {

void StandardEncrypt(const std::uint8_t key[8], const std::uint8_t in[8], std::uint8_t out[8]) {
    std::memcpy(out, in, 8);
    Pass(out, MakeRoundKeys(key, false), true, kTextbook);
}

}  // namespace des_detail
