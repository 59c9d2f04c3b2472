/*
 * Decodes the value of each SIP header record into its fields, and rebuilds the whole header line
 * from those fields. Each Decode reads Value() of the stored line and returns 0 or -1. Each
 * BuildText clears `text` and writes the line from scratch, most of them through StartLine, which
 * picks the long or compact name. Helpers in the anonymous namespaces are shared across records:
 * ParseAddressUri serves From, To, Contact and P-Asserted-Identity, and the two parameter readers
 * serve the digest challenge. PrepareKeptText lets From and To reuse the stored line's value under
 * a chosen name.
 */
#include "sip/SipHeaders.h"

#include <algorithm>
#include <cstdint>

#include "sip/ReasonPhrase.h"
#include "sip/SipText.h"

using siptext::AppendDecimal;
using siptext::FindFirstOf;
using siptext::NumberResult;
using siptext::ParseDecimal;

namespace {

constexpr std::string_view kCrLf = "\r\n";

// Writes the name and ": " (the compact name instead when asked and the header has one).
void StartLine(std::string& text, const char* name, const char* compactName, bool compact) {
    // Clearing first means every BuildText starts from an empty line; a null `compactName` falls
    // back to the long name even when compact output is asked for.
    text.clear();
    text += (compact && compactName != nullptr) ? compactName : name;
    text += ": ";
}

// The URI part of a From, To, Contact or P-Asserted-Identity value: from "sip:" (any case) up to
// ";", ">", a blank or the end, at most 63 characters, parsed into `uri`.
int ParseAddressUri(std::string_view value, SipUri& uri) {
    // Example: `"Bob" <sip:bob@h;x=1>` gives start at "sip:" and the first ";" ends the text, so
    // "sip:bob@h" (with its scheme) is parsed; a 64-character URI returns -1 before `uri` is
    // touched.
    const std::size_t start = siptext::FindNoCase(value, "sip:");
    if (start == std::string_view::npos) return -1;
    std::string_view uriText = value.substr(start);
    const std::size_t end = FindFirstOf(uriText, "; \t>");
    if (end != std::string_view::npos) uriText = uriText.substr(0, end);
    if (uriText.size() > 63) return -1;
    return uri.Parse(uriText);
}

// Reads a parameter value at `pos`: the text between double quotes, or without quotes up to the
// next ","; returns the position after the value.
std::size_t ReadParameter(std::string_view text, std::size_t pos, std::string& out) {
    while (pos < text.size() && siptext::IsBlank(text[pos])) ++pos;
    // An unterminated quote takes everything to the end; otherwise the returned position is the
    // character after the closing quote, so a "," inside quotes stays in the value, as in
    // realm="a,b".
    if (pos < text.size() && text[pos] == '"') {
        const std::size_t close = text.find('"', pos + 1);
        if (close == std::string_view::npos) {
            out.assign(text.substr(pos + 1));
            return text.size();
        }
        out.assign(text.substr(pos + 1, close - pos - 1));
        return close + 1;
    }
    // Unquoted values keep no trailing blanks; leading blanks were skipped above.
    std::size_t end = text.find(',', pos);
    if (end == std::string_view::npos) end = text.size();
    out.assign(siptext::TrimRight(text.substr(pos, end - pos)));
    return end;
}

// Reads a parameter value up to the next "," with its double quotes removed.
std::size_t ReadUnquotedToComma(std::string_view text, std::size_t pos, std::string& out) {
    std::size_t end = text.find(',', pos);
    if (end == std::string_view::npos) end = text.size();
    out.clear();
    // Every double quote is dropped, not only those at the ends, after trimming both sides.
    for (char c : siptext::Trim(text.substr(pos, end - pos))) {
        if (c != '"') out += c;
    }
    return end;
}

// The value is appended as given between the quotes.
void AppendQuotedParameter(std::string& text, const char* name, std::string_view value) {
    text += name;
    text += "=\"";
    text += value;
    text += '"';
}

}  // namespace

// ---- SStartLine ---------------------------------------------------------------------------

namespace {

// Splits off the next blank-separated token; `rest` moves past it.
std::string_view NextToken(std::string_view& rest) {
    rest = siptext::TrimLeft(rest);
    // The min turns a missing blank into the whole rest; an empty rest yields an empty token.
    // Example: "INVITE sip:a SIP/2.0" gives "INVITE" and leaves " sip:a SIP/2.0".
    const std::size_t end = std::min(rest.size(), FindFirstOf(rest, " \t"));
    const std::string_view token = rest.substr(0, end);
    rest = rest.substr(end);
    return token;
}

bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || siptext::IsDigit(c)) return true;
    return std::string_view("-.!%*_+`'~").find(c) != std::string_view::npos;
}

}  // namespace

// Every field is reset before parsing, so each -1 path leaves the record in its cleared state.
int SStartLine::Decode() {
    kind = e_unknown;
    status = 0;
    uri.Clear();
    reason.clear();
    version.clear();
    std::string_view rest(text);
    // A line of only blanks fails here.
    if (siptext::Trim(rest).empty()) return -1;
    if (siptext::StartsWithNoCase(siptext::TrimLeft(rest), "SIP/")) {
        const std::string_view versionText = NextToken(rest);
        const std::string_view statusText = NextToken(rest);
        std::int64_t code = 0;
        std::size_t used = 0;
        // `used` must cover the whole token, so "200OK" fails; with the 699 limit and the check
        // below, the code lies in 100..699. Example: "SIP/2.0 183 Session Progress" gives status
        // 183 and reason "Session".
        if (ParseDecimal(statusText, 699, 3, &code, &used) != NumberResult::kOk ||
            used != statusText.size() || code < 100) {
            return -1;
        }
        version.assign(versionText);
        status = static_cast<std::int32_t>(code);
        kind = StatusKind(status);
        reason.assign(NextToken(rest));
        return 0;
    }
    const std::string_view method = NextToken(rest);
    // An empty method passes this loop and is rejected by the emptiness test that follows.
    for (char c : method) {
        if (!IsTokenChar(c)) return -1;
    }
    const std::string_view uriText = NextToken(rest);
    if (method.empty() || uriText.empty()) return -1;
    kind = MethodKind(method);
    // A URI that does not parse is kept as its raw text so BuildText can still write it.
    if (uri.Parse(uriText) != 0) uri.SetVerbatim(uriText);
    version.assign(NextToken(rest));
    return 0;
}

void SStartLine::BuildText(bool) {
    text.clear();
    const std::string_view ver = version.empty() ? std::string_view("SIP/2.0") : std::string_view(version);
    // A record with a non-zero status, or a response kind, is written as a status line.
    if (IsResponse()) {
        text += ver;
        text += ' ';
        AppendDecimal(text, status);
        text += ' ';
        text += reason.empty() ? std::string_view(ReasonPhrase(status)) : std::string_view(reason);
    } else {
        text += MethodName(kind);
        text += ' ';
        uri.AppendText(text);
        text += ' ';
        text += ver;
    }
}

// ---- SVia ---------------------------------------------------------------------------------

int SVia::Decode() {
    // An empty value fails before any field is reset.
    const std::string_view value = Value();
    if (value.empty()) return -1;
    // Only the first line is parsed; a CR, and an LF right after it, are dropped, and the
    // remaining lines are kept whole in `moreLines`.
    const std::size_t cr = siptext::FindChar(value, '\r');
    const std::string_view first = value.substr(0, cr);
    firstLine.assign(first);
    moreLines.clear();
    if (cr != std::string_view::npos) {
        std::size_t next = cr + 1;
        if (next < value.size() && value[next] == '\n') ++next;
        moreLines.assign(value.substr(next));
    }
    // 5060 stands unless a port is given, so a decoded Via always writes a port.
    port = 5060;
    host.clear();
    branch.clear();
    // Example: "SIP/2.0/UDP h:5070;branch=z9" has slashes at 3 and 7 and the blank at 11, giving
    // protocol "SIP/2.0", transport "UDP", host "h", port 5070 and branch "z9".
    const std::size_t slash1 = siptext::FindChar(first, '/');
    const std::size_t slash2 =
        slash1 == std::string_view::npos ? slash1 : siptext::FindChar(first, '/', slash1 + 1);
    if (slash2 == std::string_view::npos) return -1;
    const std::size_t blank = FindFirstOf(first, " \t", slash2 + 1);
    if (blank == std::string_view::npos) return -1;
    protocol.assign(siptext::Trim(first.substr(0, slash2)));
    transport.assign(siptext::Trim(first.substr(slash2 + 1, blank - slash2 - 1)));
    const std::string_view sentBy = siptext::TrimLeft(first.substr(blank));
    const std::size_t hostEnd = FindFirstOf(sentBy, " \t:;");
    host.assign(sentBy.substr(0, hostEnd));
    if (hostEnd != std::string_view::npos && sentBy[hostEnd] == ':') {
        std::string_view portText = sentBy.substr(hostEnd + 1);
        portText = portText.substr(0, FindFirstOf(portText, " \t;"));
        std::int64_t value64 = 0;
        const NumberResult result = ParseDecimal(portText, 65535, 16, &value64);
        // Overflow and over-long text fail the decode; any other result that is not kOk leaves the
        // port at 5060.
        if (result == NumberResult::kOverflow || result == NumberResult::kTooLong) return -1;
        if (result == NumberResult::kOk) port = static_cast<std::uint16_t>(value64);
    }
    // The 8 skipped characters are ";branch="; the branch ends at ";", ",", a blank or a tab.
    const std::size_t branchAt = siptext::FindNoCase(sentBy, ";branch=");
    if (branchAt != std::string_view::npos) {
        std::string_view b = sentBy.substr(branchAt + 8);
        branch.assign(b.substr(0, FindFirstOf(b, ";, \t")));
    }
    return 0;
}

void SVia::BuildText(bool compact) {
    StartLine(text, "Via", "v", compact);
    text += protocol.empty() ? std::string_view("SIP/2.0") : std::string_view(protocol);
    text += '/';
    text += transport;
    text += ' ';
    text += host;
    // Port 0 omits ":port".
    if (port != 0) {
        text += ':';
        AppendDecimal(text, port);
    }
    if (!branch.empty()) {
        text += ";branch=";
        text += branch;
    }
    // Trailing CR LF pairs are stripped so the joined lines do not end in an empty line; ";rport"
    // is appended after everything, so with further lines it follows the last of them.
    if (moreLines.size() > 1) {
        std::string_view more(moreLines);
        while (more.size() >= 2 && more.substr(more.size() - 2) == kCrLf) more.remove_suffix(2);
        if (!more.empty()) {
            text += kCrLf;
            text += more;
        }
    }
    text += ";rport";
}

// ---- SCSeq --------------------------------------------------------------------------------

int SCSeq::Decode() {
    const std::string_view value = Value();
    // Example: "101 INVITE" gives number 101 and MethodKind("INVITE"); "101INVITE" has no blank
    // and fails.
    const std::size_t blank = FindFirstOf(value, " \t");
    if (blank == std::string_view::npos) return -1;
    const std::string_view numberText = value.substr(0, blank);
    std::int64_t n = 0;
    std::size_t used = 0;
    if (ParseDecimal(numberText, INT32_MAX, 16, &n, &used) != NumberResult::kOk ||
        used != numberText.size()) {
        return -1;
    }
    number = static_cast<std::int32_t>(n);
    method = MethodKind(siptext::Trim(value.substr(blank)));
    return 0;
}

void SCSeq::BuildText(bool) {
    text.clear();
    // Always the long name: CSeq has no compact form here.
    text += "CSeq: ";
    AppendDecimal(text, number);
    text += ' ';
    text += MethodName(method);
}

// ---- SCallid ------------------------------------------------------------------------------

int SCallid::Decode() {
    const std::string_view v = Value();
    // The value is stored verbatim; only emptiness is rejected.
    if (v.empty()) return -1;
    value.assign(v);
    return 0;
}

void SCallid::BuildText(bool compact) {
    StartLine(text, "Call-ID", "i", compact);
    text += value;
}

// ---- SFromTo ------------------------------------------------------------------------------

int SFromTo::Decode() {
    const std::string_view value = Value();
    // `display` is neither cleared nor read here.
    uri.Clear();
    tag.clear();
    if (ParseAddressUri(value, uri) != 0) return -1;
    // The search is case-sensitive and spans the whole value, so "TAG=" is not found, and for
    // "<sip:a@b>;tag=x;y=1" the tag is "x;y=1".
    const std::size_t at = value.find("tag=");
    if (at != std::string_view::npos) tag.assign(value.substr(at + 4));
    return 0;
}

void SFromTo::BuildText(bool compact) {
    StartLine(text, isFrom ? "From" : "To", isFrom ? "f" : "t", compact);
    // With a display name the URI goes in angle brackets; without one the bare URI is written.
    if (!display.empty()) {
        text += '"';
        text += display;
        text += "\"<";
        uri.AppendText(text);
        text += '>';
    } else {
        uri.AppendText(text);
    }
    if (!tag.empty()) {
        text += ";tag=";
        text += tag;
    }
}

void SFromTo::PrepareKeptText(bool compact) {
    const char* prefix = compact ? (isFrom ? "f: " : "t: ") : (isFrom ? "From: " : "To: ");
    if (text.empty()) return;  // nothing kept: the write fails
    const std::string_view value = Value();
    if (value.empty()) {
        text = prefix;
        return;
    }
    // The pointer difference requires Value() to view into `text`. Example: a value "<sip:a>" at
    // offset 3 of "f: <sip:a>" with compact false gives "From: <sip:a>".
    const std::size_t offset = static_cast<std::size_t>(value.data() - text.data());
    // The tail is cut first, while `offset` still refers to the original text; replacing the head
    // first would shift the value.
    text.erase(offset + value.size());
    text.replace(0, offset, prefix);
}

// ---- SContact -----------------------------------------------------------------------------

int SContact::Decode() {
    uri.Clear();
    // Same address rules as From, without a tag; `display` is left as it was.
    return ParseAddressUri(Value(), uri);
}

void SContact::BuildText(bool compact) {
    StartLine(text, "Contact", "m", compact);
    // The display name is written without quotes, unlike From, To and P-Asserted-Identity.
    if (!display.empty()) {
        text += display;
        text += '<';
        uri.AppendText(text);
        text += '>';
    } else {
        uri.AppendText(text);
    }
}

// ---- numbers ------------------------------------------------------------------------------

namespace {

int DecodeInt(std::string_view value, std::int32_t& out) {
    std::int64_t n = 0;
    // No used-character count is requested here, unlike CSeq, so this call does not itself check
    // that the digits fill the whole value; on failure `out` is left unchanged.
    if (ParseDecimal(value, INT32_MAX, 0, &n) != NumberResult::kOk) return -1;
    out = static_cast<std::int32_t>(n);
    return 0;
}

}  // namespace

int SIntHeader::Decode() {
    return DecodeInt(Value(), value);
}

void SIntHeader::BuildText(bool) {
    // These headers have no compact name.
    StartLine(text, name_, nullptr, false);
    AppendDecimal(text, value);
}

int SContentLength::Decode() {
    return DecodeInt(Value(), length);
}

void SContentLength::BuildText(bool compact) {
    StartLine(text, "Content-Length", "l", compact);
    AppendDecimal(text, length);
}

// ---- SContentType -------------------------------------------------------------------------

int SContentType::Decode() {
    struct Known {
        std::string_view type;
        BodyKind kind;
    };
    static constexpr Known kKnown[] = {
        {"application/sdp", e_body_sdp},
        {"application/dtmf-relay", e_body_sdp},
        {"application/text", e_body_text},
        {"application/floor-control+xml", e_body_floor},
        {"application/xpidf+xml", e_body_xpidf},
        {"application/BuddyControl+xml", e_body_buddy},
        {"text/plain", e_body_plain},
    };
    const std::string_view v = Value();
    value.assign(v);
    bodyKind = e_body_none;
    // The value is stored before the emptiness test, so an empty value leaves `value` empty.
    if (v.empty()) return -1;
    // The first match wins. "text" matches "text/plain", and "application/" matches the first
    // entry. "application/sdp;x=1" is longer than every entry and stays e_body_none.
    for (const Known& known : kKnown) {
        // Over the value's own length: the value must be the known type or a prefix of it.
        if (v.size() <= known.type.size() && siptext::StartsWithNoCase(known.type, v)) {
            bodyKind = known.kind;
            break;
        }
    }
    return 0;
}

void SContentType::BuildText(bool compact) {
    StartLine(text, "Content-Type", "c", compact);
    text += value;
}

// ---- STextHeader --------------------------------------------------------------------------

int STextHeader::Decode() {
    const std::string_view v = Value();
    // The test is on the whole line `text`, not on the value, so a line with an empty value still
    // returns 0 with an empty `value`.
    if (text.empty()) return -1;
    value.assign(v);
    return 0;
}

void STextHeader::BuildText(bool compact) {
    StartLine(text, name_, compactName_, compact);
    text += value;
}

// ---- SAuthorization -----------------------------------------------------------------------

int SAuthorization::Decode() {
    // Fields with no matching piece keep their earlier values, as Decode clears none of them.
    const std::string_view value = Value();
    const std::size_t blank = FindFirstOf(value, " \t");
    if (blank == std::string_view::npos) return -1;
    std::string_view rest = value.substr(blank + 1);
    while (!rest.empty()) {
        const std::size_t comma = siptext::FindChar(rest, ',');
        const std::string_view piece = siptext::TrimLeft(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const std::size_t q1 = siptext::FindChar(piece, '"');
        const std::size_t q2 = q1 == std::string_view::npos ? q1 : siptext::FindChar(piece, '"', q1 + 1);
        // A piece reaching the switch holds two quotes, so piece[0] exists. Example: `Digest
        // username="bob", nonce="n"` sets username "bob" and nonce "n".
        if (q2 == std::string_view::npos) continue;
        const std::string_view quoted = piece.substr(q1 + 1, q2 - q1 - 1);
        // The first letter picks the one or two names the piece can start with.
        switch (siptext::ToLower(piece[0])) {
            case 'u':
                if (siptext::StartsWithNoCase(piece, "username=")) {
                    username.assign(quoted);
                } else if (siptext::StartsWithNoCase(piece, "uri=")) {
                    // The URI is kept as text, not parsed.
                    uri.SetVerbatim(quoted);
                }
                break;
            case 'r':
                if (siptext::StartsWithNoCase(piece, "realm=")) {
                    realm.assign(quoted);
                } else if (siptext::StartsWithNoCase(piece, "response=")) {
                    response.assign(quoted);
                }
                break;
            case 'n':
                if (siptext::StartsWithNoCase(piece, "nonce=")) nonce.assign(quoted);
                break;
            default:
                break;
        }
    }
    return 0;
}

void SAuthorization::BuildText(bool) {
    StartLine(text, name_, nullptr, false);
    // All five parameters are written even when empty, and `compact` is ignored.
    text += "Digest ";
    AppendQuotedParameter(text, "username", username);
    text += ',';
    AppendQuotedParameter(text, "realm", realm);
    text += ',';
    AppendQuotedParameter(text, "nonce", nonce);
    text += ",uri=\"";
    uri.AppendText(text);
    text += "\",";
    AppendQuotedParameter(text, "response", response);
}

// ---- SWWWAuthen ---------------------------------------------------------------------------

int SWWWAuthen::Decode() {
    const std::string_view value = Value();
    const std::size_t blank = FindFirstOf(value, " \t");
    if (blank == std::string_view::npos) return -1;
    std::size_t pos = blank + 1;
    std::string scratch;
    // Unmatched positions advance by one character, so a parameter name is found wherever it
    // starts, even inside a longer word. Example: `Digest realm="r",nonce="n",stale=TRUE` sets
    // realm "r", nonce "n" and stale true.
    while (pos < value.size()) {
        const std::string_view rest = value.substr(pos);
        if (siptext::StartsWithNoCase(rest, "realm=")) {
            pos = ReadParameter(value, pos + 6, realm);
        } else if (siptext::StartsWithNoCase(rest, "nonce=")) {
            pos = ReadParameter(value, pos + 6, nonce);
        } else if (siptext::StartsWithNoCase(rest, "opaque=")) {
            pos = ReadParameter(value, pos + 7, opaque);
        } else if (siptext::StartsWithNoCase(rest, "qop=")) {
            pos = ReadParameter(value, pos + 4, qop);
        } else if (siptext::StartsWithNoCase(rest, "randmac=")) {
            pos = ReadParameter(value, pos + 8, randmac);
        } else if (siptext::StartsWithNoCase(rest, "stale=")) {
            pos = ReadUnquotedToComma(value, pos + 6, scratch);
            // Values other than TRUE or FALSE, in any case, leave `stale` as it was.
            if (siptext::EqualsNoCase(scratch, "TRUE")) stale = true;
            if (siptext::EqualsNoCase(scratch, "FALSE")) stale = false;
        } else if (siptext::StartsWithNoCase(rest, "algorithm=")) {
            pos = ReadUnquotedToComma(value, pos + 10, algorithm);
        } else {
            ++pos;
        }
    }
    return 0;
}

void SWWWAuthen::BuildText(bool) {
    StartLine(text, name_, nullptr, false);
    text += "Digest ";
    AppendQuotedParameter(text, "realm", realm);
    text += ',';
    AppendQuotedParameter(text, "nonce", nonce);
    if (!opaque.empty()) {
        text += ',';
        AppendQuotedParameter(text, "opaque", opaque);
    }
    // `stale` is written only when true, unquoted, as is `algorithm`.
    if (stale) text += ",stale=TRUE";
    if (!algorithm.empty()) {
        text += ",algorithm=";
        text += algorithm;
    }
    if (!qop.empty()) {
        text += ',';
        AppendQuotedParameter(text, "qop", qop);
    }
    if (!randmac.empty()) {
        text += ',';
        AppendQuotedParameter(text, "randmac", randmac);
    }
}

// ---- SRecordRoute -------------------------------------------------------------------------

int SRecordRoute::Decode() {
    const std::string_view v = Value();
    // `value` is stored even when the decode then fails.
    value.assign(v);
    host.clear();
    port = 0;
    lr = 0;
    const std::size_t lt = v.find('<');
    if (lt == std::string_view::npos) return -1;
    // The five characters after "<" are skipped without checking them; the min keeps the substr in
    // range for a short value.
    const std::string_view rest = v.substr(std::min(v.size(), lt + 5));
    const std::size_t hostEnd = FindFirstOf(rest, ": \t;>");
    std::size_t after = hostEnd;
    // Example: "<sip:px:5070;lr>" gives rest "px:5070;lr>", host "px", port 5070, after = 2+1+4 =
    // 7 (the ";"), and lr 1.
    if (hostEnd != std::string_view::npos && rest[hostEnd] == ':') {
        std::string_view portText = rest.substr(hostEnd + 1);
        const std::size_t portEnd = FindFirstOf(portText, " \t;>");
        portText = portText.substr(0, portEnd);
        std::int64_t n = 0;
        const NumberResult result = ParseDecimal(portText, 65535, 8, &n);
        if (result == NumberResult::kOverflow || result == NumberResult::kTooLong) return -1;
        if (result == NumberResult::kOk) port = static_cast<std::int32_t>(n);
        // With no terminator after the port, `after` becomes the end, so no ";lr" is found.
        after = portEnd == std::string_view::npos ? rest.size() : hostEnd + 1 + portEnd;
    }
    host.assign(rest.substr(0, hostEnd));
    // A host running to the end leaves `after` at npos and `lr` at 0.
    if (after != std::string_view::npos) {
        const std::size_t semi = rest.find(';', after);
        // Only two characters are compared, so ";lrx" also sets `lr`.
        if (semi != std::string_view::npos && rest.substr(semi + 1, 2) == "lr") lr = 1;
    }
    return 0;
}

void SRecordRoute::BuildText(bool) {
    StartLine(text, "Record-Route", nullptr, false);
    // Decode does not fill `first` or `more`.
    if (!host.empty()) {
        text += "<sip:";
        text += host;
        if (port != 0) {
            text += ':';
            AppendDecimal(text, port);
        }
        text += '>';
    } else if (!first.empty()) {
        text += first;
    } else {
        text += value;
    }
    // Further lines follow a written host or `first`; when only `value` is written they are
    // dropped.
    if (!more.empty() && (host.empty() ? !first.empty() : true)) {
        // The further lines follow on lines of their own.
        if (std::string_view(more).substr(0, 2) != kCrLf) text += kCrLf;
        text += more;
    }
}

// ---- SPAssertedId -------------------------------------------------------------------------

int SPAssertedId::Decode() {
    uri.Clear();
    return ParseAddressUri(Value(), uri);
}

void SPAssertedId::BuildText(bool) {
    StartLine(text, "P-Asserted-Identity", nullptr, false);
    // The display name is quoted, and the URI is always bracketed.
    if (!display.empty()) {
        text += '"';
        text += display;
        text += '"';
    }
    text += '<';
    uri.AppendText(text);
    text += '>';
}

// ---- SFailReason --------------------------------------------------------------------------

int SFailReason::Decode() {
    const std::string_view v = Value();
    // All four separators are found before any field is assigned, so -1 leaves the fields
    // unchanged. The parameter names are not checked.
    const std::size_t semi1 = v.find(';');
    if (semi1 == std::string_view::npos) return -1;
    const std::size_t eq1 = v.find('=', semi1);
    if (eq1 == std::string_view::npos) return -1;
    const std::size_t semi2 = v.find(';', eq1);
    if (semi2 == std::string_view::npos) return -1;
    const std::size_t eq2 = v.find('=', semi2);
    if (eq2 == std::string_view::npos) return -1;
    protocol.assign(v.substr(0, semi1));
    // Example: `SIP;cause=486;text="Busy"` gives protocol "SIP", cause "486" (between 9 and 13),
    // and reasonText `"Busy"` with its quotes.
    cause.assign(v.substr(eq1 + 1, semi2 - eq1 - 1));
    reasonText.assign(v.substr(eq2 + 1));
    return 0;
}

void SFailReason::BuildText(bool) {
    StartLine(text, "Reason", nullptr, false);
    text += protocol;
    // The names "cause" and "text" are fixed, so a decoded line with other names is written with
    // these.
    text += ";cause=";
    text += cause;
    text += ";text=";
    text += reasonText;
}
