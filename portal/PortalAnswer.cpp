/*
 * Builds the portal's request encodings and takes its converted answers apart. Text is split into
 * fields with SplitFields, and numbers are read with ParseNumber, which throws PortalParseError.
 * ParseLoginAnswer and ParseContactsPage let that error reach their caller, while ParseCardKinds
 * turns it into kUnreadable. Each parser that fills output arguments builds into locals and
 * assigns only at the end, so a failed parse leaves the caller's values as they were. The one
 * shared state is Gbk's cache, which is guarded by a mutex.
 */
#include "portal/PortalAnswer.h"

#include <limits>
#include <map>
#include <mutex>

#include "app/TextConversion.h"
#include "portal/Http.h"

namespace portal {

namespace {

// More pages than this in a contacts answer is not believed: the caller fetches every page.
constexpr int kMaxContactPages = 1000;

// Tests fixed code ranges, so no locale setting changes which bytes count as letters or digits.
bool IsAsciiAlnum(unsigned c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Writes the low `digits` nibbles of `value`, most significant first; higher bits are dropped. For
// example, 0x2C with 2 digits appends "2c".
void AppendHex(std::string& out, unsigned value, int digits, const char* alphabet) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out.push_back(alphabet[(value >> shift) & 0x0F]);
}

constexpr const char* kLowerHex = "0123456789abcdef";
constexpr const char* kUpperHex = "0123456789ABCDEF";

}  // namespace

// Converts each distinct text once and keeps it for the life of the process. Returning a reference
// is valid because std::map never moves its nodes, so later insertions leave earlier values in
// place.
const std::string& Gbk(std::string_view utf8) {
    static std::mutex lock;
    static std::map<std::string, std::string, std::less<>> cache;
    std::lock_guard<std::mutex> guard(lock);
    auto found = cache.find(utf8);
    if (found == cache.end()) found = cache.emplace(std::string(utf8), HWSW::Utf8ToNarrow(utf8)).first;
    return found->second;
}

// A code up to 0xFF gets "00" plus two digits and a larger one gets four, so every character
// yields exactly four digits: "6" gives "0036" and U+4E2D gives "4e2d".
std::string HexUtf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size() * 4);
    for (char16_t c : text) {
        if (c <= 0xFF) {
            out += "00";
            AppendHex(out, c, 2, kLowerHex);
        } else {
            AppendHex(out, c, 4, kLowerHex);
        }
    }
    return out;
}

std::string HexUtf16(std::string_view narrow) {
    bool ascii = true;
    for (char c : narrow) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // Pure ASCII is encoded byte by byte without a conversion; any byte from 0x80 up sends the
    // whole text through the wide conversion.
    if (ascii) {
        std::string out;
        out.reserve(narrow.size() * 4);
        for (char c : narrow) {
            out += "00";
            AppendHex(out, static_cast<unsigned char>(c), 2, kLowerHex);
        }
        return out;
    }
    return HexUtf16(std::u16string_view(HWSW::NarrowStringToWideString(narrow)));
}

// For example, "a b" becomes "a%20b", and U+4E2D becomes "%u4e2d".
std::u16string EscapeText(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size() * 6);
    for (char16_t c : text) {
        if (c < 0x80 && IsAsciiAlnum(c)) {
            out.push_back(c);
            continue;
        }
        std::string hex;
        if (c >= 256) {
            hex = "%u";
            bool leading = true;
            // Leading zero nibbles are skipped. Since c is at least 256, at least three digits
            // remain: 0x100 gives "%u100".
            for (int shift = 12; shift >= 0; shift -= 4) {
                const unsigned digit = (c >> shift) & 0x0F;
                if (leading && digit == 0) continue;
                leading = false;
                hex.push_back(kLowerHex[digit]);
            }
        } else {
            hex = "%";
            AppendHex(hex, c, 2, kLowerHex);
        }
        out.append(hex.begin(), hex.end());
    }
    return out;
}

// For {1, "123", "A b"} this gives "1%2C123%2CA%20b". The number is appended as it stands; only
// the name, after conversion to UTF-8, is escaped.
std::string ContactList(const std::vector<PortalContact>& contacts) {
    std::string out;
    for (std::size_t i = 0; i < contacts.size(); ++i) {
        const PortalContact& contact = contacts[i];
        if (i > 0) out += "%2C";
        out += std::to_string(contact.id);
        out += "%2C";
        out += contact.number;
        out += "%2C";
        for (char ch : Utility::AnsiToUtf8(contact.name)) {
            const auto c = static_cast<unsigned char>(ch);
            if (IsAsciiAlnum(c)) {
                out.push_back(ch);
            } else {
                out.push_back('%');
                AppendHex(out, c, 2, kUpperHex);
            }
        }
    }
    return out;
}

// Leading, trailing and repeated separators produce no field: "~a~^b~~^c^" gives "a", "b" and "c".
std::vector<std::string> SplitFields(std::string_view body) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (at < body.size()) {
        const std::size_t start = body.find_first_not_of("~^", at);
        if (start == std::string_view::npos) break;
        std::size_t end = body.find_first_of("~^", start);
        if (end == std::string_view::npos) end = body.size();
        fields.emplace_back(body.substr(start, end - start));
        at = end;
    }
    return fields;
}

bool HasSuccessMarker(std::string_view body) {
    // A body shorter than the marker yields a shorter substring, which compares unequal rather
    // than failing.
    return body.substr(0, kSuccessMarker.size()) == kSuccessMarker;
}

int ParseNumber(std::string_view text) {
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (negative) digits.remove_prefix(1);
    // At most ten digits fit in a long long without overflow; the int range is checked afterwards.
    // For example, "-2147483648" is accepted and "2147483648" throws. A "+" sign or any space is
    // rejected as a non-digit.
    if (digits.empty() || digits.size() > 10) throw PortalParseError("not a number");
    long long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') throw PortalParseError("not a number");
        value = value * 10 + (c - '0');
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        throw PortalParseError("number out of range");
    }
    return static_cast<int>(value);
}

LoginAnswer ParseLoginAnswer(const std::vector<std::string>& fields) {
    LoginAnswer answer;
    // Field 6 is a comma list. "x,,y" sets alternateBase to "x" and serverB to "y", and leaves
    // serverA empty.
    if (fields.size() > 6 && !fields[6].empty()) {
        std::vector<std::string> parts;
        std::string_view rest = fields[6];
        for (;;) {
            const std::size_t comma = rest.find(',');
            parts.emplace_back(rest.substr(0, comma));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        if (parts.size() > 0 && !parts[0].empty()) answer.alternateBase = parts[0];
        if (parts.size() > 1 && !parts[1].empty()) answer.serverA = parts[1];
        if (parts.size() > 2 && !parts[2].empty()) answer.serverB = parts[2];
    }
    // ParseNumber throws here for a non-numeric class, and that error is left to the caller.
    if (fields.size() > 9) answer.accountClass = ParseNumber(fields[9]);
    if (fields.size() > 11) answer.notice = fields[11];
    if (fields.size() > 15) answer.userName = fields[15];
    return answer;
}

CardKindsResult ParseCardKinds(std::string_view body, std::vector<CardKind>& kinds) {
    // The answer must start with the marker, two empty separators, the GBK success text, two more,
    // and "0". Only the rest is split.
    const std::string prefix = std::string(kSuccessMarker) + "~^~^" + Gbk("获取成功") + "~^~^0";
    if (body.substr(0, prefix.size()) != prefix) return CardKindsResult::kNoMarker;
    const std::vector<std::string> fields = SplitFields(body.substr(prefix.size()));
    std::size_t next = 0;
    // Each call hands out the next field and throws once the fields run out; the catch below turns
    // that into kUnreadable.
    auto field = [&]() -> const std::string& {
        if (next >= fields.size()) throw PortalParseError("card kind list ends early");
        return fields[next++];
    };
    try {
        std::vector<CardKind> read;
        const int count = ParseNumber(field());
        if (count < 0) throw PortalParseError("negative card kind count");
        // Every kind takes at least three fields, so the loop ends with the fields: a count far
        // beyond them fails at the first missing field instead of reserving memory for it.
        for (int k = 0; k < count; ++k) {
            CardKind kind;
            kind.id = ParseNumber(field());
            kind.name = field();
            const int entries = ParseNumber(field());
            if (entries < 0) throw PortalParseError("negative entry count");
            for (int e = 0; e < entries; ++e) {
                CardEntry entry;
                entry.id = ParseNumber(field());
                entry.second = ParseNumber(field());
                entry.text = field();
                entry.third = ParseNumber(field());
                entry.fourth = ParseNumber(field());
                entry.fifth = ParseNumber(field());
                kind.entries.push_back(std::move(entry));
            }
            read.push_back(std::move(kind));
        }
        // `kinds` is replaced only after the whole list has been read, so a failure leaves the
        // caller's list unchanged.
        kinds = std::move(read);
        return CardKindsResult::kOk;
    } catch (const PortalParseError&) {
        return CardKindsResult::kUnreadable;
    }
}

void ParseContactsPage(std::string_view body, int& pages, std::vector<PortalContact>& contacts) {
    // Everything from the first "^~~^" on is ignored.
    const std::size_t cut = body.find("^~~^");
    if (cut != std::string_view::npos) body = body.substr(0, cut);

    // Second ","-field: "k=" and the page count.
    const std::size_t firstComma = body.find(',');
    if (firstComma == std::string_view::npos) throw PortalParseError("no page count");
    std::string_view field1 = body.substr(firstComma + 1);
    // Takes the text between the first and second commas: for "x,k=12,a=..." this is "k=12", and
    // the digits after "k=" give 12. A "k=" without digits reaches ParseNumber empty and throws.
    field1 = field1.substr(0, field1.find(','));
    const std::size_t k = field1.find("k=");
    if (k == std::string_view::npos) throw PortalParseError("no page count");
    std::string_view digits = field1.substr(k + 2);
    std::size_t count = 0;
    while (count < digits.size() && digits[count] >= '0' && digits[count] <= '9') ++count;
    const int pageCount = ParseNumber(digits.substr(0, count));
    if (pageCount > kMaxContactPages) throw PortalParseError("page count out of range");

    std::vector<PortalContact> read;
    // The first "a=" anywhere in the truncated body starts the list, and every comma after it
    // separates items.
    const std::size_t a = body.find("a=");
    if (a != std::string_view::npos) {
        std::string_view list = body.substr(a + 2);
        std::vector<std::string_view> items;
        if (!list.empty()) {
            for (;;) {
                const std::size_t comma = list.find(',');
                items.push_back(list.substr(0, comma));
                if (comma == std::string_view::npos) break;
                list.remove_prefix(comma + 1);
            }
        }
        // Items are taken in threes: "1,555,Ann,2,556" gives one contact, and the trailing pair is
        // dropped.
        for (std::size_t i = 0; i + 3 <= items.size(); i += 3) {
            PortalContact contact;
            contact.id = ParseNumber(items[i]);
            contact.number = std::string(items[i + 1]);
            contact.name = std::string(items[i + 2]);
            read.push_back(std::move(contact));
        }
    }
    // Both outputs are set only here, so a throw above leaves them as they were.
    pages = pageCount;
    contacts = std::move(read);
}

}  // namespace portal
