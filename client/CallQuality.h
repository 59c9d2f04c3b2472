// A listening-quality estimate of a call from the figures the voice engine counts: the E-model
// of ITU-T G.107 in its simplified form (default values for everything but delay, the codec's
// equipment impairment Ie and its packet-loss robustness Bpl), mapped to a MOS of 1 to 4.5.
#pragma once

#include <cstdint>
#include <string>

struct SCodecImpairment {
    double ie = 0;    // equipment impairment factor (ITU-T G.113 Appendix I)
    double bpl = 0;   // packet-loss robustness factor
    const char* name = "";
};

// PCMU and PCMA: Ie 0, Bpl 25.1 (with loss concealment); G.729: Ie 11, Bpl 19.
SCodecImpairment CodecImpairment(std::int32_t codecType);

// R = 93.2 - Id(delay) - Ie,eff(loss) with Ie,eff = Ie + (95 - Ie) * Ppl / (Ppl + Bpl), then
// MOS = 1 + 0.035 R + 7e-6 R (R - 60) (100 - R), 1 below R = 0 and 4.5 above R = 100.
// `oneWayDelayMs` is the mouth-to-ear delay.
double EstimateMos(const SCodecImpairment& codec, double lossPercent, double oneWayDelayMs);
