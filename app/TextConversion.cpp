#include "app/TextConversion.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "app/Checks.h"

static_assert(std::endian::native == std::endian::little,
              "UTF-16LE is taken to be the host's char16_t order");

namespace HWSW {

namespace {

constexpr const char* kCodePage = "GBK";
constexpr const char* kWide = "UTF-16LE";
constexpr const char* kUtf8 = "UTF-8";

// The file name a failed conversion's report gives as its place (the conversions' own name).
constexpr const char* kCheckFile = "StringManipulations";

struct Substitution {
    std::string_view replacement;  // bytes written in the target encoding for one bad character
    std::size_t unit;              // input bytes per code unit (2 for UTF-16, 1 otherwise)
    bool utf8Input = false;        // step over a whole UTF-8 sequence, not one byte of it
};

// Length of the UTF-8 sequence that `lead` starts; 1 for a byte that starts none.
std::size_t Utf8SequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2) return 2;
    return 1;
}

class Converter {
public:
    Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

    // Converts all of `input`; a character the target cannot hold, or an input sequence that is
    // not valid, becomes the substitution and conversion goes on.
    std::string Run(std::string_view input, const Substitution& bad) {
        std::string output;
        output.resize(input.size() * 2 + 16);
        char* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        std::size_t written = 0;
        while (inLeft > 0) {
            char* out = output.data() + written;
            std::size_t outLeft = output.size() - written;
            const std::size_t result = iconv(handle_, &in, &inLeft, &out, &outLeft);
            const int error = errno;
            written = output.size() - outLeft;
            if (result != static_cast<std::size_t>(-1)) break;
            if (error == E2BIG) {
                output.resize(output.size() * 2);
                continue;
            }
            // EILSEQ or EINVAL: step over one bad character.
            output.resize(std::max(output.size(), written + bad.replacement.size() + 16));
            std::memcpy(output.data() + written, bad.replacement.data(), bad.replacement.size());
            written += bad.replacement.size();
            std::size_t skip = std::min(bad.unit, inLeft);
            if (bad.unit == 2 && inLeft >= 4) {
                // A valid surrogate pair that the target lacks is one character, not two.
                const auto first = static_cast<unsigned char>(in[1]);
                const auto second = static_cast<unsigned char>(in[3]);
                if (first >= 0xD8 && first <= 0xDB && second >= 0xDC && second <= 0xDF) skip = 4;
            }
            if (bad.utf8Input && error == EILSEQ) {
                // A well-formed character the target lacks is stepped over whole.
                const std::size_t length = Utf8SequenceLength(static_cast<unsigned char>(in[0]));
                bool wellFormed = length <= inLeft;
                for (std::size_t i = 1; wellFormed && i < length; ++i)
                    wellFormed = (static_cast<unsigned char>(in[i]) & 0xC0) == 0x80;
                if (wellFormed) skip = length;
            }
            in += skip;
            inLeft -= skip;
            iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        }
        output.resize(written);
        return output;
    }

private:
    iconv_t handle_;
};

std::string_view AsBytes(std::u16string_view wide) {
    return {reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(char16_t)};
}

std::u16string FromBytes(const std::string& bytes) {
    std::u16string wide(bytes.size() / 2, u'\0');
    std::memcpy(wide.data(), bytes.data(), wide.size() * 2);
    return wide;
}

const std::string kWideReplacement = "\xFD\xFF";  // U+FFFD in UTF-16LE
const std::string kUtf8Replacement = "\xEF\xBF\xBD";

std::string ConvertOrThrow(const char* to, const char* from, std::string_view input, const Substitution& bad,
                           int line, const char* function) {
    if (input.empty()) return {};
    Converter converter(to, from);
    if (!converter.ok())
        RaiseContractError(static_cast<std::uint32_t>(errno), line, kCheckFile, function, nullptr);
    return converter.Run(input, bad);
}

}  // namespace

std::string WideStringToNarrowString(std::u16string_view wide) {
    return ConvertOrThrow(kCodePage, kWide, AsBytes(wide), {"?", 2}, 73, "HWSW::WideStringToNarrowString");
}

std::u16string NarrowStringToWideString(std::string_view narrow) {
    return FromBytes(ConvertOrThrow(kWide, kCodePage, narrow, {kWideReplacement, 1}, 201,
                                    "HWSW::NarrowStringToWideString"));
}

std::uint32_t WideToNarrow(const char16_t* wide, std::size_t wideLength, char* buffer, std::size_t bufferSize,
                           std::size_t* needed) {
    if (!wide) return kInvalidArgument;
    std::string narrow;
    try {
        narrow = WideStringToNarrowString(std::u16string_view(wide, wideLength));
    } catch (const contract_error& error) {
        return error.code();
    }
    if (needed) *needed = narrow.size() + 1;
    if (bufferSize == 0) return 0;
    if (!buffer || bufferSize < narrow.size() + 1) return kInsufficientBuffer;
    std::memcpy(buffer, narrow.data(), narrow.size());
    buffer[narrow.size()] = '\0';
    return 0;
}

std::u16string Utf8ToWide(std::string_view utf8) {
    return FromBytes(ConvertOrThrow(kWide, kUtf8, utf8, {kWideReplacement, 1, true}, 0, "HWSW::Utf8ToWide"));
}

std::string WideToUtf8(std::u16string_view wide) {
    return ConvertOrThrow(kUtf8, kWide, AsBytes(wide), {kUtf8Replacement, 2}, 0, "HWSW::WideToUtf8");
}

std::string NarrowToUtf8(std::string_view narrow) {
    return ConvertOrThrow(kUtf8, kCodePage, narrow, {kUtf8Replacement, 1}, 0, "HWSW::NarrowToUtf8");
}

std::string Utf8ToNarrow(std::string_view utf8) {
    return ConvertOrThrow(kCodePage, kUtf8, utf8, {"?", 1, true}, 0, "HWSW::Utf8ToNarrow");
}

}  // namespace HWSW
