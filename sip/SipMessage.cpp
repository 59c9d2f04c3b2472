/*
 * Resets and serialises the message model. Clear empties every record in place, Encode and Decode
 * hand the whole object to the codec, and ExpiresValue chooses between the Expires line and a
 * Contact parameter.
 */
#include "sip/SipMessage.h"

#include "sip/SipCodec.h"

void CSipMessage::Clear() {
    presentMask = 0;
    presentMaskExt = 0;
    startLine.Clear();
    sdp.Reset();
    dtmf.Clear();
    textBody.Clear();
    floorBody.Clear();
    allow.Clear();
    authorization.Clear();
    callId.Clear();
    contact.Clear();
    contentLength.Clear();
    contentType.Clear();
    cseq.Clear();
    expires.Clear();
    from.Clear();
    maxForwards.Clear();
    minExpires.Clear();
    proxyAuthenticate.Clear();
    proxyAuthorization.Clear();
    recordRoute.Clear();
    require.Clear();
    route.Clear();
    supported.Clear();
    to.Clear();
    via.Clear();
    wwwAuthenticate.Clear();
    userAgent.Clear();
    utInfo.Clear();
    utSingleSi.Clear();
    iSmartRel.Clear();
    accept.Clear();
    acceptEncoding.Clear();
    acceptLanguage.Clear();
    unsupported.Clear();
    rseq.Clear();
    rack.Clear();
    event.Clear();
    subscriptionState.Clear();
    subscriptionExpires.Clear();
    pAssertedId.Clear();
    failReason.Clear();
    hasRecordRoute = false;
    contactExpires = false;
    // All seven flags are cleared so that a refill, which sets one of them, keeps the rule that at
    // most one is set.
    bodySdp = bodyDtmf = bodyText = bodyFloor = bodyBuddy = bodyXpidf = bodyPlain = false;
}

int CSipMessage::Encode(char* buffer, std::size_t capacity, bool compact) {
    return EncodeSipMessage(*this, buffer, capacity, compact);
}

int CSipMessage::Decode(std::string_view text) {
    return DecodeSipMessage(*this, text);
}

int CSipMessage::Decode(const char* text) {
    // Building a std::string_view from a null pointer is undefined, so null is turned into an
    // empty view first.
    return DecodeSipMessage(*this, text == nullptr ? std::string_view() : std::string_view(text));
}

bool CSipMessage::ExpiresValue(std::int32_t* value) {
    if (!IsPresent(SipBit::kExpires) || value == nullptr) return false;
    // When a Contact parameter gave the value, expires.value is already filled and the line is not
    // decoded. Otherwise the line must be non-empty and decode with 0 before the value is read.
    if (!contactExpires) {
        if (expires.text.empty() || expires.Decode() != 0) return false;
    }
    *value = expires.value;
    return true;
}
