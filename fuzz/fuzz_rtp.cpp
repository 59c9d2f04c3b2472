// Datagrams on the RTP port: a run of packets, each preceded by a two-byte length, goes through
// the receive path (checks, statistics, events, jitter buffer, decoders, concealment), with a
// playout frame pulled after every packet. Nothing may crash, hang or grow without bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/engine/ReceiveStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    voice::SRtpPacket header;
    if (voice::ParseRtp(data, size, header) == voice::RtpParseResult::kOk &&
        header.payload + header.payloadSize > data + size) {
        std::abort();
    }

    voice::CReceiveStream stream;
    stream.SetPayload(96, voice::CodecKind::kG729);
    stream.SetPayload(97, voice::CodecKind::kPcma);
    stream.SetPayload(101, voice::CodecKind::kTelephoneEvent);
    std::int16_t frame[voice::kFrameSamples];
    std::uint32_t arrival = 0;
    std::size_t offset = 0;
    while (offset + 2 <= size) {
        const std::size_t length = std::min<std::size_t>(data[offset] << 8 | data[offset + 1], size - offset - 2);
        offset += 2;
        stream.OnPacket(data + offset, length, arrival);
        offset += length;
        arrival += voice::kFrameSamples;
        stream.PullFrame(frame);
    }
    if (stream.TakeDigits().size() > 256) std::abort();
    return 0;
}
