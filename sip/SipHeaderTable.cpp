#include "sip/SipHeaderTable.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "sip/SipText.h"

namespace {

constexpr SHeaderName kTableA[] = {
    {"Allow", ""},
    {"Authorization", ""},
    {"Call-ID", "i"},
    {"Call-Info", ""},
    {"Contact", "m"},
    {"Content-Length", "l"},
    {"Content-Type", "c"},
    {"CSeq", ""},
    {"Date", ""},
    {"Expires", ""},
    {"From", "f"},
    {"Max-Forwards", ""},
    {"Min-Expires", ""},
    {"Organization", ""},
    {"Priority", ""},
    {"Proxy-Authenticate", ""},
    {"Proxy-Authorization", ""},
    {"Proxy-Require", ""},
    {"Record-Route", ""},
    {"Reply-to", ""},
    {"Require", ""},
    {"Route", ""},
    {"Subject", "s"},
    {"Supported", "k"},
    {"Timestamp", ""},
    {"To", "t"},
    {"Via", "v"},
    {"Warning", ""},
    {"WWW-Authenticate", ""},
    {"User-Agent", ""},
    {"X-UTINFO", ""},
};
static_assert(std::size(kTableA) == 31);

constexpr SHeaderName kTableB[] = {
    {"Accept", ""},
    {"Accept-Encoding", ""},
    {"Accept-Language", ""},
    {"Alert-Info", ""},
    {"Authentication-Info", ""},
    {"Content-Disposition", ""},
    {"Content-Encoding", ""},
    {"Content-Language", ""},
    {"MIME-Version", ""},
    {"Error-Info", ""},
    {"In-Reply-To", ""},
    {"Retry-After", ""},
    {"Server", ""},
    {"Unsupported", ""},
    {"RSeq", ""},
    {"RAck", ""},
    {"Event", ""},
    {"Subscription-State", ""},
    {"X-UTSINGLESI", ""},
    {"Subscription-Expires", ""},
    {"X-ISMARTREL", ""},
    {"P-Asserted-Identity", ""},
    {"Reason", ""},
};
static_assert(std::size(kTableB) == 23);

constexpr std::size_t kNameScanLimit = 512;
constexpr std::size_t kLongestName = 20;  // "Subscription-Expires"

std::uint64_t Load8(const void* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// The names of a table indexed by their first letter (lower case) and their length, each with its
// lower-case spelling and a mask of 0x20 over its letters: a byte of a line with the mask's bit
// set equals the lower-case byte exactly when it is that letter in either case (and a non-letter
// is compared as it is). A line's name is so compared with the one or two names of its own first
// letter and length, eight bytes at a time.
struct Buckets {
    struct Name {
        // Eight bytes to spare, so that the last word of a name is read inside the array.
        char lower[kLongestName + 8] = {};
        char fold[kLongestName + 8] = {};
        unsigned char size = 0;
        signed char bit = -1;
    };
    static constexpr std::size_t kMaxNames = 80;
    static constexpr std::size_t kPerSlot = 3;
    Name names[kMaxNames] = {};
    std::size_t count = 0;
    // Indices into `names` plus one (0: none) by first letter and length.
    unsigned char slots[26][kLongestName + 1][kPerSlot] = {};

    constexpr void Add(std::string_view name, int bit) {
        Name& entry = names[count];
        for (std::size_t i = 0; i < name.size(); ++i) {
            const unsigned char lower = siptext::kLowerCase.map[static_cast<unsigned char>(name[i])];
            entry.lower[i] = static_cast<char>(lower);
            entry.fold[i] = (lower >= 'a' && lower <= 'z') ? 0x20 : 0;
        }
        entry.size = static_cast<unsigned char>(name.size());
        entry.bit = static_cast<signed char>(bit);
        unsigned char* slot = slots[entry.lower[0] - 'a'][name.size()];
        std::size_t k = 0;
        while (slot[k] != 0) ++k;  // more than kPerSlot names of one letter and length: no constant
        slot[k] = static_cast<unsigned char>(++count);
    }
    constexpr explicit Buckets(std::span<const SHeaderName> table) {
        for (std::size_t i = 0; i < table.size(); ++i) {
            Add(table[i].name, static_cast<int>(i));
            if (!table[i].compact.empty()) Add(table[i].compact, static_cast<int>(i));
        }
    }

    // `name` is followed in its line by at least `room` - name.size() more bytes, which may be read
    // (and are masked off).
    static bool Same(std::string_view name, std::size_t room, const Name& candidate) {
        const char* p = name.data();
        const std::size_t n = name.size();
        if (n <= 8) {
            if (std::endian::native == std::endian::little && room >= 8) {
                // One word, the bytes after the name masked off (the candidate's are zero).
                const std::uint64_t keep = n == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
                return ((Load8(p) | Load8(candidate.fold)) & keep) == Load8(candidate.lower);
            }
            for (std::size_t k = 0; k < n; ++k) {
                if ((p[k] | candidate.fold[k]) != candidate.lower[k]) return false;
            }
            return true;
        }
        // Up to 20 bytes: the first word, the second when the name is longer than 16, and the
        // last eight bytes (overlapping the word before when the length is no multiple of 8).
        if ((Load8(p) | Load8(candidate.fold)) != Load8(candidate.lower)) return false;
        if (n > 16 && (Load8(p + 8) | Load8(candidate.fold + 8)) != Load8(candidate.lower + 8)) return false;
        return (Load8(p + n - 8) | Load8(candidate.fold + n - 8)) == Load8(candidate.lower + n - 8);
    }

    // `name` is 1 to kLongestName characters, with `room` bytes of its line from its start.
    int Find(std::string_view name, std::size_t room) const {
        const int letter = siptext::ToLower(name[0]) - 'a';
        if (letter < 0 || letter >= 26) return -1;
        for (const unsigned char index : slots[letter][name.size()]) {
            if (index == 0) return -1;
            const Name& candidate = names[index - 1];
            if (Same(name, room, candidate)) return candidate.bit;
        }
        return -1;
    }
};

constexpr Buckets kBucketsA(kTableA);
constexpr Buckets kBucketsB(kTableB);

}  // namespace

std::span<const SHeaderName> HeaderTableA() {
    return kTableA;
}
std::span<const SHeaderName> HeaderTableB() {
    return kTableB;
}

int MatchTableA(std::string_view line, std::size_t* nameStart) {
    constexpr siptext::CharSet kSkipped(" \t\r\n");
    constexpr siptext::CharSet kNameEnd(" \t:");
    std::size_t start = 0;
    while (start < line.size() && start < kNameScanLimit && kSkipped.Has(line[start])) ++start;
    if (start >= kNameScanLimit) return -1;
    // A name longer than the longest one matches nothing, so the scan stops one past it.
    const std::size_t limit = std::min(line.size(), start + kLongestName + 1);
    const std::size_t nameEnd = siptext::FindFirstOf(line.substr(0, limit), kNameEnd, start);
    const std::size_t end = nameEnd == std::string_view::npos ? limit : nameEnd;
    const std::string_view name = line.substr(start, end - start);
    if (name.empty() || name.size() > kLongestName) return -1;
    const int bit = kBucketsA.Find(name, line.size() - start);
    if (bit < 0) return -1;
    // Only a line with a ":" is a header line.
    if (end >= line.size() || (line[end] != ':' && line.find(':', end) == std::string_view::npos)) return -1;
    if (nameStart != nullptr) *nameStart = start;
    return bit;
}

int MatchTableB(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return -1;
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name.empty() || name.size() > kLongestName) return -1;
    return kBucketsB.Find(name, line.size());
}
