// The envelope generator against the datasheet's attack and decay times, and
// its stages: sustain level, the sustaining-envelope bit, key-off release and
// a new key-on.
//
// The datasheet gives its times at a 3.6 MHz master clock, where a sample
// lasts 20 us; the chip counts samples, so a time t ms there is t * 50 samples
// here. Its attack table (0 to 100 %) at rates 4..7 reads 2826.24, 2252.80,
// 1884.16 and 1597.44 ms; its decay table (0 to 96 dB) 39,280.64 ms at rate 4,
// halving with every step of 4 in the rate, 2.40 ms at rate 60. The decay
// figures count 480 envelope steps of 0.1875 dB: rate 4's is the 480th step,
// on the 959th update slot of 2048 samples.
#include <gtest/gtest.h>

#include "opl2_rig.h"
#include "tables.h"

namespace drift::opl2 {
namespace {

constexpr int kCarrier = 1;  // channel 0's carrier
// A key-on written in sample 3 is seen by sample 4's envelope step, where the
// envelope counter (4 samples behind the sample index) reads 0.
constexpr std::size_t kKeyOnSeenAtCounterZero = 3;

// The probes show the envelope as the next sample (chip.sample()) computes
// it: that sample's step is taken, since a sample's steps come before its
// writes.

// Samples from now until the carrier's envelope reaches `level` or passes it
// in the direction it moves, at most `limit`.
std::uint64_t samplesUntil(Opl2& chip, int op, int level, bool rising, std::uint64_t limit) {
  std::int16_t sink[1];
  for (std::uint64_t n = 0; n < limit; ++n) {
    const int env = chip.envelope(op);
    if (rising ? env >= level : env <= level) return n;
    chip.render(sink, 1);
  }
  return limit;
}

struct RateCase {
  std::uint8_t rate;   // the attack or decay register value
  bool ksr;
  int block;
  int fnum;            // with the block, sets the key-scale rate
  int effectiveRate;
  std::uint64_t samples;  // from the datasheet
};

// Keyed on at counter 0, a multiple of every slot period: the steps fall where
// the datasheet counts them. Slower rates are slots of 2^(12 - rate / 4)
// samples, so the datasheet's figure (whole slots) is met to one sample: the
// step lands at the start of the sample the datasheet counts to, and shows once
// that sample is rendered.
TEST(Opl2Envelope, AttackTimesMatchTheDatasheet) {
  const RateCase cases[] = {
      {1, false, 1, 0x100, 4, 141'312},  // 2826.24 ms
      {1, true, 0, 0x200, 5, 112'640},   // 2252.80 ms: key-scale rate 1 from F-number bit 9
      {1, true, 1, 0x100, 6, 94'208},    // 1884.16 ms: block 1
      {1, false, 7, 0x200, 7, 79'872},   // 1597.44 ms: without KSR, (7 * 2 + 1) >> 2 = 3
      {10, false, 1, 0x100, 40, 276},    // 5.52 ms
      {11, true, 0, 0x200, 45, 110},     // 2.20 ms
      {12, false, 0, 0x100, 48, 70},     // 1.40 ms
      {13, false, 0, 0x100, 52, 35},     // 0.70 ms
      {14, false, 0, 0x100, 56, 19},     // 0.38 ms
      {14, true, 0, 0x200, 57, 15},      // 0.30 ms
  };
  for (const auto& c : cases) {
    Opl2 chip;
    chip.skip(kKeyOnSeenAtCounterZero);
    test::setTone(chip, {.fnum = c.fnum,
                         .block = c.block,
                         .car20 = static_cast<std::uint8_t>(0x20 | (c.ksr ? 0x10 : 0)),
                         .car60 = static_cast<std::uint8_t>(c.rate << 4)});
    const std::uint64_t n = samplesUntil(chip, kCarrier, 0, false, 200'000);
    EXPECT_NEAR(static_cast<double>(n), static_cast<double>(c.samples), 1.0) << "rate " << c.effectiveRate;
  }
  // Rates 60-63 reach full level in the step that sees the key-on.
  Opl2 chip;
  test::setTone(chip, {.car60 = 0xF0, .settle = false});
  EXPECT_EQ(chip.envelope(kCarrier), 511) << "the sample written in";
  chip.skip(1);
  EXPECT_EQ(chip.envelope(kCarrier), 0);
}

TEST(Opl2Envelope, DecayAndReleaseTimesMatchTheDatasheet) {
  const struct {
    std::uint8_t rate;
    std::uint64_t samples;
  } cases[] = {{1, 1'964'032}, {10, 3'836}, {15, 120}};
  for (const auto& c : cases) {
    // Decay: from full level at key-on, sustain level 15 (93 dB). The key-on's
    // step and the change to the decay take a sample each: the decay's own
    // time counts from the next sample.
    Opl2 chip;
    chip.skip(kKeyOnSeenAtCounterZero);
    test::setTone(chip, {.car60 = static_cast<std::uint8_t>(0xF0 | c.rate), .car80 = 0xF0});
    chip.skip(1);
    EXPECT_NEAR(static_cast<double>(samplesUntil(chip, kCarrier, 480, true, 3'000'000)), c.samples, 1.0)
        << "decay rate " << int(c.rate) * 4;

    // Release: the same times, from the key-off.
    Opl2 held;
    test::setTone(held, {.car80 = c.rate});
    held.skip(8192 + kKeyOnSeenAtCounterZero - held.sample());  // a key-off seen at counter 8192
    held.write(0xB0, 0x06);
    held.skip(1);
    EXPECT_NEAR(static_cast<double>(samplesUntil(held, kCarrier, 480, true, 3'000'000)), c.samples, 1.0)
        << "release rate " << int(c.rate) * 4;
  }
}

// The decay stops at the sustain level (3 dB steps, 15 meaning 93 dB). With
// the sustaining-envelope bit the level holds until key-off; without it the
// envelope goes on at the release rate.
TEST(Opl2Envelope, SustainHoldsWithTheSustainingBitAndReleasesWithout) {
  const struct {
    std::uint8_t sustain;
    int level;
  } levels[] = {{0, 0}, {1, 16}, {5, 80}, {14, 224}, {15, 496}};
  for (const auto& l : levels) {
    Opl2 chip;
    test::setTone(chip, {.car60 = 0xFC, .car80 = static_cast<std::uint8_t>(l.sustain << 4 | 0x0F)});
    chip.skip(20'000);
    EXPECT_EQ(chip.envelope(kCarrier), l.level) << "sustain level " << int(l.sustain);
  }
  Opl2 percussive;
  test::setTone(percussive, {.car20 = 0x00, .car60 = 0xFC, .car80 = 0x58});
  const std::uint64_t toSustain = samplesUntil(percussive, kCarrier, 80, true, 100'000);
  percussive.skip(2);
  EXPECT_LT(toSustain, 2'000u);
  EXPECT_GT(samplesUntil(percussive, kCarrier, 480, true, 100'000), 10'000u) << "on at release rate 32";
  EXPECT_EQ(percussive.envelope(kCarrier), 480);
}

// A key-on during the release attacks from the level reached, and restarts the
// phase, in the sample after the one it is written in, which is heard one
// sample later again: the first two samples from the write still sound the
// released note, the third the restarted phase at one increment.
TEST(Opl2Envelope, KeyOnAgainAttacksFromThePresentLevelAndRestartsThePhase) {
  Opl2 chip;
  test::setTone(chip, {.fnum = 0x123, .block = 2, .car60 = 0x5F, .car80 = 0x06});
  chip.skip(5'000);
  chip.write(0xB0, 0x09);  // key off
  samplesUntil(chip, kCarrier, 200, true, 100'000);
  const int released = chip.envelope(kCarrier);
  Opl2 untouched = chip;
  chip.write(0xB0, 0x29);  // key on
  std::int16_t out[3];
  chip.render(out, 2);
  EXPECT_EQ(std::vector<std::int16_t>(out, out + 2), test::renderSamples(untouched, 2)) << "before the restart";
  EXPECT_LE(chip.envelope(kCarrier), released) << "no jump back to silence";
  EXPECT_GT(chip.envelope(kCarrier), 150);
  // One increment, 0x123 in 2^-9 of a phase index: index 1, log-sine entry
  // 1731, plus the attenuation.
  const int att = chip.attenuation(kCarrier);
  chip.render(out + 2, 1);
  const auto& mag = magnitudeTable();
  EXPECT_EQ(logSinRom()[1], 1731);
  EXPECT_EQ(out[2], mag[std::min<int>(1731 + att * 8, kSilentLog)]);
}

// The chip sees the key once a sample: a key-off and a key-on written within
// one sample leave the note as it was (no restart, no release); a sample
// apart, the note restarts.
TEST(Opl2Envelope, KeyOffAndOnWithinOneSampleAreNeverSeen) {
  const struct {
    std::size_t gap;  // samples between the key-off and the key-on
    bool restarts;
  } cases[] = {{0, false}, {1, true}};
  for (const auto& c : cases) {
    Opl2 chip;
    test::setTone(chip, {.fnum = 0x123, .car60 = 0xF4, .car80 = 0x2F});  // decaying
    chip.skip(1'000);
    Opl2 untouched = chip;
    chip.write(0xB0, 0x05);
    chip.skip(c.gap);
    chip.write(0xB0, 0x25);
    untouched.skip(c.gap);
    const bool same = test::renderSamples(chip, 4'000) == test::renderSamples(untouched, 4'000);
    EXPECT_EQ(same, !c.restarts) << "gap " << c.gap;
  }
}

// Attack rates 60-63 act at the key-on alone. Raised to 15 after the key-on,
// the attack rate leaves the envelope where it stands (silent from rate 0, or
// part-way from a slow attack) until the next key-on, which jumps.
TEST(Opl2Envelope, AttackRateFifteenActsOnlyAtKeyOn) {
  const struct {
    std::uint8_t firstAttack;  // register 0x60 bits 7-4 at the key-on
    std::size_t before;        // samples before the attack rate is raised
    int level;                 // the envelope then, and after
  } cases[] = {{0x00, 100, 511}, {0x10, 6'000, 447}};
  for (const auto& c : cases) {
    Opl2 chip;
    test::setTone(chip, {.car60 = c.firstAttack});
    chip.skip(c.before);
    ASSERT_EQ(chip.envelope(kCarrier), c.level);
    chip.write(0x63, 0xF0);
    chip.skip(10'000);
    EXPECT_EQ(chip.envelope(kCarrier), c.level) << "attack " << int(c.firstAttack >> 4);
    chip.write(0xB0, 0x06);
    chip.skip(2);
    chip.write(0xB0, 0x26);
    chip.skip(2);
    EXPECT_EQ(chip.envelope(kCarrier), 0) << "the next key-on";
  }
}

// The samples in which the carrier's envelope changes, the first `count`
// from now (the step of sample s shows once the samples before s are
// rendered).
std::vector<std::uint64_t> changes(Opl2& chip, std::size_t count, std::uint64_t limit = 20'000) {
  std::vector<std::uint64_t> at;
  int level = chip.envelope(kCarrier);
  std::int16_t sink[1];
  while (at.size() < count && chip.sample() < limit) {
    chip.render(sink, 1);
    if (chip.envelope(kCarrier) != level) at.push_back(chip.sample());
    level = chip.envelope(kCarrier);
  }
  return at;
}

// The envelope counter runs 4 samples behind the sample index. A key-on
// written in sample w is seen in sample w + 1 (the jump of rates 60-63 lands
// there, and nothing else); the attack steps from w + 2 on; full level
// changes to the decay in a step of its own, the decay steps after it. Slow
// rates step on counter multiples of their slot period (rate 4: 2048, slots
// 1, 3, ...); rates 48-59 every sample by their pattern (below), rate 48 on
// odd samples.
TEST(Opl2Envelope, FirstStepsFallOnTheEnvelopeCounter) {
  const struct {
    std::uint8_t reg60;  // attack rate, decay rate
    std::uint64_t written;
    std::vector<std::uint64_t> changes;
  } cases[] = {
      {0x10, 3, {2052, 6148}},    // attack rate 4: counter 2048, 6144
      {0x10, 900, {2052, 6148}},
      {0xC0, 3, {5, 7, 9}},       // attack rate 48: odd samples
      {0xF1, 3, {4, 2052, 6148}},  // full level at the key-on, decay rate 4
      {0xF1, 2050, {2051, 6148}},  // the change to the decay falls on 2048: no step there
      {0xFC, 3, {4, 7, 9}},        // decay rate 48: not sample 5, the change's
      {0xFD, 3, {4, 6, 7, 8}},     // decay rate 52: every sample from sample 6
  };
  for (const auto& c : cases) {
    Opl2 chip;
    chip.skip(c.written);
    test::setTone(chip, {.car60 = c.reg60, .car80 = 0xF0, .settle = false});
    EXPECT_EQ(changes(chip, c.changes.size()), c.changes) << std::hex << "0x60 = " << int(c.reg60) << std::dec
                                                          << ", written in " << c.written;
  }
}

// Rates 48-59 (R = rate >> 2 in 12..14, k = rate & 3) step every sample j by
// 2^(R - 13 + b), b taken from k's row at index ((j - 2) >> 1) & 3:
//   k = 0: 0 0 0 0   k = 1: 1 0 0 0   k = 2: 1 0 1 0   k = 3: 1 1 1 0
// each entry held for two samples; at R = 12 with b = 0 the step is 1 on odd
// j only. For j = 6..13 the index runs 2 2 3 3 0 0 1 1.
TEST(Opl2Envelope, RatesFortyEightToFiftyNineStepEverySampleByTheirPattern) {
  const struct {
    int rate;
    std::vector<int> increments;  // samples 6 to 13
  } cases[] = {
      {48, {0, 1, 0, 1, 0, 1, 0, 1}}, {49, {0, 1, 0, 1, 1, 1, 0, 1}}, {50, {1, 1, 0, 1, 1, 1, 0, 1}},
      {51, {1, 1, 0, 1, 1, 1, 1, 1}}, {52, {1, 1, 1, 1, 1, 1, 1, 1}}, {53, {1, 1, 1, 1, 2, 2, 1, 1}},
      {54, {2, 2, 1, 1, 2, 2, 1, 1}}, {55, {2, 2, 1, 1, 2, 2, 2, 2}}, {56, {2, 2, 2, 2, 2, 2, 2, 2}},
      {57, {2, 2, 2, 2, 4, 4, 2, 2}}, {58, {4, 4, 2, 2, 4, 4, 2, 2}}, {59, {4, 4, 2, 2, 4, 4, 4, 4}},
  };
  for (const auto& c : cases) {
    // Full level seen in sample 4, the change to the decay in 5, the decay
    // steps from sample 6.
    const int k = c.rate & 3;
    Opl2 chip;
    chip.skip(kKeyOnSeenAtCounterZero);
    test::setTone(chip, {.fnum = (k & 1) ? 0x200 : 0x100,
                         .block = k >> 1,
                         .car20 = 0x30,  // EGT, KSR: the key-scale rate k adds whole
                         .car60 = static_cast<std::uint8_t>(0xF0 | (c.rate >> 2)),
                         .car80 = 0xF0,
                         .settle = false});
    chip.skip(5 - chip.sample());
    std::vector<int> increments;
    for (int i = 0; i < 8; ++i) {
      const int before = chip.envelope(kCarrier);
      chip.skip(1);
      increments.push_back(chip.envelope(kCarrier) - before);
    }
    EXPECT_EQ(increments, c.increments) << "rate " << c.rate;
  }
}

// The decay ends only where the level's top five bits equal the sustain
// level. Lowered under the level reached, the sustain level is never met and
// the decay goes on to silence; written equal to it, the decay stops there;
// raised above it, the decay goes on to it.
TEST(Opl2Envelope, TheDecayEndsWhereTheLevelEqualsTheSustainLevel) {
  const struct {
    std::uint8_t newSustain;  // written when the level is 100 (top bits 6)
    int level;                // where the envelope rests
  } cases[] = {{2, 511}, {6, 100}, {9, 144}, {15, 496}};
  for (const auto& c : cases) {
    Opl2 chip;
    // EGT; full level at once, then decay rate 52 (1 a sample), sustain 15.
    test::setTone(chip, {.car60 = 0xFD, .car80 = 0xF0});
    samplesUntil(chip, kCarrier, 100, true, 1'000);
    ASSERT_EQ(chip.envelope(kCarrier), 100);
    chip.write(0x83, static_cast<std::uint8_t>(c.newSustain << 4));
    chip.skip(2'000);
    EXPECT_EQ(chip.envelope(kCarrier), c.level) << "sustain level " << int(c.newSustain);
  }
}

// Steps come before the writes of their sample: a rate written in the sample
// of a due step leaves that step as the old rate had it and changes only the
// steps after it. A key-off seen in a sample where the old stage's step is
// due still takes that step, then releases.
TEST(Opl2Envelope, TheStepDueInASampleIsTakenBeforeItsWritesAndKeyChanges) {
  // The decay at rate 60 (4 a sample) from full level; release rate 0 holds
  // the level once released. In sample 10 the decay has taken steps 6..10.
  const struct {
    const char* what;
    std::uint8_t reg, value;
    int level;  // the level from then on
  } cases[] = {
      {"decay rate 0 written", 0x63, 0xF0, 20},
      {"decay rate 4 written", 0x63, 0xF1, 20},  // its next slot is sample 2052
      {"key-off written: seen in 11, whose step is due", 0xB0, 0x06, 24},
  };
  for (const auto& c : cases) {
    Opl2 chip;
    chip.skip(kKeyOnSeenAtCounterZero);
    test::setTone(chip, {.car60 = 0xFF, .car80 = 0xF0, .settle = false});
    chip.skip(10 - chip.sample());
    ASSERT_EQ(chip.envelope(kCarrier), 20);
    chip.write(c.reg, c.value);
    chip.skip(100);
    EXPECT_EQ(chip.envelope(kCarrier), c.level) << c.what;
  }
}

// The order within a sample's step, which the key restarts follow: the step
// due in the old stage, then the key bits as written before the sample (a
// key-on restarts the attack and the phase from the level that step left).
// A key-off seen in sample s and a key-on in s + 1: the release's step due
// in s + 1 is taken before the attack starts.
TEST(Opl2Envelope, AKeyOnSeenWhereTheReleaseStepIsDueTakesItFirst) {
  Opl2 chip;
  chip.skip(kKeyOnSeenAtCounterZero);
  // Decay rate 0 holds full level; release rate 60 (4 a sample); attack rate
  // 13 (52: the attack's steps every sample).
  test::setTone(chip, {.car60 = 0xD0, .car80 = 0x0F, .settle = false});
  samplesUntil(chip, kCarrier, 0, false, 1'000);
  chip.skip(10);
  ASSERT_EQ(chip.envelope(kCarrier), 0);
  const std::uint64_t s = chip.sample();
  chip.write(0xB0, 0x06);  // key off, seen in s + 1
  chip.skip(1);
  chip.write(0xB0, 0x26);  // key on, seen in s + 2
  chip.skip(1);
  EXPECT_EQ(chip.sample(), s + 2);
  EXPECT_EQ(chip.envelope(kCarrier), 4) << "the key-off's sample stepped the decay (rate 0: none), s + 2 the release";
  chip.skip(1);
  EXPECT_LT(chip.envelope(kCarrier), 4) << "attacking from s + 3";
}

}  // namespace
}  // namespace drift::opl2
