/*
 * Supplies the E-model inputs for a voice engine codec type and turns packet loss and delay into a
 * MOS estimate, with CodecImpairment feeding EstimateMos.
 */
#include "client/CallQuality.h"

#include <algorithm>

#include "net/MediaDes.h"

SCodecImpairment CodecImpairment(std::int32_t codecType) {
    switch (codecType) {
        case AudioCodec::kPCMU:
            return {0, 25.1, "PCMU"};
        case AudioCodec::kPCMA:
            return {0, 25.1, "PCMA"};
        case AudioCodec::kG729:
        case AudioCodec::kG729A:
        case AudioCodec::kG729B:
            return {11, 19, "G729"};
        // Unknown codec types get the PCM figures with an empty name.
        default:
            return {0, 25.1, ""};
    }
}

double EstimateMos(const SCodecImpairment& codec, double lossPercent, double oneWayDelayMs) {
    const double d = std::max(0.0, oneWayDelayMs);
    // Delay impairment, simplified from G.107 (Cole and Rosenbluth).
    const double id = 0.024 * d + (d > 177.3 ? 0.11 * (d - 177.3) : 0.0);
    const double ppl = std::clamp(lossPercent, 0.0, 100.0);
    const double ieEff = codec.ie + (95.0 - codec.ie) * ppl / (ppl + codec.bpl);
    const double r = 93.2 - id - ieEff;
    if (r <= 0) return 1.0;
    if (r >= 100) return 4.5;
    // PCMU with no loss or delay gives R = 93.2 and a MOS of about 4.41; G.729 under the same
    // conditions gives R = 82.2 and about 4.10.
    return 1.0 + 0.035 * r + 7e-6 * r * (r - 60.0) * (100.0 - r);
}
