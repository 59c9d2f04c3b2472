#include "sip/SipHeaderTable.h"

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

}  // namespace

std::span<const SHeaderName> HeaderTableA() { return kTableA; }
std::span<const SHeaderName> HeaderTableB() { return kTableB; }

int MatchTableA(std::string_view line) {
    std::size_t start = 0;
    while (start < line.size() && start < kNameScanLimit &&
           (line[start] == ' ' || line[start] == '\t' || line[start] == '\r' || line[start] == '\n')) {
        ++start;
    }
    if (start >= kNameScanLimit) return -1;
    std::size_t end = start;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != ':') {
        if (end - start >= kNameScanLimit) return -1;
        ++end;
    }
    const std::string_view name = line.substr(start, end - start);
    if (name.empty() || name.size() > kLongestName) return -1;
    for (std::size_t i = 0; i < std::size(kTableA); ++i) {
        if (siptext::EqualsNoCase(name, kTableA[i].name) ||
            (!kTableA[i].compact.empty() && siptext::EqualsNoCase(name, kTableA[i].compact))) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int MatchTableB(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return -1;
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name.empty() || name.size() > kLongestName) return -1;
    for (std::size_t i = 0; i < std::size(kTableB); ++i) {
        if (siptext::EqualsNoCase(name, kTableB[i].name)) return static_cast<int>(i);
    }
    return -1;
}
