// The operator's output stage: the four waveforms and their enable bit, the
// two connections and the modulator's feedback, sample for sample against the
// documented formulas:
//   log-sine ROM   round(-log2(sin((i + 0.5) * pi / 512)) * 256)
//   exp ROM        round((2^(i / 256) - 1) * 1024)
//   magnitude      ((exp[~L & 0xFF] | 0x400) << 1) >> (L >> 8), L = log-sine + attenuation * 8
//   sign           the negative half-wave is the magnitude's one's complement
#include <gtest/gtest.h>

#include <cmath>

#include "opl2_rig.h"

namespace drift::opl2 {
namespace {

// The sine operator's output for a phase index and an attenuation in
// envelope units, from the formulas above.
int sineOut(int index, int att) {
  index &= 1023;
  const int quarter = (index & 0x100) ? (~index & 0xFF) : (index & 0xFF);
  const double pi = std::acos(-1.0);
  const int logSin = static_cast<int>(std::lround(-std::log2(std::sin((quarter + 0.5) * pi / 512)) * 256));
  const int l = logSin + att * 8;
  const int e = static_cast<int>(std::lround((std::exp2((~l & 0xFF) / 256.0) - 1) * 1024));
  const int magnitude = l >= 4096 ? 0 : ((e | 0x400) << 1) >> (l >> 8);
  return (index & 0x200) ? ~magnitude : magnitude;
}

// F-number 0x200, block 1, multiplier 1: one phase index a sample. The key-on
// restarts the phase at one increment, so rendered sample i (1..1023) plays
// entry i; sample 0 is the silent one before the key-on.
std::vector<std::int16_t> oneCycle(std::uint8_t waveSelect, std::uint8_t waveform) {
  Opl2 chip;
  test::setTone(chip, {.fnum = 0x200, .block = 1, .mult = 1, .carE0 = waveform});
  chip.write(0x01, waveSelect);
  return test::renderSamples(chip, 1024);
}

TEST(Opl2Wave, FourWaveformsEntryByEntry) {
  const auto sine = oneCycle(0x20, 0);
  EXPECT_EQ(sine[0], 0);
  for (int i = 1; i < 1024; ++i) ASSERT_EQ(sine[i], sineOut(i, 0)) << "sine entry " << i;
  EXPECT_EQ(sine[256], 4084);
  EXPECT_EQ(sine[768], -4085);

  const auto half = oneCycle(0x20, 1);
  const auto absolute = oneCycle(0x20, 2);
  const auto quarter = oneCycle(0x20, 3);
  for (int i = 1; i < 1024; ++i) {
    const int positive = i == 512 ? sineOut(0, 0) : sine[i & 511];
    ASSERT_EQ(half[i], i < 512 ? positive : 0) << "half sine " << i;
    ASSERT_EQ(absolute[i], positive) << "absolute sine " << i;
    ASSERT_EQ(quarter[i], (i & 256) ? 0 : positive) << "quarter sine " << i;
  }
}

// Register 0x01 bit 5 gates the waveform registers: while it is clear every
// operator plays a sine, and the waveform written meanwhile takes effect when
// it is set.
TEST(Opl2Wave, WaveformSelectEnableGatesTheWaveforms) {
  const auto sine = oneCycle(0x20, 0);
  for (std::uint8_t w = 1; w < 4; ++w) {
    EXPECT_EQ(oneCycle(0x00, w), sine) << "waveform " << int(w) << " while disabled";
    EXPECT_EQ(oneCycle(0xDF, w), sine) << "the other bits of 0x01 do not enable it";
  }
  Opl2 chip;
  chip.write(0x01, 0x00);
  test::setTone(chip, {.fnum = 0x200, .block = 1, .carE0 = 1});
  chip.write(0x01, 0x00);
  chip.write(0xE3, 0x01);
  chip.write(0x01, 0x20);
  const auto enabled = test::renderSamples(chip, 1024);
  EXPECT_EQ(enabled, oneCycle(0x20, 1));
}

// Two audible operators on channel 0 with full-level attacks, keyed and
// rendered through the sample the key-on is written in: the next sample
// rendered is the one before the key-on's (silent), the one after it the
// first at the restarted phases (one increment); the modulator at
// `modLevel` (TL) and multiplier 3.
Opl2 twoOperators(std::uint8_t c0, std::uint8_t modLevel, std::uint8_t carrierAttack = 0xF0) {
  Opl2 chip;
  chip.write(0x01, 0x20);
  chip.write(0x20, 0x23);  // modulator: EGT, multiplier 3
  chip.write(0x40, modLevel);
  chip.write(0x60, 0xF0);
  chip.write(0x23, 0x21);  // carrier: EGT, multiplier 1
  chip.write(0x43, 0x00);
  chip.write(0x63, carrierAttack);
  chip.write(0xE3, 0x01);  // the carrier's waveform: half sine (silent: 0, never -1)
  chip.write(0xC0, c0);
  chip.write(0xA0, 0x00);
  chip.write(0xB0, 0x26);  // key on, block 1, F-number 0x200: the carrier steps one index a sample
  chip.skip(1);            // the sample written in sounds the chip before the key-on
  return chip;
}

// FM: the modulator's output (13 bits) is added to the carrier's phase index.
TEST(Opl2Wave, FrequencyModulationOffsetsTheCarriersPhase) {
  Opl2 chip = twoOperators(0x00, 20);
  chip.write(0xE3, 0x00);  // carrier back to sine
  const auto s = test::renderSamples(chip, 4097);
  EXPECT_EQ(s[0], 0);
  for (int i = 1; i <= 4096; ++i) {
    const int modulator = sineOut(3 * i, 20 * 4);
    ASSERT_EQ(s[i], sineOut(i + modulator, 0)) << "sample " << i;
  }
}

// Additive: the channel outputs both operators. Feedback: the modulator's
// phase is offset by its last two outputs' sum shifted right by 9 - FB
// (FB 1: up to pi/16, FB 7: up to 4 pi, as the datasheet lists).
TEST(Opl2Wave, AdditiveConnectionAndFeedback) {
  for (int fb = 0; fb < 8; ++fb) {
    // The carrier never attacks: its half sine stays 0, the output is the modulator's.
    Opl2 chip = twoOperators(static_cast<std::uint8_t>(fb << 1 | 1), 0, 0x00);
    const auto s = test::renderSamples(chip, 4097);
    int o1 = 0, o2 = 0;  // the sample before the key-on: silent
    for (int i = 1; i <= 4096; ++i) {
      const int offset = fb ? (o1 + o2) >> (9 - fb) : 0;
      const int out = sineOut(3 * i + offset, 0);
      ASSERT_EQ(s[i], out) << "feedback " << fb << " sample " << i;
      o2 = o1;
      o1 = out;
    }
  }
  Opl2 both = twoOperators(0x01, 12);
  both.write(0xE3, 0x00);
  const auto s = test::renderSamples(both, 4097);
  for (int i = 1; i <= 4096; ++i) ASSERT_EQ(s[i], sineOut(3 * i, 12 * 4) + sineOut(i, 0)) << "sample " << i;
}

}  // namespace
}  // namespace drift::opl2
