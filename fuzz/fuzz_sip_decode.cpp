// SIP datagrams from the wire: any byte sequence up to the datagram size decodes to 0 or -1, and
// every record parses (or refuses) its fields on demand without a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sip/SipMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65535) return -1;
    static CSipMessage m;  // reused, as the receive path reuses its message
    m.Clear();
    const int result = m.Decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (result != 0 && result != -1) std::abort();
    m.startLine.Decode();
    m.from.Decode();
    m.to.Decode();
    m.via.Decode();
    m.cseq.Decode();
    m.callId.Decode();
    m.contact.Decode();
    m.contentLength.Decode();
    m.contentType.Decode();
    m.expires.Decode();
    m.maxForwards.Decode();
    m.minExpires.Decode();
    m.recordRoute.Decode();
    m.authorization.Decode();
    m.proxyAuthorization.Decode();
    m.wwwAuthenticate.Decode();
    m.proxyAuthenticate.Decode();
    m.require.Decode();
    m.supported.Decode();
    m.rseq.Decode();
    m.rack.Decode();
    m.pAssertedId.Decode();
    m.failReason.Decode();
    std::int32_t expires = 0;
    m.ExpiresValue(&expires);
    return 0;
}
