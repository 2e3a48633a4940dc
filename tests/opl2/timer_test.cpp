// The two timers and the status byte: flags at the right sample, masks, the
// flag reset, reloads, the detection sequence in virtual time, and CSM.
//
// Timer 1 counts in steps of 4 samples (288 master clocks, 80.5 us), timer 2
// in steps of 16; both prescalers run freely, so a timer started during
// sample P takes its first step at the next multiple of its step after P and
// overflows 256 - preset steps later, flagged from the start of that sample.
#include <gtest/gtest.h>

#include "opl2_rig.h"
#include "timed_opl2.h"

namespace drift::opl2 {
namespace {

TEST(Opl2Timers, FlagsAtTheOverflowSample) {
  const struct {
    std::uint8_t control;  // register 0x04 start bits
    std::uint8_t preset;
    std::uint64_t start;   // sample of the start write
    std::uint64_t overflow;
    std::uint8_t status;
  } cases[] = {
      {0x01, 0xFF, 0, 4, 0xC6},        {0x01, 0xFF, 3, 4, 0xC6},         {0x01, 0xFF, 4, 8, 0xC6},
      {0x01, 0x00, 10, 12 + 255 * 4, 0xC6}, {0x02, 0xFF, 0, 16, 0xA6},   {0x02, 0xF0, 17, 32 + 15 * 16, 0xA6},
  };
  for (const auto& c : cases) {
    Opl2 chip;
    chip.write(c.control == 0x01 ? 0x02 : 0x03, c.preset);
    chip.skip(c.start);
    chip.write(0x04, c.control);
    EXPECT_EQ(chip.statusAt(c.overflow - 1), 0x06) << "preset " << int(c.preset) << " from " << c.start;
    EXPECT_EQ(chip.statusAt(c.overflow), c.status) << "preset " << int(c.preset) << " from " << c.start;
    chip.skip(c.overflow - c.start);
    EXPECT_EQ(chip.readStatus(), c.status) << "after rendering to the overflow";
  }
}

TEST(Opl2Timers, MaskResetAndReload) {
  Opl2 chip;
  chip.write(0x02, 0xFE);  // 2 steps: overflows at 8, 16, 24, ...
  chip.write(0x04, 0x41);  // masked
  chip.skip(100);
  EXPECT_EQ(chip.readStatus(), 0x06) << "a masked timer sets no flag";
  chip.write(0x04, 0x01);  // unmasked, still running
  EXPECT_EQ(chip.statusAt(103), 0x06);
  EXPECT_EQ(chip.statusAt(104), 0xC6);
  chip.skip(10);
  chip.write(0x04, 0x80);  // flag reset: the timer keeps its control bits
  EXPECT_EQ(chip.readStatus(), 0x06);
  EXPECT_EQ(chip.statusAt(111), 0x06);
  EXPECT_EQ(chip.statusAt(112), 0xC6) << "reloaded and counting on";
  chip.write(0x04, 0x00);  // stopped
  chip.write(0x04, 0x80);
  EXPECT_EQ(chip.statusAt(1000), 0x06);
  chip.write(0x04, 0x41);
  chip.write(0x04, 0x01);
  EXPECT_EQ(chip.readStatus(), 0x06) << "a flag already reset does not come back by unmasking";
}

// Bits 2..1 of the status read 1 on an OPL2 whatever the flags (an OPL3
// reads 0 there), from power-on, with either flag or both, and after the
// flag reset.
TEST(Opl2Timers, StatusReadsAsAnOpl2) {
  const struct {
    std::uint8_t control;  // register 0x04, both presets 0xFF
    std::uint8_t status;   // 32 samples on
  } cases[] = {{0x00, 0x06}, {0x01, 0xC6}, {0x02, 0xA6}, {0x03, 0xE6}, {0x63, 0x06}};
  for (const auto& c : cases) {
    Opl2 chip;
    EXPECT_EQ(chip.readStatus(), 0x06) << "power-on";
    chip.write(0x02, 0xFF);
    chip.write(0x03, 0xFF);
    chip.write(0x04, c.control);
    chip.skip(32);
    EXPECT_EQ(chip.readStatus(), c.status) << "control " << int(c.control);
    chip.write(0x04, 0x80);
    EXPECT_EQ(chip.readStatus(), 0x06) << "control " << int(c.control) << ", flags reset";
  }
}

// The usual detection: reset both timers and flags, timer 1 from 0xFF, start,
// wait 100 us, read: 0xC0 in the flag bits.
TEST(Opl2Timers, DetectionSequenceInVirtualTime) {
  TimedOpl2 timed;
  std::uint64_t t = 123'456'789;
  const auto out = [&](std::uint8_t reg, std::uint8_t value) {
    timed.write(t, reg, value);
    t += 25'000;
  };
  out(0x04, 0x60);
  out(0x04, 0x80);
  EXPECT_EQ(timed.readStatus(t) & 0xE0, 0);
  out(0x02, 0xFF);
  out(0x04, 0x21);
  EXPECT_EQ(timed.readStatus(t - 25'000 + 100'000), 0xC6);
  EXPECT_EQ(timed.readStatus(t - 25'000), 0x06) << "not at the start itself";
}

// CSM: each timer 1 overflow keys every operator on for one sample.
TEST(Opl2Timers, CsmKeysEveryOperatorAtTheOverflow) {
  Opl2 chip;
  test::setTone(chip, {.channel = 4, .car80 = 0x0F, .key = false});
  chip.write(0x08, 0x80);
  chip.write(0x02, 0xF0);  // 16 steps: overflow at sample 64
  chip.write(0x04, 0x01);
  const int carrier = 4 * 2 + 1;
  // The probe shows the next sample's envelope, its step taken.
  chip.skip(63);
  EXPECT_EQ(chip.envelope(carrier), 511);
  chip.skip(1);
  EXPECT_EQ(chip.envelope(carrier), 511) << "the overflow's sample";
  chip.skip(1);
  EXPECT_EQ(chip.envelope(carrier), 0) << "keyed on in the sample after the overflow (attack rate 15)";
  chip.skip(1);
  EXPECT_EQ(chip.envelope(carrier), 0) << "the key-off is seen one sample later";
  chip.skip(1);
  EXPECT_GT(chip.envelope(carrier), 0) << "released from the sample after that";
}

}  // namespace
}  // namespace drift::opl2
