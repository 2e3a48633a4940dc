// The phase generator, measured from the output: a tone's frequency for its
// F-number, block and multiplier, and the vibrato's depth and rate.
//
// The datasheet's frequency formula, at the chip's sample rate fs = 49,716 Hz:
//   f = fnum * 2^block * mult * fs / 2^20   (mult 0.5 for register value 0)
#include <gtest/gtest.h>

#include <cmath>

#include "opl2_rig.h"

namespace drift::opl2 {
namespace {

using test::kRate;

struct FrequencyCase {
  int fnum;
  int block;
  int multRegister;
  double mult;  // the datasheet's multiplier for that register value
};

TEST(Opl2Phase, ToneFrequencyFollowsFnumBlockAndMultiplier) {
  // Block 0 takes even F-numbers: the chip drops bit 0 of F-number << block,
  // so an odd one there sounds half a step of F-number low.
  const FrequencyCase cases[] = {
      {0x200, 4, 1, 1},   {0x2AE, 5, 1, 1},   {0x158, 2, 0, 0.5}, {0x3FE, 0, 2, 2},   {0x2C0, 7, 1, 1},
      {0x101, 3, 3, 3},   {0x0C1, 2, 7, 7},   {0x100, 3, 10, 10}, {0x100, 3, 11, 10}, {0x100, 3, 12, 12},
      {0x100, 3, 13, 12}, {0x100, 3, 14, 15}, {0x100, 3, 15, 15}, {0x345, 1, 9, 9},
  };
  for (const auto& c : cases) {
    Opl2 chip;
    test::setTone(chip, {.fnum = c.fnum, .block = c.block, .mult = c.multRegister});
    const auto s = test::renderSamples(chip, 1 << 17);
    const double expected = c.fnum * std::ldexp(1.0, c.block) * c.mult * kRate / (1 << 20);
    const double measured = test::measuredFrequency(s);
    EXPECT_NEAR(measured / expected, 1.0, 0.001)
        << "fnum " << c.fnum << " block " << c.block << " mult register " << c.multRegister << ": " << measured
        << " Hz, expected " << expected;
  }
}

// Vibrato moves the F-number by its top three bits in eight steps of 1024
// samples: 0, +1/2, +1, +1/2, 0, -1/2, -1, -1/2 of them (halved again when
// shallow). The datasheet: 6.1 Hz, 14 cents deep, 7 cents shallow.
TEST(Opl2Phase, VibratoStepsTheFrequencyAtItsDepthAndRate) {
  constexpr int kFnum = 0x380;  // top three bits: 7
  const int deep[8] = {0, 3, 7, 3, 0, -3, -7, -3};
  const int shallow[8] = {0, 1, 3, 1, 0, -1, -3, -1};
  for (const bool isDeep : {true, false}) {
    Opl2 chip;
    chip.write(0xBD, isDeep ? 0x40 : 0x00);
    test::setTone(chip, {.fnum = kFnum, .block = 5, .car20 = 0x60});  // VIB + EGT
    const auto s = test::renderSamples(chip, 16 * 1024);
    // The table by a pointer: GCC 12 with -fsanitize=undefined reads
    // `(c ? a : b)[i]` wrong when c is false (all -1 here).
    const int* steps = isDeep ? deep : shallow;
    for (int w = 0; w < 16; ++w) {
      const int delta = steps[w % 8];
      const double expected = (kFnum + delta) * 32.0 * kRate / (1 << 20);
      const double measured = test::measuredFrequency(s, w * 1024, (w + 1) * 1024);
      EXPECT_NEAR(measured / expected, 1.0, 0.0002) << (isDeep ? "deep" : "shallow") << " window " << w;
    }
    const double cents = 1200 * std::log2((kFnum + (isDeep ? 7.0 : 3.0)) / kFnum);
    EXPECT_NEAR(cents, isDeep ? 14 : 7, isDeep ? 1.0 : 1.5);
  }
  // The rate: eight steps of 1024 samples.
  EXPECT_NEAR(kRate / 8192, 6.07, 0.01);
}

}  // namespace
}  // namespace drift::opl2
