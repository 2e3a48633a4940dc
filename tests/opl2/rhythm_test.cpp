// The rhythm section's phases and the noise register behind them.
//
// The hi-hat, cymbal and snare play phase indexes made each sample from bits
// of the hi-hat's (hhN) and the cymbal's (tcN) 10-bit phase counters and bit
// 0 of the noise register (n):
//   x = (hh2 XOR hh7) OR (hh3 XOR tc5) OR (tc3 XOR tc5)
//   hi-hat: x in bit 9, plus 0xD0 when x XOR n is 1, 0x34 when it is 0
//   cymbal: x in bit 9, plus 0x80
//   snare:  hh8 in bit 9, (hh8 XOR n) in bit 8
// The noise register has 23 bits, starts at 1, and steps 36 times a sample,
// once an operator slot: right by one with (bit 0 XOR bit 14) entering at bit
// 22.
#include <gtest/gtest.h>

#include "opl2_rig.h"
#include "tables.h"

namespace drift::opl2 {
namespace {

// Values of the noise register after k steps from power-on, worked by hand
// from the recurrence: the single 1 walks down from bit 22 and, reaching bit
// 14, feeds a new 1 in at bit 22. A sample is 36 steps, one an operator slot.
TEST(Opl2Rhythm, NoiseRegisterFromPowerOn) {
  const struct {
    std::uint64_t steps;
    std::uint32_t value;
  } cases[] = {{0, 0x000001},  {1, 0x400000},  {2, 0x200000},  {8, 0x008000},  {9, 0x004000},
               {10, 0x402000}, {11, 0x201000}, {18, 0x004020}, {19, 0x402010}, {23, 0x040201},
               {24, 0x420100}, {28, 0x442010}, {32, 0x044201}, {33, 0x022100}, {36, 0x004420},
               {37, 0x402210}};
  std::uint32_t r = 1;
  std::uint64_t steps = 0;
  for (const auto& c : cases) {
    for (; steps < c.steps; ++steps) r = Opl2::nextNoise(r);
    EXPECT_EQ(r, c.value) << "after " << c.steps << " steps";
  }
  // The register runs 36 steps a sample, whether rhythm mode is on or not,
  // and however far the chip runs between looks at it.
  for (const bool rhythm : {false, true}) {
    Opl2 chip;
    if (rhythm) chip.write(0xBD, 0x20);
    EXPECT_EQ(chip.noise(), 1u);
    chip.skip(1);
    EXPECT_EQ(chip.noise(), 0x004420u) << "rhythm " << rhythm;
    r = 0x004420;
    for (const std::uint64_t samples : {2, 3, 100, 30'000}) {
      for (std::uint64_t i = 36 * chip.sample(); i < 36 * samples; ++i) r = Opl2::nextNoise(r);
      chip.skip(samples - chip.sample());
      EXPECT_EQ(chip.noise(), r) << "after " << samples << " samples, rhythm " << rhythm;
    }
  }
}

// A maximal-length register: every non-zero 23-bit value once, then back.
TEST(Opl2Rhythm, NoiseRegisterPeriod) {
  std::uint32_t r = 1;
  std::uint32_t period = 0;
  do {
    r = Opl2::nextNoise(r);
    ++period;
    ASSERT_LT(r, 1u << 23);
  } while (r != 1 && period < (1u << 23));
  EXPECT_EQ(period, (1u << 23) - 1);
}

// A drum: its key bit, the channel it counts in (twice) and its operator's
// register offset.
struct Drum {
  const char* name;
  std::uint8_t key;  // register 0xBD bit
  int channel;
  std::uint8_t slot;
};
const Drum kHiHat{"hi-hat", 0x01, 7, 0x11};
const Drum kSnare{"snare", 0x08, 7, 0x14};
const Drum kCymbal{"cymbal", 0x02, 8, 0x15};

// The F-number, block and multiplier register value of the hi-hat's and the
// cymbal's phase counters.
struct Counters {
  int hhFnum, hhBlock, hhMult;
  int tcFnum, tcBlock, tcMult;
};

// The drum's phase index by the rule, for the counters' phase indexes (the
// hi-hat's own x takes the cymbal counter of the sample before, the
// cymbal's the one of its own sample) and the noise register at the
// sample's start (the hi-hat takes bit 0 after the sample's 13th step, the
// snare after the 16th).
std::uint32_t rulePhase(const Drum& d, std::uint32_t hh, std::uint32_t tc, std::uint32_t tcBefore,
                        std::uint32_t noise) {
  const auto bit = [](std::uint32_t v, int b) { return (v >> b) & 1; };
  const auto x = [&](std::uint32_t t) {
    return (bit(hh, 2) ^ bit(hh, 7)) | (bit(hh, 3) ^ bit(t, 5)) | (bit(t, 3) ^ bit(t, 5));
  };
  std::uint32_t r = noise;
  for (int i = 0; i < 13; ++i) r = Opl2::nextNoise(r);
  const std::uint32_t hhNoise = r & 1;
  for (int i = 13; i < 16; ++i) r = Opl2::nextNoise(r);
  const std::uint32_t sdNoise = r & 1;
  if (d.key == kHiHat.key) return (x(tcBefore) << 9) + ((x(tcBefore) ^ hhNoise) ? 0xD0 : 0x34);
  if (d.key == kCymbal.key) return (x(tc) << 9) + 0x80;
  return (bit(hh, 8) << 9) | ((bit(hh, 8) ^ sdNoise) << 8);
}

// Each drum alone at full level on a sine (every other operator of channels
// 7 and 8 unkeyed on a half sine, so it adds exactly 0): its channel's
// output, sample by sample, is twice the sine at the phase the rule gives,
// one sample after the sample that computes it.
TEST(Opl2Rhythm, DrumPhasesFollowTheCountersAndTheNoise) {
  const Counters settings[] = {
      {0x200, 1, 1, 0x200, 1, 1},   // both counters one index a sample
      {0x200, 1, 1, 0x200, 3, 1},   // cymbal four times faster
      {0x2F0, 5, 1, 0x1A3, 4, 3},   // unrelated, fast
      {0x155, 2, 2, 0x3FF, 0, 1},   // hi-hat fast, cymbal slow
      {0x081, 0, 1, 0x2C4, 6, 15},  // hi-hat a fraction of an index a sample
  };
  const std::int16_t* out = outputTable().data();
  const auto& sine = waveTables()[0];
  constexpr std::size_t kSamples = 3000;
  for (const Counters& c : settings) {
    for (const Drum& d : {kHiHat, kSnare, kCymbal}) {
      Opl2 chip;
      chip.write(0x01, 0x20);
      for (const std::uint8_t slot : {0x11, 0x14, 0x12, 0x15}) {
        const bool sounds = slot == d.slot;
        const int mult = slot == 0x11 ? c.hhMult : slot == 0x15 ? c.tcMult : 1;
        chip.write(static_cast<std::uint8_t>(0x20 + slot), static_cast<std::uint8_t>(0x20 | mult));
        chip.write(static_cast<std::uint8_t>(0x40 + slot), 0x00);
        chip.write(static_cast<std::uint8_t>(0x60 + slot), 0xF0);
        chip.write(static_cast<std::uint8_t>(0x80 + slot), 0x00);
        chip.write(static_cast<std::uint8_t>(0xE0 + slot), sounds ? 0 : 1);
      }
      chip.write(0xA7, static_cast<std::uint8_t>(c.hhFnum & 0xFF));
      chip.write(0xB7, static_cast<std::uint8_t>(c.hhBlock << 2 | c.hhFnum >> 8));
      chip.write(0xA8, static_cast<std::uint8_t>(c.tcFnum & 0xFF));
      chip.write(0xB8, static_cast<std::uint8_t>(c.tcBlock << 2 | c.tcFnum >> 8));
      chip.write(0xBD, static_cast<std::uint8_t>(0x20 | d.key));
      const auto s = test::renderSamples(chip, kSamples, static_cast<std::uint16_t>(1 << d.channel));

      // The counters' increments, in 1/2^19 cycle a sample (opl2.h).
      const auto step = [](int fnum, int block, int mult) {
        return static_cast<std::uint64_t>(((fnum << block) >> 1) * kMultiplierTimesTwo[mult] >> 1);
      };
      const std::uint64_t hhStep = step(c.hhFnum, c.hhBlock, c.hhMult);
      const std::uint64_t tcStep = step(c.tcFnum, c.tcBlock, c.tcMult);
      // The key-on is seen in sample 1, which restarts the keyed drum's
      // counter at one increment: in sample k both counters stand at k
      // increments, the unkeyed one running from power-on. Sample k is heard
      // in output sample k + 1; output samples 0 and 1 are silent.
      ASSERT_EQ(s[0], 0) << d.name;
      ASSERT_EQ(s[1], 0) << d.name;
      std::uint32_t noise = Opl2::nextNoiseSample(1);  // at the start of sample 1
      for (std::size_t k = 1; k + 1 < kSamples; ++k) {
        const auto hh = static_cast<std::uint32_t>((k * hhStep >> 9) & 1023);
        const auto tc = static_cast<std::uint32_t>((k * tcStep >> 9) & 1023);
        const auto tcBefore = static_cast<std::uint32_t>(((k - 1) * tcStep >> 9) & 1023);
        const std::uint32_t phase = rulePhase(d, hh, tc, tcBefore, noise);
        ASSERT_EQ(s[k + 1], 2 * out[sine[phase]]) << d.name << " in sample " << k << ": phase index 0x" << std::hex
                                                  << phase << " (hh 0x" << hh << ", tc 0x" << tc << ", tc before 0x"
                                                  << tcBefore << ", noise 0x" << noise << ")";
        noise = Opl2::nextNoiseSample(noise);
      }
    }
  }
}

}  // namespace
}  // namespace drift::opl2
