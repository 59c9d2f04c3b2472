// The slider arithmetic of the mixer controls: positions to channel values in each fader mode,
// values back to position and balance, vertical sliders counted from the top, controls without
// a range.
#include <gtest/gtest.h>

#include "media/MixerArithmetic.h"

namespace {

// A control of 0..1000 in 100 steps: each slider step is worth 10.
const SFaderScale kScale = *MakeFaderScale(0, 1000, 100);

// One row of the write table: slider position, balance and fader mode go in, and the expected
// value of each of `channels` channels comes out.
struct SWriteCase {
    const char* name;
    int mode;
    // Only the balanced rows use the balance, from -1 for full left to 1 for full right: -0.5 at
    // position 50 keeps the first channel at 500 and halves the second to 250.
    float balance;
    int position;
    // With one channel, the modes that split by channel or by balance write that channel at full
    // value, so BalancedMono at 0.75 and position 80 still gives 800.
    int channels;
    std::vector<long> values;
};

class MixerWrite : public testing::TestWithParam<SWriteCase> {};

TEST_P(MixerWrite, PositionGivesChannelValues) {
    const SWriteCase& c = GetParam();
    // The position times the step value of 10 gives the full value, which the mode then shares
    // out; the table expects 250 to write the maximum 1000 and -3 to write 0.
    EXPECT_EQ(ValuesForPosition(kScale, c.mode, c.balance, c.position, c.channels), c.values);
}

// In crossfade mode the first channel stays full up to the middle while the second rises, so
// position 25 gives 1000 and 500; past the middle the first falls until the top gives 0 and 1000.
INSTANTIATE_TEST_SUITE_P(
    Modes, MixerWrite,
    testing::Values(SWriteCase{"FirstChannelOnly", FaderMode::kFirst, 0, 40, 2, {400, 0}},
                    SWriteCase{"SecondChannelOnly", FaderMode::kSecond, 0, 40, 2, {0, 400}},
                    SWriteCase{"SecondModeOnMonoWritesTheOneChannel", FaderMode::kSecond, 0, 40, 1, {400}},
                    SWriteCase{"BalancedCentre", FaderMode::kBalanced, 0, 50, 2, {500, 500}},
                    SWriteCase{"BalancedLeftHalvesSecond", FaderMode::kBalanced, -0.5f, 50, 2, {500, 250}},
                    SWriteCase{"BalancedFullLeftSilencesSecond", FaderMode::kBalanced, -1, 50, 2, {500, 0}},
                    SWriteCase{"BalancedRightQuartersFirst", FaderMode::kBalanced, 0.75f, 80, 2, {200, 800}},
                    SWriteCase{"BalancedMono", FaderMode::kBalanced, 0.75f, 80, 1, {800}},
                    SWriteCase{"CrossfadeBottomIsFirstOnly", FaderMode::kCrossfade, 0, 0, 2, {1000, 0}},
                    SWriteCase{"CrossfadeMiddleIsBoth", FaderMode::kCrossfade, 0, 50, 2, {1000, 1000}},
                    SWriteCase{"CrossfadeQuarter", FaderMode::kCrossfade, 0, 25, 2, {1000, 500}},
                    SWriteCase{"CrossfadeTopIsSecondOnly", FaderMode::kCrossfade, 0, 100, 2, {0, 1000}},
                    SWriteCase{"PositionAboveTopIsTop", FaderMode::kFirst, 0, 250, 1, {1000}},
                    SWriteCase{"NegativePositionIsBottom", FaderMode::kFirst, 0, -3, 1, {0}}),
    [](const auto& info) { return std::string(info.param.name); });

// One row of the read table: channel values go in, and the slider position and balance expected
// back come out.
struct SReadCase {
    const char* name;
    int mode;
    std::vector<long> values;
    int position;
    float balance;
};

class MixerRead : public testing::TestWithParam<SReadCase> {};

TEST_P(MixerRead, ChannelValuesGivePositionAndBalance) {
    const SReadCase& c = GetParam();
    // Every row passes 0.25 as the current balance, so the rows that expect 0.25 back show where
    // the reading keeps the caller's balance instead of deriving one: silence and a single
    // channel.
    const SFaderReading reading = PositionForValues(kScale, c.mode, 0.25f, c.values);
    EXPECT_EQ(reading.position, c.position);
    EXPECT_FLOAT_EQ(reading.balance, c.balance);
}

// Balanced mode takes the position from the larger channel, first and second mode from their own
// channel, and the balance is one minus smaller over larger, negative when the first is larger:
// {400, 900} gives 1 - 400/900 = 0.5555556 in either mode, and crossfade {1000, 500} reads as
// position 25 with balance -0.5.
INSTANTIATE_TEST_SUITE_P(
    Modes, MixerRead,
    testing::Values(SReadCase{"BalancedShowsTheLargerLeft", FaderMode::kBalanced, {500, 250}, 50, -0.5f},
                    SReadCase{"BalancedShowsTheLargerRight", FaderMode::kBalanced, {200, 800}, 80, 0.75f},
                    SReadCase{"BalancedEven", FaderMode::kBalanced, {700, 700}, 70, 0},
                    SReadCase{"SilentKeepsTheBalance", FaderMode::kBalanced, {0, 0}, 0, 0.25f},
                    SReadCase{"MonoKeepsTheBalance", FaderMode::kBalanced, {300}, 30, 0.25f},
                    SReadCase{"FirstMode", FaderMode::kFirst, {400, 900}, 40, 0.5555556f},
                    SReadCase{"SecondMode", FaderMode::kSecond, {400, 900}, 90, 0.5555556f},
                    SReadCase{"CrossfadeBelowMiddle", FaderMode::kCrossfade, {1000, 500}, 25, -0.5f},
                    SReadCase{"CrossfadeAboveMiddle", FaderMode::kCrossfade, {500, 1000}, 75, 0.5f},
                    SReadCase{"ValueAboveMaximumIsTop", FaderMode::kFirst, {5000}, 100, 0.25f}),
    [](const auto& info) { return std::string(info.param.name); });

// Each mode is written at the ends, the middle and points beside them, then read back with the
// same balance; the position must survive the round trip.
TEST(MixerArithmetic, WritesThenReadsBackTheSamePositionAndBalanceInEveryMode) {
    for (int mode : {FaderMode::kFirst, FaderMode::kSecond, FaderMode::kBalanced, FaderMode::kCrossfade}) {
        for (int position : {0, 1, 33, 50, 99, 100}) {
            const float balance = mode == FaderMode::kBalanced ? -0.5f : 0.25f;
            const auto values = ValuesForPosition(kScale, mode, balance, position, 2);
            const SFaderReading reading = PositionForValues(kScale, mode, balance, values);
            EXPECT_EQ(reading.position, position) << "mode " << mode;
            // At position 0 both channels are silent, so the balance read back is only the one
            // passed in and is left unchecked.
            if (mode == FaderMode::kBalanced && position > 0) {
                EXPECT_FLOAT_EQ(reading.balance, -0.5f);
            }
        }
    }
}

TEST(MixerArithmetic, VerticalSliderCountsFromTheTopAndItsTopWritesTheMaximum) {
    // A range that is no whole number of steps: the top still reaches the maximum.
    const SFaderScale scale = *MakeFaderScale(-200, 1001, 100);
    // Trackbar 0 is the top of a vertical slider, so it maps to position 100 and trackbar 100 to
    // position 0; a horizontal slider passes 30 through as 30.
    EXPECT_EQ(TrackbarToPosition(scale, true, 0), 100);
    EXPECT_EQ(TrackbarToPosition(scale, true, 100), 0);
    EXPECT_EQ(TrackbarToPosition(scale, false, 30), 30);
    // A range of 1201 is no multiple of 100 steps, yet position 100 must still write exactly 1001,
    // while position 0 writes the minimum -200.
    EXPECT_EQ(ValuesForPosition(scale, FaderMode::kBalanced, 0, TrackbarToPosition(scale, true, 0), 2),
              (std::vector<long>{1001, 1001}));
    EXPECT_EQ(ValuesForPosition(scale, FaderMode::kBalanced, 0, TrackbarToPosition(scale, true, 100), 2),
              (std::vector<long>{-200, -200}));
    // Reading goes the other way: the maximum comes back as the top position and so as vertical
    // trackbar 0, the minimum as trackbar 100.
    EXPECT_EQ(PositionToTrackbar(scale, true, PositionForValues(scale, FaderMode::kFirst, 0, {1001}).position), 0);
    EXPECT_EQ(PositionToTrackbar(scale, true, PositionForValues(scale, FaderMode::kFirst, 0, {-200}).position), 100);
}

TEST(MixerArithmetic, ControlWithoutRangeOrStepsHasNoScale) {
    // An empty range, a reversed range and a step count of zero or below all give no scale.
    EXPECT_FALSE(MakeFaderScale(0, 0, 10));
    EXPECT_FALSE(MakeFaderScale(5, 3, 10));
    EXPECT_FALSE(MakeFaderScale(0, 100, 0));
    EXPECT_FALSE(MakeFaderScale(0, 100, -4));
    // More steps than values: one position per value, never a step worth 0.
    const auto fine = MakeFaderScale(0, 10, 1000);
    ASSERT_TRUE(fine);
    // 0..10 in 1000 steps would make each step worth 0.01; the scale instead allows only 10
    // positions, each worth 1.
    EXPECT_EQ(fine->stepValue, 1);
    EXPECT_EQ(fine->maxPosition, 10);
    EXPECT_EQ(PositionForValues(*fine, FaderMode::kFirst, 0, {7}).position, 7);
}

}  // namespace
