// The portal's request encodings and answer formats, apart from any network: what the requests
// put into their addresses and how the answers are taken apart. Every function here works on
// text that came from the network and is safe on any input: bad answers end in a false result
// (or PortalParseError inside the parsers), never in a crash or an allocation beyond the answer's
// own size.
//
// Narrow text is in the system code page (GBK): answers are converted with Utility::Utf8ToAnsi
// before they are parsed, so names, notices and the Chinese marker texts are GBK here.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace portal {

// Raised by the parsers for a missing field or a non-number where a number is expected.
class PortalParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text every successful answer begins with.
inline constexpr std::string_view kSuccessMarker = "=-=-=-=-=-0";

// GBK forms of the fixed Chinese texts (the source is UTF-8).
const std::string& Gbk(std::string_view utf8);

// Each character as "00" and its code in two lowercase hexadecimal digits ("6" -> "0036",
// "," -> "002c"); characters beyond 0xFF take four digits. Narrow input is read as GBK.
std::string HexUtf16(std::u16string_view text);
std::string HexUtf16(std::string_view narrow);

// "&c2=" form of a message: letters and digits as they are, codes from 256 up as "%u" and
// lowercase hexadecimal, the rest as "%" and two lowercase hexadecimal digits.
std::u16string EscapeText(std::u16string_view text);

// A contact as the portal stores it: identifier (the portal's group kind), number, name (GBK).
struct PortalContact {
    int id = 0;
    std::string number;
    std::string name;
    bool operator==(const PortalContact&) const = default;
};

// The "&a=" list: identifier, "%2C", number, "%2C", name as UTF-8 with every byte that is not
// an ASCII letter or digit written "%XX" (uppercase); "%2C" between contacts.
std::string ContactList(const std::vector<PortalContact>& contacts);

// Splits an answer at every run of "~" and "^"; empty fields are dropped.
std::vector<std::string> SplitFields(std::string_view body);
bool HasSuccessMarker(std::string_view body);

// A whole decimal number (optional "-", digits, nothing else, within int); throws
// PortalParseError otherwise.
int ParseNumber(std::string_view text);

// The parts of a successful login answer; a field the answer lacks stays empty.
struct LoginAnswer {
    std::optional<std::string> alternateBase;
    std::optional<std::string> serverA;
    std::optional<std::string> serverB;
    std::optional<int> accountClass;
    std::optional<std::string> notice;
    std::optional<std::string> userName;
};
// Reads fields 6 (alternate base, server A, server B), 9 (account class), 11 (notice) and 15
// (user name) of a successful answer's fields. Throws PortalParseError for a non-numeric class.
LoginAnswer ParseLoginAnswer(const std::vector<std::string>& fields);

struct CardEntry {
    int id = 0;
    int second = 0;
    std::string text;
    int third = 0;
    int fourth = 0;
    int fifth = 0;
    bool operator==(const CardEntry&) const = default;
};
struct CardKind {
    int id = 0;
    std::string name;
    std::vector<CardEntry> entries;
    bool operator==(const CardKind&) const = default;
};

enum class CardKindsResult { kOk, kNoMarker, kUnreadable };
// The card kind list of a converted answer. kNoMarker when it does not begin with the marker,
// "获取成功" and "0"; kUnreadable for a missing field or a non-number.
CardKindsResult ParseCardKinds(std::string_view body, std::vector<CardKind>& kinds);

// A converted contacts page: page count from "k=" in the second ","-field, contacts from the
// text after "a=" taken three fields at a time (a trailing incomplete triple is ignored).
// Throws PortalParseError for a missing page count or a non-numeric identifier.
void ParseContactsPage(std::string_view body, int& pages, std::vector<PortalContact>& contacts);

}  // namespace portal
