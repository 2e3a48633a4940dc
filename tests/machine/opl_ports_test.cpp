// The FM chip's ports: register writes with their times, the two timers and
// their status flags (the synthesizer's model, sample-exact), the sound of
// every write at its virtual time, and a PC without the chip.
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "timed_opl2.h"

#include "machine.h"

namespace drift::machine {
namespace {

void fmOut(Machine& m, std::uint8_t reg, std::uint8_t value) {
  m.out(0x388, reg);
  m.out(0x389, value);
}

// Lets `duration` pass with reads of a port nothing polls.
void spend(Machine& m, Nanos duration) {
  const Nanos end = m.now() + duration;
  while (m.now() < end) m.in(0x61);
}

TEST(FmChip, RegisterWritesReachTheSinkWithTheirTimes) {
  Machine m;
  std::vector<FmChip::RegisterWrite> writes;
  m.fmChip().onRegisterWrite([&](const FmChip::RegisterWrite& w) { writes.push_back(w); });
  const Nanos start = m.now();
  fmOut(m, 0xB0, 0x2D);
  m.out(0x389, 0x0D);  // the latch holds: the same register again
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].time, start + kPortAccessCost);
  EXPECT_EQ(writes[0].reg, 0xB0);
  EXPECT_EQ(writes[1].reg, 0xB0);
  EXPECT_EQ(m.fmChip().reg(0xB0), 0x0D);
  EXPECT_EQ(m.in(0x389), 0xFF) << "the data port is write-only";
}

// The chip's sample that time t falls in, and that sample's first nanosecond
// (chip_clock.h, tested in tests/chipclock).
std::uint64_t sampleOf(Nanos t) { return chipclock::chipSampleAt(t); }
Nanos startOf(std::uint64_t s) { return FmChip::sampleStart(s); }

// The usual detection: timers reset, no flag (status 0x06: an OPL2's bits
// 2..1 read 1); timer 1 from 0xFF started unmasked, and one step later (4
// samples, 80.46 us, on the free-running prescaler) timer 1 and IRQ are
// flagged, from the first nanosecond of the overflow sample on.
TEST(FmChip, TimerOneFlagsAtItsOverflowSampleAndTheResetClearsIt) {
  Machine m;
  fmOut(m, 0x04, 0x60);
  fmOut(m, 0x04, 0x80);
  EXPECT_EQ(m.in(0x388) & 0xE0, 0x00);
  fmOut(m, 0x02, 0xFF);
  m.out(0x388, 0x04);
  const Nanos start = m.now();
  m.out(0x389, 0x21);  // start timer 1, mask timer 2
  EXPECT_EQ(m.in(0x388), 0x06);
  const std::uint64_t overflow = (sampleOf(start) / 4 + 1) * 4;  // the next step of the prescaler
  m.advanceTo(startOf(overflow) - 1);
  EXPECT_EQ(m.in(0x388), 0x06) << "one nanosecond before the overflow sample";
  EXPECT_EQ(m.in(0x388), 0xC6);
  fmOut(m, 0x04, 0x80);
  EXPECT_EQ(m.in(0x388), 0x06) << "flags reset; the next overflow is a step (80.46 us) away";
  m.advanceTo(startOf(overflow + 4) - 1);
  EXPECT_EQ(m.in(0x388), 0x06);
  EXPECT_EQ(m.in(0x388), 0xC6) << "the timer runs on after the reset";
}

TEST(FmChip, TimerTwoCountsIn321MicrosecondStepsAndMasksHoldFlagsBack) {
  Machine m;
  fmOut(m, 0x03, 0xFE);  // two steps of 16 samples: 643.6 us
  fmOut(m, 0x04, 0x02);
  spend(m, 620'000);
  EXPECT_EQ(m.in(0x388), 0x06);
  spend(m, 50'000);
  EXPECT_EQ(m.in(0x388), 0xA6);

  fmOut(m, 0x04, 0x80);
  fmOut(m, 0x02, 0x00);
  fmOut(m, 0x04, 0x41 | 0x02);  // timer 1 masked and running, timer 2 on
  spend(m, 256 * 81'000);
  EXPECT_EQ(m.in(0x388), 0xA6) << "timer 1 overflowed masked: no flag";
  fmOut(m, 0x04, 0x00);  // both stopped: flags stay until the reset
  EXPECT_EQ(m.in(0x388), 0xA6);
}

// The bus answers with the synthesizer's model: the same status as the chip
// itself gives at the same sample, through starts, masks, resets and presets.
TEST(FmChip, StatusIsTheSynthesizersAtEverySample) {
  Machine m;
  m.enableFmSound();
  opl2::Timers model;
  const struct {
    Nanos at;
    std::uint8_t reg, value;
  } writes[] = {{10'000, 0x02, 0xF0}, {20'000, 0x03, 0xFC}, {30'000, 0x04, 0x03}, {900'000, 0x04, 0x80},
                {950'000, 0x04, 0x43}, {1'500'000, 0x02, 0xFE}, {2'000'000, 0x04, 0x01}, {2'600'000, 0x04, 0x80}};
  std::size_t next = 0;
  while (m.now() < 4'000'000) {
    if (next < std::size(writes) && m.now() >= writes[next].at) {
      m.out(0x388, writes[next].reg);
      const Nanos t = m.now();
      m.out(0x389, writes[next].value);
      model.write(writes[next].reg, writes[next].value, sampleOf(t));
      ++next;
    }
    const Nanos t = m.now();
    ASSERT_EQ(m.in(0x388), model.statusAt(sampleOf(t))) << "at " << t << " ns";
  }
}

TEST(FmChip, StatusDoesNotDependOnSound) {
  std::vector<std::uint8_t> reads[2];
  for (int sound = 0; sound < 2; ++sound) {
    Machine m;
    if (sound) m.enableFmSound();
    fmOut(m, 0x02, 0xFD);
    fmOut(m, 0x03, 0xFF);
    fmOut(m, 0x04, 0x03);
    for (int i = 0; i < 2000; ++i) {
      reads[sound].push_back(m.in(0x388));
      if (i == 700) fmOut(m, 0x04, 0x80);
    }
  }
  EXPECT_EQ(reads[0], reads[1]);
}

// A plain tone on channel 0, keyed on and off, written through the ports.
void playTone(Machine& m) {
  const std::pair<std::uint8_t, std::uint8_t> setup[] = {
      {0x01, 0x20}, {0x20, 0x01}, {0x40, 0x10}, {0x60, 0xF2}, {0x80, 0x44}, {0x23, 0x01}, {0x43, 0x00},
      {0x63, 0xF4}, {0x83, 0x46}, {0xC0, 0x06}, {0xA0, 0x41}, {0xB0, 0x32}};
  for (const auto& [reg, value] : setup) fmOut(m, reg, value);
  spend(m, 3'000'000);
  fmOut(m, 0xB0, 0x12);  // key off
  spend(m, 2'000'000);
  fmOut(m, 0xA0, 0x98);
  fmOut(m, 0xB0, 0x31);
  spend(m, 1'000'000);
}

// Every register write reaches the synthesizer at the sample its virtual
// time falls in: the machine's sound is the chip fed the recorded writes
// with their times, sample for sample, however it is taken.
TEST(FmChip, SoundIsEveryWriteAtItsVirtualTime) {
  Machine m;
  m.enableFmSound();
  std::vector<FmChip::RegisterWrite> writes;
  m.fmChip().onRegisterWrite([&](const FmChip::RegisterWrite& w) { writes.push_back(w); });
  std::vector<std::int16_t> taken;
  playTone(m);
  m.takeFmSamples(taken);
  const Nanos middle = m.now();
  spend(m, 1'234'567);
  m.takeFmSamples(taken);
  m.takeFmSamples(taken);  // nothing new
  EXPECT_EQ(taken.size(), sampleOf(m.now()));
  EXPECT_EQ(taken, opl2::renderWrites(writes, startOf(sampleOf(m.now()))));

  bool sounds = false;
  for (std::size_t i = 0; i < sampleOf(middle); ++i) sounds = sounds || taken[i] != 0;
  EXPECT_TRUE(sounds);

  // One sample later is a different sound: the timing is the sample's.
  auto late = writes;
  late.back().time = startOf(sampleOf(late.back().time) + 1);
  EXPECT_NE(taken, opl2::renderWrites(late, startOf(sampleOf(m.now()))));
}

TEST(FmChip, SoundOnlyWhenAskedForAndFromPowerOn) {
  Machine quiet;
  std::vector<std::int16_t> none;
  playTone(quiet);
  quiet.takeFmSamples(none);
  EXPECT_TRUE(none.empty()) << "no one listens: nothing is rendered";
  EXPECT_THROW(quiet.enableFmSound(), std::logic_error) << "the synthesizer would have missed writes";

  Machine m;
  m.enableFmSound();
  std::vector<std::int16_t> silence;
  spend(m, 100'000);
  m.takeFmSamples(silence);
  EXPECT_EQ(silence.size(), sampleOf(m.now()));
  for (const std::int16_t s : silence) ASSERT_EQ(s, 0) << "after power-on the output is exactly 0";
}

TEST(FmChip, WithoutTheChipSoundIsSilence) {
  Machine m;
  m.setFmChipFitted(false);
  m.enableFmSound();
  playTone(m);
  std::vector<std::int16_t> out;
  m.takeFmSamples(out);
  spend(m, 500'000);
  m.takeFmSamples(out);
  EXPECT_EQ(out.size(), sampleOf(m.now()));
  for (const std::int16_t s : out) ASSERT_EQ(s, 0);
}

TEST(FmChip, WithoutTheChipPortsFloatAndWritesGoNowhere) {
  Machine m;
  m.setFmChipFitted(false);
  int writes = 0;
  m.fmChip().onRegisterWrite([&](const FmChip::RegisterWrite&) { ++writes; });
  fmOut(m, 0x02, 0x01);
  EXPECT_EQ(m.in(0x388), 0xFF);
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(m.fmChip().reg(0x02), 0x00);
}

}  // namespace
}  // namespace drift::machine
