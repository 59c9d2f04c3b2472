// CSipMessage: one SIP message as records — a start line, one record per known
// header, two header-presence masks and the bodies. The same class serves for received
// messages, outgoing requests and responses, and the stored copies kept by call lines and the
// retransmission list (copying copies every member).
//
// The model is flat: every known header has exactly one record; a bit of `presentMask` (table A
// of SipHeaderTable.h) or `presentMaskExt` (table B) says whether it was received or is to be
// encoded; repeated Via and Record-Route lines are folded into their one record as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/Sdp.h"
#include "sip/SipBodies.h"
#include "sip/SipHeaderTable.h"
#include "sip/SipHeaders.h"

class CSipMessage {
public:
    // Sizes of the codec's buffers. A message may fill a whole UDP datagram.
    static constexpr std::size_t kMessageBufferSize = 65535;
    static constexpr std::size_t kSdpBufferSize = 2048;
    static constexpr std::size_t kSmallBodyBufferSize = 1024;  // DTMF and text bodies
    static constexpr std::size_t kXmlBodyBufferSize = 2048;    // XML and plain bodies

    // Runs Clear on every header and body record and zeroes the masks, `hasRecordRoute` and the
    // body flags. Strings keep their capacity, so a message that is cleared and refilled
    // allocates nothing once it has seen messages of its size.
    void Clear();

    // Writes the message into `buffer` (see SipCodec.h) followed by a NUL byte, so the result is
    // always below `capacity`. The length, or -1 (logged) when a written header is empty, a body
    // cannot be rendered, or the message does not fit.
    int Encode(char* buffer, std::size_t capacity, bool compact = false);
    // Reads a received datagram's text (see SipCodec.h). The text is not modified and need not stay
    // alive afterwards: every line is copied into its record. 0, or -1 (logged) when the text is
    // absent, the start line does not parse, or a body has no usable Content-Type.
    int Decode(std::string_view text);
    // The same for a NUL-terminated text; a null pointer is an absent text.
    int Decode(const char* text);

    void SetPresent(std::uint32_t bits) { presentMask |= bits; }
    void SetPresentExt(std::uint32_t bits) { presentMaskExt |= bits; }
    bool IsPresent(std::uint32_t bit) const { return (presentMask & bit) != 0; }
    bool IsPresentExt(std::uint32_t bit) const { return (presentMaskExt & bit) != 0; }

    bool HasSdpBody() const { return bodySdp; }
    void SetSdpBody(bool on) { bodySdp = on; }
    bool HasRecordRoute() const { return hasRecordRoute; }
    bool IsResponse() const { return startLine.IsResponse(); }

    // The Expires value of a message whose Expires bit is set: the Expires line decoded, or the
    // value that a Contact "expires" parameter left. False when the bit is clear or the
    // line does not decode.
    bool ExpiresValue(std::int32_t* value);

    std::uint32_t presentMask = 0;
    std::uint32_t presentMaskExt = 0;
    SStartLine startLine;
    CSdp sdp;
    SDtmf dtmf;
    SSipMessage textBody;
    SFloorBody floorBody;

    SAllow allow;
    SAuthorization authorization;
    SCallid callId;
    SContact contact;
    SContentLength contentLength;
    SContentType contentType;
    SCSeq cseq;
    SExpires expires;
    SFromTo from{true};
    SMaxForwards maxForwards;
    SMin_Expires minExpires;
    SProxyAuthen proxyAuthenticate;
    SProxyAuthor proxyAuthorization;
    SRecordRoute recordRoute;
    SRequire require;
    SRoute route;
    SSupported supported;
    SFromTo to{false};
    SVia via;
    SWWWAuthen wwwAuthenticate;
    SUserAgent userAgent;
    SUTInfo utInfo;
    SUTSingleSI utSingleSi;
    SISmartRel iSmartRel;
    SAccept accept;
    SAccept_Encoding acceptEncoding;
    SAccept_Language acceptLanguage;
    SUnSupported unsupported;
    SRSeq rseq;
    SRAck rack;
    SSipEvent event;
    SSubscriptionState subscriptionState;
    SSubscriptionExpires subscriptionExpires;
    SPAssertedId pAssertedId;
    SFailReason failReason;

    bool hasRecordRoute = false;
    // Set by decoding when a Contact "expires" parameter gave the Expires value; that value then
    // wins over an Expires line (RFC 3261 section 10.3).
    bool contactExpires = false;

    // Body flags; at most one is set.
    bool bodySdp = false;
    bool bodyDtmf = false;
    bool bodyText = false;
    bool bodyFloor = false;
    bool bodyBuddy = false;
    bool bodyXpidf = false;
    bool bodyPlain = false;
};
