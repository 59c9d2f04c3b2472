#include "sip/RequestCheck.h"

#include <string_view>

#include "sip/SipText.h"

namespace {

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

SRequestProblem CheckRequest(const CSipMessage& m) {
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
    if (!Parses(m.from)) return fail("Bad From");
    if (!Parses(m.to)) return fail("Bad To");
    SCSeq cseq = m.cseq;
    if (cseq.Decode() != 0 || cseq.number < 0) return fail("Bad CSeq");
    // The CSeq names the request's own method (RFC 3261 8.1.1.5); methods are case-sensitive.
    if (CSeqMethodToken(cseq) != MethodToken(m.startLine.text)) return fail("CSeq method does not match");
    if (m.IsPresent(SipBit::kMaxForwards) && !Parses(m.maxForwards)) return fail("Bad Max-Forwards");
    if (m.IsPresent(SipBit::kContentLength) && !Parses(m.contentLength)) return fail("Bad Content-Length");
    return p;
}
