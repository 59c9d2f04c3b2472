// Decode, then answer as a call line does: the received From, To, CSeq, Call-ID and Via lines
// are sent back as kept text. The answer must fit its buffer or fail cleanly, and when written
// it must read back with the same lines. Then every record is rebuilt from its parsed fields and
// written again, which must stay within the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sip/SipMessage.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Encodes into a buffer with guard bytes after `capacity`, checking the bound and the NUL.
int EncodeChecked(CSipMessage& m, char* area, std::size_t capacity) {
    for (std::size_t i = capacity; i < capacity + 16; ++i) area[i] = '#';
    const int n = m.Encode(area, capacity);
    for (std::size_t i = capacity; i < capacity + 16; ++i) Check(area[i] == '#');
    if (n >= 0) {
        Check(static_cast<std::size_t>(n) < capacity);
        Check(area[n] == '\0');
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool prepared = [] { return true; }();
    (void)prepared;
    if (size > 65535) return -1;

    static CSipMessage rx;
    static CSipMessage tx;
    static char area[CSipMessage::kMessageBufferSize + 16];
    rx.Clear();
    if (rx.Decode(std::string_view(reinterpret_cast<const char*>(data), size)) != 0) return 0;

    // The answer from kept lines.
    tx.Clear();
    tx.startLine.kind = e_rsp_ok;
    tx.startLine.status = 200;
    SipHeader* kept[] = {&tx.from, &tx.to, &tx.cseq, &tx.callId, &tx.via};
    const SipHeader* received[] = {&rx.from, &rx.to, &rx.cseq, &rx.callId, &rx.via};
    for (std::size_t i = 0; i < 5; ++i) {
        kept[i]->text = received[i]->text;
        kept[i]->keepText = true;
    }
    const int n = EncodeChecked(tx, area, CSipMessage::kMessageBufferSize);
    if (n > 0) {
        CSipMessage again;
        again.Clear();
        Check(again.Decode(std::string_view(area, static_cast<std::size_t>(n))) == 0);
        Check(again.startLine.status == 200);
        Check(again.from.Value() == rx.from.Value());
        Check(again.to.Value() == rx.to.Value());
        Check(again.cseq.text == rx.cseq.text);
        Check(again.callId.text == rx.callId.text);
        Check(again.via.text == rx.via.text);
    }

    // Everything rebuilt from the parsed fields.
    rx.startLine.Decode();
    rx.from.Decode();
    rx.to.Decode();
    rx.cseq.Decode();
    rx.callId.Decode();
    rx.via.Decode();
    rx.contact.Decode();
    rx.recordRoute.Decode();
    rx.authorization.Decode();
    rx.wwwAuthenticate.Decode();
    rx.require.Decode();
    rx.supported.Decode();
    rx.userAgent.Decode();
    rx.expires.Decode();
    rx.maxForwards.Decode();
    rx.rseq.Decode();
    rx.rack.Decode();
    MediaDesList remote;
    rx.sdp.GetRemoteMediaDes(&remote);
    rx.sdp.SetLocalMediaDes(&remote);
    const bool compact = size > 0 && (data[0] & 1) != 0;
    rx.Encode(area, CSipMessage::kMessageBufferSize, compact);
    EncodeChecked(rx, area, static_cast<std::size_t>(size % CSipMessage::kMessageBufferSize) + 1);
    return 0;
}
