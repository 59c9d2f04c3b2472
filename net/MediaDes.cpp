/*
 * Maps codec bit values to their RTP payload numbers, and returns a media description to its
 * default state, including its codec lists and its unknown-line text.
 */
#include "net/MediaDes.h"

int PayloadOf(std::int32_t codecType) {
    switch (codecType) {
        case AudioCodec::kPCMA:
            return 8;
        case AudioCodec::kPCMU:
            return 0;
        case AudioCodec::kG723:
            return 4;
        // All three G729 variants share payload 18; a combined or unknown bit value gives -1.
        case AudioCodec::kG729:
        case AudioCodec::kG729A:
        case AudioCodec::kG729B:
            return 18;
        case AudioCodec::kILBC:
            return 126;
        case AudioCodec::kTelephoneEvent:
            return 101;
        case AudioCodec::kComfortNoise:
            return 13;
        default:
            return -1;
    }
}

void CMediaDes::Reset() {
    kind = MediaKind::kUnset;
    direction = MediaDirection::kInactive;
    address = 0;
    port = 0;
    publicAddress = 0;
    publicPort = 0;
    privateAddress = 0;
    privatePort = 0;
    audioCodecs.clear();
    videoCodecs.clear();
    sameNat = false;
    sbcSession = false;
    otherMedia.clear();
    otherFormats.clear();
}
