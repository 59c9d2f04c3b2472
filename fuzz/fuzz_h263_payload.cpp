// Received H.263 video: a run of RTP payloads (RFC 4629), each preceded by a two-byte length and
// a flag byte (bit 0: the RTP marker; bit 1: a sequence number was skipped before it), goes
// through the depacketiser and every picture it completes through the decoder. Nothing may
// crash, hang or grow without bound; no picture beyond the size limits comes out.
#include "fuzz_video_payload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return FuzzVideoPayload(VideoFormat::kH263, data, size);
}
