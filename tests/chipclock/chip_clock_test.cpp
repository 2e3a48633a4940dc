// The chip's clock against exact rational arithmetic: every conversion is
// exact over any length of run, and a VGM sample's time lands in the chip
// sample the VGM sample begins in (what the exact VGM round trip rests on).
#include "chip_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace drift::chipclock {
namespace {

using u128 = unsigned __int128;

TEST(ChipClock, ChipSamplesAndTheirStartsAreExactOverLongRuns) {
  // floor(t * 3,579,545 / (72 * 10^9)).
  EXPECT_EQ(chipSampleAt(0), 0u);
  EXPECT_EQ(chipSampleAt(20'114), 0u);
  EXPECT_EQ(chipSampleAt(20'115), 1u);  // sample 1 starts at 20,114.2 ns
  EXPECT_EQ(chipSampleAt(3'600'000'000'000), 178'977'250u);
  EXPECT_EQ(chipSampleAt(3'600'000'000'000 - 1), 178'977'249u);
  EXPECT_EQ(chipSampleAt(72'000'000'000'000), 3'579'545'000u);
  EXPECT_NEAR(kSampleRate, 49'715.9, 0.05);

  // A sample's start is the first nanosecond that falls in it, at the start
  // of a run and an hour in.
  const std::uint64_t hour = 3'579'545ull * 3600 / 72;
  for (const std::uint64_t s : {std::uint64_t{1}, std::uint64_t{2}, hour, hour + 1, std::uint64_t{1} << 40}) {
    EXPECT_EQ(chipSampleAt(chipSampleStart(s)), s) << s;
    EXPECT_EQ(chipSampleAt(chipSampleStart(s) - 1), s - 1) << s;
  }
  EXPECT_EQ(chipSampleStart(0), 0u);
  EXPECT_EQ(chipSampleStart(1), 20'115u) << "72 / 3,579,545 s = 20,114.2 ns";
}

TEST(ChipClock, VgmSampleTimeLandsInTheChipSampleTheVgmSampleBeginsIn) {
  // 635,040 VGM samples (14.4 s) are exactly 715,909 chip samples: there the
  // two sample grids meet, and rounding down would fall into the sample before.
  std::vector<std::uint64_t> samples;
  for (std::uint64_t s = 0; s < 300'000; ++s) samples.push_back(s);
  for (std::uint64_t k = 1; k < 400; ++k) samples.push_back(k * 635'040);
  samples.push_back(0xFFFFFFFFull);
  for (std::uint64_t s : samples) {
    const std::uint64_t t = vgmSampleTime(s);
    const auto exact = static_cast<std::uint64_t>(u128{s} * 3'579'545 / (72 * 44'100));
    ASSERT_EQ(chipSampleOfVgm(s), exact) << s;
    ASSERT_EQ(chipSampleAt(t), exact) << s;
    // Within a nanosecond of the sample's true start.
    const u128 start = u128{s} * 1'000'000'000;
    ASSERT_LE(u128{t} * 44'100, start + 44'100) << s;
    ASSERT_GE(u128{t + 1} * 44'100, start) << s;
    // Written back, it is in the same VGM sample or, rounded down, the one before.
    const std::uint64_t back = vgmSampleAt(t);
    ASSERT_TRUE(back == s || back + 1 == s) << s;
  }
  // A write's round trip through a VGM: the start of its 44,100 Hz sample.
  EXPECT_EQ(vgmSampleAt(22'675), 0u);
  EXPECT_EQ(vgmSampleAt(22'676), 1u);
  EXPECT_EQ(vgmRoundTrip(22'676 + 5'000), vgmSampleTime(1));
  EXPECT_EQ(vgmSampleAt(3'600'000'000'000), 158'760'000u);
}

// The scalings take a 64-bit product while it fits and a 128-bit one past
// that: the same results on both sides of the border, and for the ceiling
// where adding den - 1 would carry out of 64 bits.
TEST(ChipClock, ScalingIsExactOnBothSidesOfTheSixtyFourBitProduct) {
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  struct Case {
    std::uint64_t num, den;
  };
  for (const Case c : {Case{500'000, 14'161}, Case{14'161, 500'000}, Case{3'579'545, 72'000'000'000},
                       Case{72'000'000'000, 3'579'545}, Case{kMax, kMax}, Case{3, 2}}) {
    const std::uint64_t border = kMax / c.num;  // the largest count whose product fits
    for (const std::uint64_t count : {std::uint64_t{0}, std::uint64_t{1}, border - 1, border, border + 1,
                                      kMax / c.num * c.den / c.num, kMax / 2 / c.num * c.den}) {
      const u128 product = u128{count} * c.num;
      const u128 floor = product / c.den;
      const u128 ceil = (product + c.den - 1) / c.den;
      if (floor <= kMax) {
        ASSERT_EQ(scaleFloor(count, c.num, c.den), static_cast<std::uint64_t>(floor)) << count << " * " << c.num;
      }
      if (ceil <= kMax) {
        ASSERT_EQ(scaleCeil(count, c.num, c.den), static_cast<std::uint64_t>(ceil)) << count << " * " << c.num;
      }
    }
  }
  // The product fits, the rounding's addition does not.
  EXPECT_EQ(scaleCeil(kMax / 3, 3, 2), static_cast<std::uint64_t>((u128{kMax / 3} * 3 + 1) / 2));
  EXPECT_EQ(scaleCeil(1, kMax, kMax), 1u);
}

}  // namespace
}  // namespace drift::chipclock
