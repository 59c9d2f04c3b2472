// Conversions between wide text (UTF-16, what the windows work with) and narrow text in the
// service's code page, GBK (code page 936): files, the log, SIP and the portal wire are narrow.
//
// A character that GBK cannot hold becomes "?", and a narrow byte sequence that is not GBK
// becomes U+FFFD (each conversion's default character), so text never stops converting halfway;
// only a missing converter raises HWSW::contract_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace HWSW {

std::string WideStringToNarrowString(std::u16string_view wide);
std::u16string NarrowStringToWideString(std::string_view narrow);

// Status-code form used where exceptions are unwelcome (report formatting): a null `wide` gives
// kInvalidArgument; `bufferSize` 0 only stores the needed size (terminating zero included) in
// `*needed`; a buffer that is too small gives kInsufficientBuffer. 0 on success, with the text
// zero-terminated in `buffer`.
std::uint32_t WideToNarrow(const char16_t* wide, std::size_t wideLength, char* buffer, std::size_t bufferSize,
                           std::size_t* needed);

// UTF-8 <-> UTF-16, for the headless agent's JSON and for tests.
std::u16string Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::u16string_view wide);
// GBK <-> UTF-8 directly.
std::string NarrowToUtf8(std::string_view narrow);
std::string Utf8ToNarrow(std::string_view utf8);

}  // namespace HWSW
