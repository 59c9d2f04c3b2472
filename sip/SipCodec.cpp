/*
 * Converts CSipMessage records to wire text and back. Encoding writes into the caller's buffer
 * through a Writer that keeps one byte for the closing NUL: six fixed headers, each listed
 * optional header marked present, a Content-Length from the rendered body, Content-Type, a blank
 * line and the body. Decoding splits the text at CR, joins folded lines, decodes the start line
 * and matches each header against two tables whose indexes are bits of presentMask and
 * presentMaskExt and also pick the storing field. Text after the first empty line is decoded as a
 * body chosen by Content-Type.
 */
#include "sip/SipCodec.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/Log.h"
#include "sip/SipMessage.h"
#include "sip/SipText.h"

namespace {

constexpr std::string_view kCrLf = "\r\n";
// Unknown lines logged per message; the rest are counted in one closing line, so a datagram of
// 2,000 junk lines costs a few log lines, not 2,000.
constexpr int kMaxUnknownLogged = 8;

// ---- encoding -----------------------------------------------------------------------------

class Writer {
public:
    // One byte of `capacity` stays free for the terminating NUL.
    Writer(char* buffer, std::size_t capacity) : buffer_(buffer), limit_(capacity - 1) {}

    bool Header(SipHeader& header, bool compact) {
        // header.Encode gets the room left before the NUL byte and returns the bytes written, or a
        // negative value when it cannot write; pos_ moves only on success.
        const int n = header.Encode(buffer_ + pos_, limit_ - pos_, compact);
        if (n < 0) {
            std::string what = "Encode error: ";
            what += header.Name();
            // Text shorter than two characters is reported as empty, and anything else as not
            // fitting.
            what += header.text.size() < 2 ? " is empty" : " does not fit";
            LogError("Encode()", what);
            return false;
        }
        pos_ += static_cast<std::size_t>(n);
        return true;
    }

    bool Bytes(std::string_view bytes) {
        // Comparing the size with the room left, rather than adding it to pos_, cannot overflow;
        // pos_ never passes limit_.
        if (bytes.size() > limit_ - pos_) {
            LogError("Encode()", "Encode error: the message does not fit");
            return false;
        }
        if (!bytes.empty()) std::memcpy(buffer_ + pos_, bytes.data(), bytes.size());
        pos_ += bytes.size();
        return true;
    }

    int Finish() {
        // pos_ is at most capacity - 1, so the NUL always lands inside the buffer; the returned
        // length leaves it out.
        buffer_[pos_] = '\0';
        return static_cast<int>(pos_);
    }

private:
    char* buffer_;
    std::size_t limit_;
    std::size_t pos_ = 0;
};

// The body's bytes, rendered into `scratch` where a renderer is needed. False (logged) when the
// body cannot be rendered or exceeds its buffer.
bool RenderBody(CSipMessage& m, char* scratch, std::size_t scratchSize, std::string_view& body) {
    body = {};
    // Only the first body flag that is set counts, in the order SDP, DTMF, text, then the four XML
    // or plain kinds; with none set the body stays empty.
    if (m.bodySdp) {
        const int n = m.sdp.Encode(scratch, scratchSize);
        if (n < 0 || static_cast<std::size_t>(n) > scratchSize) {
            LogError("Encode()", "Encode error: the SDP body cannot be rendered");
            return false;
        }
        body = std::string_view(scratch, static_cast<std::size_t>(n));
    } else if (m.bodyDtmf) {
        // Bounded by kSmallBodyBufferSize, not scratchSize. Signal 5 with duration 160 gives
        // "Signal=5\r\nDuration=160\r\n", 24 bytes; n at or above the bound means snprintf cut the
        // text short.
        const int n =
            std::snprintf(scratch, CSipMessage::kSmallBodyBufferSize, "Signal=%d\r\nDuration=%d\r\n",
                          static_cast<int>(m.dtmf.signal), static_cast<int>(m.dtmf.duration));
        if (n < 0 || static_cast<std::size_t>(n) >= CSipMessage::kSmallBodyBufferSize) {
            LogError("Encode()", "Encode error: the DTMF body cannot be rendered");
            return false;
        }
        body = std::string_view(scratch, static_cast<std::size_t>(n));
    } else if (m.bodyText) {
        if (m.textBody.text.size() >= CSipMessage::kSmallBodyBufferSize) {
            LogError("Encode()", "Encode error: the text body is too large");
            return false;
        }
        // The view points into the message's own string, so m must outlive every use of body.
        body = m.textBody.text;
    } else if (m.bodyFloor || m.bodyBuddy || m.bodyXpidf || m.bodyPlain) {
        if (m.floorBody.text.size() >= CSipMessage::kXmlBodyBufferSize) {
            LogError("Encode()", "Encode error: the XML body is too large");
            return false;
        }
        body = m.floorBody.text;
    }
    return true;
}

// ---- decoding -----------------------------------------------------------------------------

class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}

    bool AtEnd() const { return pos_ >= text_.size(); }
    // The remaining text starts with CR: an empty line.
    bool AtEmptyLine() const { return !AtEnd() && text_[pos_] == '\r'; }

    // A line ends at the first CR; the next one starts after the CR and the character after it
    // (normally LF). A line feed alone does not end a line.
    std::string_view Next() {
        const std::size_t start = pos_;
        const void* cr = std::memchr(text_.data() + start, '\r', text_.size() - start);
        if (cr == nullptr) {
            pos_ = text_.size();
            return text_.substr(start);
        }
        const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(cr) - text_.data());
        pos_ = end + 1;
        // The character after the CR is skipped whatever it is: "A\r\nB" gives "A" and leaves "B";
        // a CR at the very end stops at the end.
        if (pos_ < text_.size()) ++pos_;
        return text_.substr(start, end - start);
    }

    std::string_view Rest() const { return AtEnd() ? std::string_view() : text_.substr(pos_); }

    // The next line begins with a blank or tab: it continues the line before it (RFC 3261
    // section 7.3.1 folding).
    bool AtContinuation() const { return !AtEnd() && siptext::IsBlank(text_[pos_]); }

    // The next header line with its continuation lines joined to it (the CR LF between them
    // removed, the blanks kept). Only a folded line is copied, into `joined`.
    std::string_view NextHeader(std::string& joined) {
        const std::string_view line = Next();
        // An unfolded line is returned as a view into the text; a folded one is built in joined,
        // so its view is valid only until the next call with the same string. "Via: a" followed by
        // " b" yields "Via: a b".
        if (!AtContinuation()) return line;
        joined.assign(line);
        while (AtContinuation()) joined += Next();
        return joined;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

void StoreFolded(std::string& text, std::string& more, std::string_view line, bool first) {
    // The first occurrence replaces text; each later one is added to text after a CR LF, and to
    // more with a CR LF after it. Via lines v1, v2, v3 give text "v1\r\nv2\r\nv3" and more
    // "v2\r\nv3\r\n".
    if (first) {
        text.assign(line);
        return;
    }
    more += line;
    more += kCrLf;
    text += kCrLf;
    text += line;
}

// A Contact line: stored without ";"; with ";expires" the Expires value is taken from it.
void StoreContact(CSipMessage& m, std::string_view line) {
    // A line with no ';' is stored whole; a line with one leaves contact.text as it was.
    const std::size_t semi = line.find(';');
    if (semi == std::string_view::npos) {
        m.contact.text.assign(line);
        return;
    }
    std::string_view rest = line.substr(semi + 1);
    // Only "expires" right after the first ';' is read, with blanks allowed around '=': ";expires
    // = 3600" gives 3600; any other parameter returns with nothing set.
    if (rest.substr(0, 7) != "expires") return;
    rest = siptext::TrimLeft(rest.substr(7));
    if (rest.empty() || rest[0] != '=') return;
    rest = siptext::TrimLeft(rest.substr(1));
    std::int64_t value = 0;
    const siptext::NumberResult result = siptext::ParseDecimal(rest, INT32_MAX, 0, &value);
    if (result == siptext::NumberResult::kNoDigits) {
        LogError("Decode()", "Contact expires without a number: " + siptext::ForLog(line));
        return;
    }
    // Any result other than kOk or kNoDigits is logged and stored as INT32_MAX.
    if (result != siptext::NumberResult::kOk) {
        LogError("Decode()", "Contact expires out of range: " + siptext::ForLog(line));
        value = INT32_MAX;
    }
    // The Contact parameter marks Expires present and sets its value; contactExpires records that
    // the value came from Contact.
    m.SetPresent(SipBit::kExpires);
    m.expires.value = static_cast<std::int32_t>(value);
    m.contactExpires = true;
}

void StoreTableA(CSipMessage& m, int bit, std::string_view line, bool first) {
    // bit is the MatchTableA index, and the same index is the presence bit set by DecodeText.
    // Indexes 17, 19 and 20 share require, and 21, 22 and 23 share supported, so the last such
    // line read replaces the others' text; indexes not listed only leave their bit.
    switch (bit) {
        case 0:
            m.allow.text.assign(line);
            break;
        case 1:
            m.authorization.text.assign(line);
            break;
        case 2:
            m.callId.text.assign(line);
            break;
        case 4:
            StoreContact(m, line);
            break;
        case 5:
            m.contentLength.text.assign(line);
            break;
        case 6:
            m.contentType.text.assign(line);
            break;
        case 7:
            m.cseq.text.assign(line);
            break;
        case 9:
            m.expires.text.assign(line);
            break;
        case 10:
            m.from.text.assign(line);
            break;
        case 11:
            m.maxForwards.text.assign(line);
            break;
        case 12:
            m.minExpires.text.assign(line);
            break;
        case 15:
            m.proxyAuthenticate.text.assign(line);
            break;
        case 16:
            m.proxyAuthorization.text.assign(line);
            break;
        case 17:  // Proxy-Require
        case 19:  // Reply-to
        case 20:
            m.require.text.assign(line);
            break;
        case 18:
            m.hasRecordRoute = true;
            // first holds the first Record-Route line from its '<' on, or the whole line when it
            // has no '<'.
            if (first) {
                const std::size_t lt = line.find('<');
                m.recordRoute.first.assign(lt == std::string_view::npos ? line : line.substr(lt));
            }
            StoreFolded(m.recordRoute.text, m.recordRoute.more, line, first);
            break;
        case 21:  // Route
        case 22:  // Subject
        case 23:
            m.supported.text.assign(line);
            break;
        case 25:
            m.to.text.assign(line);
            break;
        case 26:
            if (first) m.via.firstLine.assign(line);
            StoreFolded(m.via.text, m.via.moreLines, line, first);
            break;
        case 28:
            m.wwwAuthenticate.text.assign(line);
            break;
        case 29:
            m.userAgent.text.assign(line);
            break;
        case 30:
            m.utInfo.text.assign(line);
            break;
        default:
            break;  // Call-Info, Date, Organization, Priority, Timestamp, Warning: bit only
    }
}

void StoreTableB(CSipMessage& m, int bit, std::string_view line) {
    switch (bit) {
        case 14:
            m.rseq.text.assign(line);
            break;
        case 15:
            m.rack.text.assign(line);
            break;
        case 16:
            m.event.value.assign(SipHeader::ValueOf(line));
            break;
        case 17:
            m.subscriptionState.value.assign(SipHeader::ValueOf(line));
            break;
        case 18:
            m.subscriptionExpires.value.assign(SipHeader::ValueOf(line));
            break;  // X-UTSINGLESI
        case 19:
            m.pAssertedId.text.assign(line);
            break;  // Subscription-Expires
        case 20:
            m.failReason.text.assign(line);
            break;  // X-ISMARTREL
        default:
            break;  // bit only
    }
}

int DecodeBody(CSipMessage& m, std::string_view body) {
    // Content-Type is decoded only now, when a body exists; a failure rejects the whole message.
    if (m.contentType.Decode() != 0) {
        LogError("Decode()", "ContentType.Decode()");
        return -1;
    }
    switch (m.contentType.bodyKind) {
        case e_body_sdp:
            m.bodySdp = true;
            if (m.sdp.Decode(body) != 0) {
                LogError("Decode()", "Sdp.Decode()");
                return -1;
            }
            return 0;
        case e_body_text: {
            // The text starts at index 7 when its second character is '1', else at index 3; a body
            // no longer than that offset leaves the text empty.
            const std::size_t offset = (body.size() > 1 && body[1] == '1') ? 7 : 3;
            m.bodyText = true;
            m.textBody.text.assign(body.size() > offset ? body.substr(offset) : std::string_view());
            return 0;
        }
        case e_body_floor:
            m.bodyFloor = true;
            break;
        case e_body_xpidf:
            m.bodyXpidf = true;
            break;
        case e_body_buddy:
            m.bodyBuddy = true;
            break;
        case e_body_plain:
            m.bodyPlain = true;
            break;
        // An unknown type is logged but is not an error: the body is dropped and no body flag is
        // set.
        default:
            LogError("Decode()", "Unknown content type found!");
            return 0;
    }
    // The four XML and plain kinds share floorBody, and the bytes are kept as they came.
    m.floorBody.text.assign(body);
    return 0;
}

int DecodeText(CSipMessage& m, std::string_view text) {
    LineReader reader(text);
    // The first line is the start line; if it does not decode, no header is read.
    m.startLine.text.assign(reader.Next());
    if (m.startLine.Decode() != 0) {
        LogError("Decode()", "Bad start line: " + siptext::ForLog(m.startLine.text));
        return -1;
    }
    int unknown = 0;
    bool bodyFollows = false;
    std::string joined;
    while (!reader.AtEnd()) {
        // The empty line ends the headers; Next steps over it, and what follows is the body.
        if (reader.AtEmptyLine()) {
            reader.Next();
            bodyFollows = true;
            break;
        }
        const std::string_view line = reader.NextHeader(joined);
        std::size_t nameStart = 0;
        const int a = MatchTableA(line, &nameStart);
        if (a >= 0) {
            const std::uint32_t bit = 1u << a;
            // first is read before the bit is set, so only the first line of a repeated header is
            // flagged first; the index a is used as a shift, so it must stay below 32.
            const bool first = (m.presentMask & bit) == 0;
            m.presentMask |= bit;
            // Stored from its name on: a kept line that is sent back must not start with a blank
            // (it would continue the line before it) or a line feed.
            StoreTableA(m, a, line.substr(nameStart), first);
            continue;
        }
        // Table B lines are stored whole, not from nameStart, and get no first-occurrence
        // handling.
        const int b = MatchTableB(line);
        if (b >= 0) {
            m.presentMaskExt |= 1u << b;
            StoreTableB(m, b, line);
            continue;
        }
        // A line that starts with a blank and matched neither table is added to the
        // WWW-Authenticate text if that has any, else to Proxy-Authenticate; otherwise it counts
        // as unknown.
        if (!line.empty() && siptext::IsBlank(line[0])) {
            if (!m.wwwAuthenticate.text.empty()) {
                m.wwwAuthenticate.text += line;
                continue;
            }
            if (!m.proxyAuthenticate.text.empty()) {
                m.proxyAuthenticate.text += line;
                continue;
            }
        }
        // Every unknown line is counted, but only the first kMaxUnknownLogged are logged: with 20,
        // eight are logged and the closing line reports 12.
        if (++unknown <= kMaxUnknownLogged) LogInfo("Decode() unkown field", siptext::ForLog(line));
    }
    if (unknown > kMaxUnknownLogged) {
        LogInfo("Decode() unkown field",
                std::to_string(unknown - kMaxUnknownLogged) + " more unknown lines skipped");
    }
    // The body is all the text after the empty line, and Content-Length is not compared with it.
    // With no empty line, or nothing after it, every body flag stays false.
    const std::string_view body = bodyFollows ? reader.Rest() : std::string_view();
    if (body.empty()) return 0;
    return DecodeBody(m, body);
}

}  // namespace

int EncodeSipMessage(CSipMessage& m, char* buffer, std::size_t capacity, bool compact) {
    if (buffer == nullptr || capacity == 0) {
        LogError("Encode()", "Encode error: no buffer");
        return -1;
    }
    buffer[0] = '\0';
    Writer w(buffer, capacity);
    // These six are written on every message whatever their presence bits, and any failure returns
    // -1.
    if (!w.Header(m.startLine, compact) || !w.Header(m.from, compact) || !w.Header(m.to, compact) ||
        !w.Header(m.cseq, compact) || !w.Header(m.callId, compact) || !w.Header(m.via, compact)) {
        return -1;
    }
    // ext selects presentMaskExt instead of presentMask; record returns the field to write.
    struct Optional {
        bool ext;
        std::uint32_t bit;
        SipHeader& (*record)(CSipMessage&);
    };
    // Only the headers of this list are ever written, in this order.
    static const Optional kOptional[] = {
        {false, SipBit::kContact, [](CSipMessage& x) -> SipHeader& { return x.contact; }},
        {false, SipBit::kMaxForwards, [](CSipMessage& x) -> SipHeader& { return x.maxForwards; }},
        {false, SipBit::kExpires, [](CSipMessage& x) -> SipHeader& { return x.expires; }},
        {false, SipBit::kAllow, [](CSipMessage& x) -> SipHeader& { return x.allow; }},
        {false, SipBit::kAuthorization, [](CSipMessage& x) -> SipHeader& { return x.authorization; }},
        {false, SipBit::kWWWAuthenticate, [](CSipMessage& x) -> SipHeader& { return x.wwwAuthenticate; }},
        {false, SipBit::kProxyAuthenticate, [](CSipMessage& x) -> SipHeader& { return x.proxyAuthenticate; }},
        {false, SipBit::kProxyAuthorization,
         [](CSipMessage& x) -> SipHeader& { return x.proxyAuthorization; }},
        {false, SipBit::kUserAgent, [](CSipMessage& x) -> SipHeader& { return x.userAgent; }},
        {false, SipBit::kSupported, [](CSipMessage& x) -> SipHeader& { return x.supported; }},
        {false, SipBit::kRequire, [](CSipMessage& x) -> SipHeader& { return x.require; }},
        {false, SipBit::kRecordRoute, [](CSipMessage& x) -> SipHeader& { return x.recordRoute; }},
        {false, SipBit::kRoute, [](CSipMessage& x) -> SipHeader& { return x.route; }},
        {false, SipBit::kUTInfo, [](CSipMessage& x) -> SipHeader& { return x.utInfo; }},
        {true, SipBitExt::kRSeq, [](CSipMessage& x) -> SipHeader& { return x.rseq; }},
        {true, SipBitExt::kRAck, [](CSipMessage& x) -> SipHeader& { return x.rack; }},
        {true, SipBitExt::kEvent, [](CSipMessage& x) -> SipHeader& { return x.event; }},
        {true, SipBitExt::kSubscriptionState,
         [](CSipMessage& x) -> SipHeader& { return x.subscriptionState; }},
        {true, SipBitExt::kUTSingleSI, [](CSipMessage& x) -> SipHeader& { return x.subscriptionExpires; }},
    };
    for (const Optional& o : kOptional) {
        const bool present = o.ext ? m.IsPresentExt(o.bit) : m.IsPresent(o.bit);
        if (present && !w.Header(o.record(m), compact)) return -1;
    }
    // One stack buffer serves both renderers; its size bounds the SDP text, and the DTMF text
    // keeps its smaller limit.
    char scratch[CSipMessage::kSdpBufferSize];
    std::string_view body;
    if (!RenderBody(m, scratch, sizeof scratch, body)) return -1;
    // Always exactly one Content-Length line, with the length of the body written below.
    m.contentLength.keepText = false;
    m.contentLength.length = static_cast<std::int32_t>(body.size());
    if (!w.Header(m.contentLength, compact)) return -1;
    if (m.IsPresent(SipBit::kContentType) && !w.Header(m.contentType, compact)) return -1;
    if (!w.Bytes(kCrLf) || !w.Bytes(body)) return -1;
    return w.Finish();
}

int DecodeSipMessage(CSipMessage& m, std::string_view text) {
    if (text.data() == nullptr) {
        LogError("Decode()", "No text to decode");
        return -1;
    }
    // Only presence bits and body flags are reset; header text left from an earlier decode stays
    // in m but is no longer marked present.
    m.presentMask = 0;
    m.presentMaskExt = 0;
    m.hasRecordRoute = false;
    m.contactExpires = false;
    m.bodySdp = m.bodyDtmf = m.bodyText = m.bodyFloor = m.bodyBuddy = m.bodyXpidf = m.bodyPlain = false;
    // Any exception thrown while decoding becomes -1, and m may then be partly filled.
    try {
        return DecodeText(m, text);
    } catch (...) {
        LogError("Decode()", "There is an excepion occured while decode sip message!");
        return -1;
    }
}
