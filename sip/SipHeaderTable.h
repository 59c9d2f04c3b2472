// The two tables of header names that decoding recognises, their presence bits, and the name
// matching of the decoder.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// Bits of CSipMessage::presentMask (table A).
namespace SipBit {
inline constexpr std::uint32_t kAllow = 1u << 0, kAuthorization = 1u << 1, kCallId = 1u << 2,
                               kCallInfo = 1u << 3, kContact = 1u << 4, kContentLength = 1u << 5,
                               kContentType = 1u << 6, kCSeq = 1u << 7, kDate = 1u << 8, kExpires = 1u << 9,
                               kFrom = 1u << 10, kMaxForwards = 1u << 11, kMinExpires = 1u << 12,
                               kOrganization = 1u << 13, kPriority = 1u << 14, kProxyAuthenticate = 1u << 15,
                               kProxyAuthorization = 1u << 16, kProxyRequire = 1u << 17,
                               kRecordRoute = 1u << 18, kReplyTo = 1u << 19, kRequire = 1u << 20,
                               kRoute = 1u << 21, kSubject = 1u << 22, kSupported = 1u << 23,
                               kTimestamp = 1u << 24, kTo = 1u << 25, kVia = 1u << 26, kWarning = 1u << 27,
                               kWWWAuthenticate = 1u << 28, kUserAgent = 1u << 29, kUTInfo = 1u << 30;
}

// Bits of CSipMessage::presentMaskExt (table B).
namespace SipBitExt {
inline constexpr std::uint32_t kAccept = 1u << 0, kAcceptEncoding = 1u << 1, kAcceptLanguage = 1u << 2,
                               kAlertInfo = 1u << 3, kAuthenticationInfo = 1u << 4,
                               kContentDisposition = 1u << 5, kContentEncoding = 1u << 6,
                               kContentLanguage = 1u << 7, kMimeVersion = 1u << 8, kErrorInfo = 1u << 9,
                               kInReplyTo = 1u << 10, kRetryAfter = 1u << 11, kServer = 1u << 12,
                               kUnsupported = 1u << 13, kRSeq = 1u << 14, kRAck = 1u << 15, kEvent = 1u << 16,
                               kSubscriptionState = 1u << 17, kUTSingleSI = 1u << 18,
                               kSubscriptionExpires = 1u << 19, kISmartRel = 1u << 20,
                               kPAssertedIdentity = 1u << 21, kReason = 1u << 22;
}

struct SHeaderName {
    std::string_view name;
    std::string_view compact;  // empty: none
};

// Table A (31 names) and table B (23 names), the index being the bit number.
std::span<const SHeaderName> HeaderTableA();
std::span<const SHeaderName> HeaderTableB();

// Table A matching of one header line (a line without ":" never matches): leading blanks, tabs, CRs and LFs
// are skipped (at most 512), the name ends at a blank, tab or ":" (at most 512 characters) and is compared
// ignoring case with each entry's long and compact name. The bit number, or -1; `nameStart` (when given) gets
// the position where the name begins.
int MatchTableA(std::string_view line, std::size_t* nameStart = nullptr);
// Table B matching, tried when table A has no entry: the text before the first ":", blanks before the ":"
// removed, must equal an entry ignoring case. The bit number, or -1.
int MatchTableB(std::string_view line);
