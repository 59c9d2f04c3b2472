#include "sip/SipHeaderTable.h"

#include <algorithm>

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

// The names of a table grouped by their first letter (lower case), each with its bit and its
// lower-case spelling, so that a line's name is compared with a handful of candidates of its own
// length, folding the case of the line's characters only.
struct Buckets {
    struct Name {
        char lower[kLongestName] = {};
        unsigned char size = 0;
        int bit = -1;
    };
    static constexpr std::size_t kPerLetter = 12;
    Name names[26][kPerLetter] = {};
    unsigned char count[26] = {};

    constexpr void Add(std::string_view name, int bit) {
        const int letter = siptext::kLowerCase.map[static_cast<unsigned char>(name[0])] - 'a';
        Name& entry = names[letter][count[letter]++];
        for (std::size_t i = 0; i < name.size(); ++i) {
            entry.lower[i] = static_cast<char>(siptext::kLowerCase.map[static_cast<unsigned char>(name[i])]);
        }
        entry.size = static_cast<unsigned char>(name.size());
        entry.bit = bit;
    }
    constexpr explicit Buckets(std::span<const SHeaderName> table) {
        for (std::size_t i = 0; i < table.size(); ++i) {
            Add(table[i].name, static_cast<int>(i));
            if (!table[i].compact.empty()) Add(table[i].compact, static_cast<int>(i));
        }
    }

    int Find(std::string_view name) const {
        const int letter = siptext::ToLower(name[0]) - 'a';
        if (letter < 0 || letter >= 26) return -1;
        for (unsigned i = 0; i < count[letter]; ++i) {
            const Name& candidate = names[letter][i];
            if (candidate.size != name.size()) continue;
            std::size_t k = 1;  // the first letter chose the bucket
            while (k < name.size() && siptext::ToLower(name[k]) == static_cast<unsigned char>(candidate.lower[k])) ++k;
            if (k == name.size()) return candidate.bit;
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
    std::size_t start = 0;
    while (start < line.size() && start < kNameScanLimit &&
           (line[start] == ' ' || line[start] == '\t' || line[start] == '\r' || line[start] == '\n')) {
        ++start;
    }
    if (start >= kNameScanLimit) return -1;
    // A name longer than the longest one matches nothing, so the scan stops one past it.
    const std::size_t limit = std::min(line.size(), start + kLongestName + 1);
    std::size_t end = start;
    while (end < limit && line[end] != ' ' && line[end] != '\t' && line[end] != ':') ++end;
    const std::string_view name = line.substr(start, end - start);
    if (name.empty() || name.size() > kLongestName) return -1;
    const int bit = kBucketsA.Find(name);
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
    return kBucketsB.Find(name);
}
