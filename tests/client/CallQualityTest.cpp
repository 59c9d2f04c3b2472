// The call-quality estimate: the simplified E-model (ITU-T G.107) from loss, delay and codec.
// The anchors are the model's own: R = 93.2 (no loss, no delay, G.711) is MOS 4.41; G.729's Ie
// of 11 brings R to 82.2, MOS 4.10; Ie,eff = Ie + (95 - Ie) Ppl / (Ppl + Bpl); the delay
// impairment grows steeply past 177.3 ms.
#include "client/CallQuality.h"

#include <gtest/gtest.h>

#include "net/MediaDes.h"

TEST(CallQualityTest, MosOfLossDelayAndCodec) {
    const SCodecImpairment pcmu = CodecImpairment(AudioCodec::kPCMU);
    const SCodecImpairment g729 = CodecImpairment(AudioCodec::kG729);
    const struct {
        const char* name;
        SCodecImpairment codec;
        double lossPercent;
        double delayMs;
        double mos;
    } cases[] = {
        {"G.711, clean", pcmu, 0, 0, 4.409},
        {"G.729, clean", g729, 0, 0, 4.104},
        {"G.711, 5 % loss (Ie,eff 15.8)", pcmu, 5, 0, 3.923},
        {"G.729, 5 % loss (Ie,eff 28.5)", g729, 5, 0, 3.340},
        {"G.711, 150 ms (Id 3.6)", pcmu, 0, 150, 4.329},
        {"G.711, 200 ms (Id 7.3, past the knee)", pcmu, 0, 200, 4.226},
        {"G.729, every packet lost", g729, 100, 0, 1.059},
        {"R below 0 is MOS 1", pcmu, 0, 2000, 1.0},
        {"negative figures count as none", pcmu, -3, -10, 4.409},
        {"loss above 100 % counts as 100 %", g729, 250, 0, 1.059},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(EstimateMos(c.codec, c.lossPercent, c.delayMs), c.mos, 0.005) << c.name;
    }
}

TEST(CallQualityTest, CodecImpairmentsByPayload) {
    const struct {
        std::int32_t codec;
        double ie;
        double bpl;
        const char* name;
    } cases[] = {
        {AudioCodec::kPCMU, 0, 25.1, "PCMU"},   {AudioCodec::kPCMA, 0, 25.1, "PCMA"},
        {AudioCodec::kG729, 11, 19, "G729"},    {AudioCodec::kG729A, 11, 19, "G729"},
        {AudioCodec::kG729B, 11, 19, "G729"},
    };
    for (const auto& c : cases) {
        const SCodecImpairment i = CodecImpairment(c.codec);
        EXPECT_EQ(i.ie, c.ie) << c.name;
        EXPECT_EQ(i.bpl, c.bpl) << c.name;
        EXPECT_STREQ(i.name, c.name);
    }
}
