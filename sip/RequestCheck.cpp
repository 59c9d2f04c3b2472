#include "sip/RequestCheck.h"

#include <string_view>
#include <vector>

#include "sip/SipText.h"

namespace {

// One header line of the datagram's text, its continuation lines joined with one blank.
struct RawHeader {
    std::string_view name;
    std::string value;
};

struct RawMessage {
    std::string_view startLine;
    std::vector<RawHeader> headers;
    std::string_view body;
    bool hasBody = false;  // an empty line ended the headers
};

// The next line of `text` from `pos` (ending at CR LF, LF or CR), and `pos` moved past it.
std::string_view NextLine(std::string_view text, std::size_t& pos) {
    const std::size_t start = pos;
    std::size_t end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    pos = end;
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
    return text.substr(start, end - start);
}

RawMessage SplitRaw(std::string_view text) {
    RawMessage raw;
    std::size_t pos = 0;
    raw.startLine = NextLine(text, pos);
    while (pos < text.size()) {
        const std::string_view line = NextLine(text, pos);
        if (line.empty()) {
            raw.hasBody = true;
            raw.body = text.substr(pos);
            break;
        }
        if (siptext::IsBlank(line.front())) {
            if (!raw.headers.empty()) {
                raw.headers.back().value += ' ';
                raw.headers.back().value += siptext::Trim(line);
            }
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        raw.headers.push_back(
            {siptext::Trim(line.substr(0, colon)), std::string(siptext::Trim(line.substr(colon + 1)))});
    }
    return raw;
}

bool Named(std::string_view name, std::string_view full, std::string_view compact = {}) {
    return siptext::EqualsNoCase(name, full) || (!compact.empty() && siptext::EqualsNoCase(name, compact));
}

// RFC 3261 25.1: token characters.
bool IsTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || siptext::IsDigit(c) ||
           std::string_view("-.!%*_+`'~").find(c) != std::string_view::npos;
}

bool HasBlank(std::string_view text) {
    return siptext::FindFirstOf(text, " \t") != std::string_view::npos;
}

// `text` cut at every `separator` outside quoted strings and angle brackets; false when a quote
// or a bracket is left open.
bool SplitOutside(std::string_view text, char separator, std::vector<std::string_view>& parts) {
    parts.clear();
    bool quoted = false;
    bool bracket = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == '<' && !bracket) {
            bracket = true;
        } else if (c == '>' && bracket) {
            bracket = false;
        } else if (c == separator && !bracket) {
            parts.push_back(siptext::Trim(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    parts.push_back(siptext::Trim(text.substr(start)));
    return !quoted && !bracket;
}

// Parameters after a value: nothing, or ";" and one non-empty parameter after each.
bool ParametersOk(std::string_view rest) {
    rest = siptext::Trim(rest);
    if (rest.empty()) return true;
    if (rest.front() != ';') return false;
    std::vector<std::string_view> parts;
    if (!SplitOutside(rest.substr(1), ';', parts)) return false;
    for (std::string_view part : parts) {
        if (part.empty()) return false;
    }
    return true;
}

// A Request-URI or an addr-spec with a scheme. `headersAllowed`: a "?" after the user part
// starts headers, which a Request-URI never carries (RFC 3261 19.1.1).
bool UriOk(std::string_view uri, bool headersAllowed) {
    if (uri.empty() || HasBlank(uri) || uri.front() == '<') return false;
    const std::size_t colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    if (headersAllowed) return true;
    // The user part may hold "?"; after it (or after the scheme without one) a "?" starts headers.
    const std::size_t at = uri.find('@', colon);
    return uri.find('?', at == std::string_view::npos ? colon : at) == std::string_view::npos;
}

// A name-addr or addr-spec with its parameters (From, To, one Contact value; RFC 3261 20.10).
bool AddressOk(std::string_view value) {
    value = siptext::Trim(value);
    if (value.empty()) return false;
    // The first "<" outside a quoted string opens the URI.
    std::size_t open = std::string_view::npos;
    bool quoted = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '<') {
            open = i;
            break;
        }
    }
    if (quoted) return false;
    if (open == std::string_view::npos) {
        // Without angle brackets a URI holds no "?", "," or quote, and the parameters after it
        // are the header's own.
        const std::size_t semicolon = value.find(';');
        const std::string_view uri = siptext::Trim(value.substr(0, semicolon));
        if (siptext::FindFirstOf(uri, "?,\"") != std::string_view::npos || !UriOk(uri, true)) return false;
        return semicolon == std::string_view::npos || ParametersOk(value.substr(semicolon));
    }
    const std::string_view display = siptext::Trim(value.substr(0, open));
    if (!display.empty()) {
        if (display.front() == '"') {
            // A quoted string that ends the display name.
            std::size_t i = 1;
            for (; i < display.size(); ++i) {
                if (display[i] == '\\')
                    ++i;
                else if (display[i] == '"')
                    break;
            }
            if (i + 1 != display.size()) return false;
        } else {
            for (char c : display) {
                if (!IsTokenChar(c) && !siptext::IsBlank(c)) return false;
            }
        }
    }
    const std::size_t close = value.find('>', open);
    if (close == std::string_view::npos) return false;
    if (!UriOk(value.substr(open + 1, close - open - 1), true)) return false;
    return ParametersOk(value.substr(close + 1));
}

bool ViaOk(std::string_view value) {
    std::vector<std::string_view> values;
    if (!SplitOutside(value, ',', values)) return false;
    for (std::string_view via : values) {
        const std::size_t semicolon = via.find(';');
        if (siptext::Trim(via.substr(0, semicolon)).empty()) return false;
        if (semicolon != std::string_view::npos && !ParametersOk(via.substr(semicolon))) return false;
    }
    return true;
}

bool ContactOk(std::string_view value) {
    if (siptext::Trim(value) == "*") return true;
    std::vector<std::string_view> values;
    if (!SplitOutside(value, ',', values)) return false;
    for (std::string_view contact : values) {
        if (!AddressOk(contact)) return false;
    }
    return true;
}

// The grammar the records leave unchecked; an empty reason when the text is sound.
SRequestProblem CheckText(const CSipMessage& m, std::string_view text) {
    SRequestProblem p;
    const auto fail = [&p](const char* reason, int status = 400) {
        p.ok = false;
        p.status = status;
        p.reason = reason;
        return p;
    };
    const RawMessage raw = SplitRaw(text);
    // Request-Line = Method SP Request-URI SP SIP-Version, single spaces (RFC 3261 25.1).
    const std::string_view line = raw.startLine;
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos ||
        line.find('\t') != std::string_view::npos || first == 0 || second == first + 1 ||
        second + 1 == line.size())
        return fail("Bad Request-Line");
    const std::string_view uri = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    if (!siptext::EqualsNoCase(version, "SIP/2.0")) {
        if (siptext::StartsWithNoCase(version, "SIP/")) return fail("Version Not Supported", 505);
        return fail("Bad Request-Line");
    }
    if (!UriOk(uri, false)) return fail("Bad Request-URI");
    // Headers that are no comma-separated list appear once (RFC 3261 7.3.1, RFC 4475 3.3.8).
    static constexpr struct {
        const char* full;
        const char* compact;
        const char* reason;
    } kSingle[] = {{"Call-ID", "i", "Multiple Call-ID"},
                   {"CSeq", "", "Multiple CSeq"},
                   {"From", "f", "Multiple From"},
                   {"To", "t", "Multiple To"},
                   {"Max-Forwards", "", "Multiple Max-Forwards"},
                   {"Content-Length", "l", "Multiple Content-Length"},
                   {"Content-Type", "c", "Multiple Content-Type"}};
    for (const auto& single : kSingle) {
        int seen = 0;
        for (const RawHeader& h : raw.headers) seen += Named(h.name, single.full, single.compact) ? 1 : 0;
        if (seen > 1) return fail(single.reason);
    }
    for (const RawHeader& h : raw.headers) {
        if (Named(h.name, "Via", "v")) {
            if (!ViaOk(h.value)) return fail("Bad Via");
        } else if (Named(h.name, "From", "f")) {
            if (!AddressOk(h.value)) return fail("Bad From");
        } else if (Named(h.name, "To", "t")) {
            if (!AddressOk(h.value)) return fail("Bad To");
        } else if (Named(h.name, "Contact", "m")) {
            if (!ContactOk(h.value)) return fail("Bad Contact");
        } else if (Named(h.name, "Date")) {
            // rfc1123-date ends in "GMT" (RFC 3261 20.17).
            if (!h.value.ends_with("GMT")) return fail("Bad Date");
        }
    }
    if (m.IsPresent(SipBit::kContentLength)) {
        SContentLength length = m.contentLength;
        // More announced than came: the message was cut (RFC 3261 18.3).
        if (length.Decode() == 0 && length.length > 0 &&
            static_cast<std::size_t>(length.length) > raw.body.size())
            return fail("Bad Content-Length");
    }
    return p;
}

template <typename Header>
bool Parses(const Header& header) {
    Header copy = header;
    return copy.Decode() == 0;
}

// The method token of a request line: the text before the first blank.
std::string_view MethodToken(std::string_view startLine) {
    return startLine.substr(0, startLine.find(' '));
}

// The method token of a CSeq line: the text after the number.
std::string_view CSeqMethodToken(const SCSeq& cseq) {
    std::string_view value = siptext::Trim(SipHeader::ValueOf(cseq.text));
    const std::size_t blank = value.find_first_of(" \t");
    if (blank == std::string_view::npos) return {};
    return siptext::Trim(value.substr(blank));
}

}  // namespace

SRequestProblem CheckRequest(const CSipMessage& m, std::string_view text) {
    SRequestProblem p;
    const auto fail = [&p](const char* reason) {
        p.ok = false;
        p.reason = reason;
        return p;
    };
    p.answerable = !m.via.text.empty() && !m.callId.text.empty() && !m.from.text.empty() &&
                   !m.to.text.empty() && !m.cseq.text.empty();
    if (m.via.text.empty()) return fail("Missing Via");
    if (m.callId.text.empty() || siptext::Trim(SipHeader::ValueOf(m.callId.text)).empty())
        return fail("Missing Call-ID");
    if (m.from.text.empty()) return fail("Missing From");
    if (m.to.text.empty()) return fail("Missing To");
    if (m.cseq.text.empty()) return fail("Missing CSeq");
    if (!Parses(m.via)) return fail("Bad Via");
    // With the text at hand its grammar decides (below): the records take only a "sip:" URI of
    // at most 63 characters, which says nothing of whether the request is well-formed.
    if (text.empty() && !Parses(m.from)) return fail("Bad From");
    if (text.empty() && !Parses(m.to)) return fail("Bad To");
    SCSeq cseq = m.cseq;
    if (cseq.Decode() != 0 || cseq.number < 0) return fail("Bad CSeq");
    // The CSeq names the request's own method (RFC 3261 8.1.1.5); methods are case-sensitive.
    if (CSeqMethodToken(cseq) != MethodToken(m.startLine.text)) return fail("CSeq method does not match");
    if (m.IsPresent(SipBit::kMaxForwards) && !Parses(m.maxForwards)) return fail("Bad Max-Forwards");
    if (m.IsPresent(SipBit::kContentLength) && !Parses(m.contentLength)) return fail("Bad Content-Length");
    if (!text.empty()) {
        SRequestProblem grammar = CheckText(m, text);
        if (!grammar.ok) {
            grammar.answerable = p.answerable;
            return grammar;
        }
    }
    return p;
}

// ---- what this agent can serve -----------------------------------------------------------------

namespace {

// The media type of a Content-Type or Accept value, without parameters, lower case.
std::string MediaType(std::string_view value) {
    value = siptext::Trim(value.substr(0, value.find(';')));
    std::string out(value);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

bool AcceptsSdp(std::string_view accept) {
    std::vector<std::string_view> parts;
    SplitOutside(accept, ',', parts);
    for (std::string_view part : parts) {
        const std::string type = MediaType(part);
        if (type == "application/sdp" || type == "application/*" || type == "*/*") return true;
    }
    return false;
}

// The extensions a Require names that we do not have, comma-separated.
std::string UnsupportedOf(std::string_view require) {
    std::vector<std::string_view> parts;
    SplitOutside(require, ',', parts);
    std::string out;
    for (std::string_view option : parts) {
        if (option.empty() || siptext::EqualsNoCase(option, "100rel")) continue;
        if (!out.empty()) out += ", ";
        out += option;
    }
    return out;
}

}  // namespace

SRequestProblem CheckServable(const CSipMessage& m, std::string_view text) {
    SRequestProblem p;
    const std::int32_t kind = m.startLine.kind;
    if (kind == e_req_ack || kind == e_req_cancel) return p;
    const auto fail = [&p](int status, const char* reason, std::string extra = {}) {
        p.ok = false;
        p.status = status;
        p.reason = reason;
        p.extraLines = std::move(extra);
        return p;
    };
    const RawMessage raw = SplitRaw(text);
    // The Request-URI's scheme (RFC 3261 8.2.2.1).
    const std::string_view line = raw.startLine;
    const std::size_t first = line.find(' ');
    const std::string_view uri =
        first == std::string_view::npos ? std::string_view() : line.substr(first + 1);
    const std::string_view scheme = uri.substr(0, uri.find(':'));
    if (!siptext::EqualsNoCase(scheme, "sip") && !siptext::EqualsNoCase(scheme, "sips"))
        return fail(416, "Unsupported URI Scheme");
    std::string unsupported;
    std::string_view contentType;
    std::string_view accept;
    bool hasAccept = false;
    for (const RawHeader& h : raw.headers) {
        if (Named(h.name, "Require")) {
            const std::string options = UnsupportedOf(h.value);
            if (!options.empty()) unsupported += (unsupported.empty() ? "" : ", ") + options;
        } else if (Named(h.name, "Content-Type", "c")) {
            contentType = h.value;
        } else if (Named(h.name, "Accept")) {
            accept = h.value;
            hasAccept = true;
        }
    }
    // RFC 3261 8.2.2.3.
    if (!unsupported.empty()) return fail(420, "Bad Extension", "Unsupported: " + unsupported + "\r\n");
    if (kind != e_req_invite && kind != e_req_update) return p;
    // RFC 3261 8.2.3: our answer carries SDP and we read SDP only.
    const bool hasBody = raw.hasBody && !siptext::Trim(raw.body).empty();
    if (hasBody && MediaType(contentType) != "application/sdp")
        return fail(415, "Unsupported Media Type", "Accept: application/sdp\r\n");
    if (hasAccept && !AcceptsSdp(accept)) return fail(406, "Not Acceptable", "Accept: application/sdp\r\n");
    return p;
}

std::size_t FramedLength(std::string_view text) {
    const RawMessage raw = SplitRaw(text);
    if (!raw.hasBody) return text.size();
    long long announced = -1;
    for (const RawHeader& h : raw.headers) {
        if (!Named(h.name, "Content-Length", "l")) continue;
        if (announced >= 0) return text.size();  // two of them: the checks refuse the message
        const std::string_view value = siptext::Trim(h.value);
        if (value.empty() || value.size() > 9) return text.size();
        long long n = 0;
        for (char c : value) {
            if (!siptext::IsDigit(c)) return text.size();
            n = n * 10 + (c - '0');
        }
        announced = n;
    }
    if (announced < 0 || static_cast<std::size_t>(announced) >= raw.body.size()) return text.size();
    const std::size_t bodyStart = text.size() - raw.body.size();
    return bodyStart + static_cast<std::size_t>(announced);
}

std::string BareAnswer(std::string_view text, int status, std::string_view reason) {
    const RawMessage raw = SplitRaw(text);
    if (raw.startLine.empty() || siptext::StartsWithNoCase(raw.startLine, "SIP/")) return {};
    if (siptext::StartsWithNoCase(raw.startLine, "ACK ")) return {};
    std::string out = "SIP/2.0 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    static constexpr struct {
        const char* full;
        const char* compact;
    } kCopied[] = {{"Via", "v"}, {"From", "f"}, {"To", "t"}, {"Call-ID", "i"}, {"CSeq", ""}};
    bool via = false;
    for (const auto& copied : kCopied) {
        for (const RawHeader& h : raw.headers) {
            if (!Named(h.name, copied.full, copied.compact)) continue;
            out.append(copied.full).append(": ").append(h.value).append("\r\n");
            via = via || copied.full[0] == 'V';
        }
    }
    if (!via) return {};
    out += "Content-Length: 0\r\n\r\n";
    return out;
}
