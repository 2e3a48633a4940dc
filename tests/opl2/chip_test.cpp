// The chip as a whole: which addresses it decodes, silence after a reset, the
// time-stamped front, rendering in pieces, the channel mask and peaks, and the
// rhythm section.
#include <gtest/gtest.h>

#include <numeric>

#include "opl2_rig.h"
#include "timed_opl2.h"

namespace drift::opl2 {
namespace {

// Nine channels sounding: mixed connections, feedback, multipliers,
// waveforms, vibrato and tremolo, envelopes that keep moving.
void playNineChannels(Opl2& chip) {
  chip.write(0x01, 0x20);
  chip.write(0xBD, 0xC0);
  for (int ch = 0; ch < 9; ++ch) {
    const auto mod = test::modSlot(ch);
    const auto car = test::carSlot(ch);
    chip.write(static_cast<std::uint8_t>(0x20 + mod), static_cast<std::uint8_t>(0x20 | (ch % 4) | (ch == 3 ? 0xC0 : 0)));
    chip.write(static_cast<std::uint8_t>(0x20 + car), static_cast<std::uint8_t>(0x01 | (ch == 5 ? 0xC0 : 0)));
    chip.write(static_cast<std::uint8_t>(0x40 + mod), static_cast<std::uint8_t>(0x10 + ch));
    chip.write(static_cast<std::uint8_t>(0x40 + car), static_cast<std::uint8_t>(0x40 | (ch * 2)));
    chip.write(static_cast<std::uint8_t>(0x60 + mod), 0xF2);
    chip.write(static_cast<std::uint8_t>(0x60 + car), static_cast<std::uint8_t>(0x83 + ch * 0x10 % 0x70));
    chip.write(static_cast<std::uint8_t>(0x80 + mod), 0x24);
    chip.write(static_cast<std::uint8_t>(0x80 + car), 0x35);
    chip.write(static_cast<std::uint8_t>(0xE0 + mod), static_cast<std::uint8_t>(ch % 4));
    chip.write(static_cast<std::uint8_t>(0xC0 + ch), static_cast<std::uint8_t>((ch % 8) << 1 | (ch == 2 || ch == 7)));
    const int fnum = 0x159 + ch * 0x21;
    chip.write(static_cast<std::uint8_t>(0xA0 + ch), static_cast<std::uint8_t>(fnum & 0xFF));
    chip.write(static_cast<std::uint8_t>(0xB0 + ch), static_cast<std::uint8_t>(0x20 | (2 + ch % 4) << 2 | fnum >> 8));
  }
}

// The operator register addresses the chip skips, and the channel and other
// addresses outside the decoded ranges, change nothing whatever is written.
TEST(Opl2Chip, AddressesOutsideTheDecodedRangesAreIgnored) {
  std::vector<std::uint8_t> unused = {0x00, 0x05, 0x06, 0x07, 0xA9, 0xAF, 0xB9, 0xBC, 0xBE, 0xBF, 0xC9, 0xCF, 0xD0, 0xDF,
                                      0xF6, 0xFF};
  for (int r = 0x09; r < 0x20; ++r) unused.push_back(static_cast<std::uint8_t>(r));
  for (const int group : {0x20, 0x40, 0x60, 0x80, 0xE0}) {
    for (const int o : {0x06, 0x07, 0x0E, 0x0F, 0x16, 0x17, 0x18, 0x1D, 0x1F}) {
      unused.push_back(static_cast<std::uint8_t>(group + o));
    }
  }
  Opl2 plain;
  playNineChannels(plain);
  Opl2 busy;
  playNineChannels(busy);
  for (const std::uint8_t r : unused) busy.write(r, 0xFF);
  EXPECT_EQ(test::renderSamples(busy, 20'000), test::renderSamples(plain, 20'000));
}

// Operator offsets 0-5, 8-13, 16-21 are channels 0-2, 3-5, 6-8, modulators
// at the first three of each six.
TEST(Opl2Chip, OperatorAddressesReachTheirChannelsAndOperators) {
  const struct {
    std::uint8_t offset;
    int op;  // channel * 2 + (carrier ? 1 : 0)
  } cases[] = {{0x00, 0},  {0x01, 2},  {0x02, 4},  {0x03, 1},  {0x04, 3},  {0x05, 5},
               {0x08, 6},  {0x0A, 10}, {0x0B, 7},  {0x0D, 11}, {0x10, 12}, {0x11, 14},
               {0x12, 16}, {0x13, 13}, {0x14, 15}, {0x15, 17}};
  for (const auto& c : cases) {
    Opl2 chip;
    for (int op = 0; op < kOperators; ++op) ASSERT_EQ(chip.attenuation(op), 511);
    chip.write(static_cast<std::uint8_t>(0x60 + c.offset), 0xF0);
    chip.write(static_cast<std::uint8_t>(0x40 + c.offset), 0x01);
    for (int ch = 0; ch < 9; ++ch) chip.write(static_cast<std::uint8_t>(0xB0 + ch), 0x20);
    chip.skip(2);  // the key-on's step, then the probe shows it
    for (int op = 0; op < kOperators; ++op) {
      EXPECT_EQ(chip.attenuation(op), op == c.op ? 4 : 511) << "offset " << int(c.offset) << " operator " << op;
    }
  }
}

// The player's reset: every register 0x01..0xFF written, attenuation 63 on
// every operator, 0 elsewhere, then waveform select enabled.
void playerReset(Opl2& chip) {
  for (int r = 0x01; r <= 0xFF; ++r) chip.write(static_cast<std::uint8_t>(r), (r & 0xE0) == 0x40 ? 0x3F : 0x00);
  chip.write(0x01, 0x20);
}

// From power-on the output is exactly 0, before and after the player's reset.
// After notes, the reset leaves release rate 0 and F-number 0: envelopes and
// phases stand still, so the output is constant (no sound, at most a small
// offset), and a chip reset brings it back to exactly 0.
TEST(Opl2Chip, SilenceAfterReset) {
  Opl2 chip;
  const std::vector<std::int16_t> zeros(10'000, 0);
  EXPECT_EQ(test::renderSamples(chip, 10'000), zeros);
  playerReset(chip);
  EXPECT_EQ(test::renderSamples(chip, 10'000), zeros);

  playNineChannels(chip);
  chip.skip(3'000);
  playerReset(chip);
  // The first sample out is the one computed before the reset's writes.
  const auto after = test::renderSamples(chip, 50'000);
  for (std::size_t i = 1; i < after.size(); ++i) ASSERT_EQ(after[i], after[1]) << i;
  EXPECT_LT(std::abs(after[1]), 9 * 2 * 18) << "at most attenuation 63 (47 dB) on every operator";

  chip.reset();
  EXPECT_EQ(test::renderSamples(chip, 10'000), zeros);
}

// Rendering in any pieces gives the same samples: events (envelope steps,
// tremolo and vibrato positions) fall on the same samples.
TEST(Opl2Chip, PiecesDoNotChangeTheOutput) {
  Opl2 whole;
  playNineChannels(whole);
  const auto expected = test::renderSamples(whole, 60'000);
  Opl2 pieces;
  playNineChannels(pieces);
  std::vector<std::int16_t> got;
  std::size_t n = 1;
  while (got.size() < expected.size()) {
    n = std::min(n * 7 % 1000 + 1, expected.size() - got.size());
    const auto part = test::renderSamples(pieces, n);
    got.insert(got.end(), part.begin(), part.end());
  }
  EXPECT_EQ(got, expected);
}

TEST(Opl2Chip, TimedWritesLandInTheirSample) {
  // A note written at t sounds from t's sample on (chipclock::chipSampleAt),
  // as on a chip written there.
  std::vector<std::int16_t> out;
  TimedOpl2 timed([&](const std::int16_t* s, std::size_t n) { out.insert(out.end(), s, s + n); });
  Opl2 direct;
  std::vector<std::int16_t> expected;
  const auto directTo = [&](std::uint64_t sample) {
    const auto part = test::renderSamples(direct, sample - direct.sample());
    expected.insert(expected.end(), part.begin(), part.end());
  };
  const std::uint64_t times[] = {1'000'000, 1'001'000, 30'000'123, 30'001'123, 61'000'000};
  int i = 0;
  for (const std::uint64_t t : times) {
    const std::uint8_t value = i++ % 2 ? 0x11 : 0x31;
    timed.write(t, 0x60, 0xF4);
    timed.write(t, 0x63, 0xF4);
    timed.write(t, 0xB0, value);
    directTo(chipclock::chipSampleAt(t));
    direct.write(0x60, 0xF4);
    direct.write(0x63, 0xF4);
    direct.write(0xB0, value);
  }
  timed.renderTo(100'000'000);
  directTo(chipclock::chipSampleAt(100'000'000));
  EXPECT_EQ(out, expected);
  // Each key-on before the last has its key-off within the same sample: the
  // chip never sees them (silent, the output is 0 or -1). The last is seen in
  // the sample after its own and heard in the one after that.
  const std::size_t last = chipclock::chipSampleAt(times[4]);
  EXPECT_EQ(out.begin() + static_cast<std::ptrdiff_t>(last) + 2,
            std::find_if(out.begin(), out.end(), [](std::int16_t v) { return std::abs(v) > 1; }));

  // The same through renderWrites, as a golden test takes it.
  struct Write {
    std::uint64_t time;
    std::uint8_t reg, value;
  };
  std::vector<Write> writes;
  i = 0;
  for (const std::uint64_t t : times) {
    const std::uint8_t value = i++ % 2 ? 0x11 : 0x31;
    writes.insert(writes.end(), {{t, 0x60, 0xF4}, {t, 0x63, 0xF4}, {t, 0xB0, value}});
  }
  EXPECT_EQ(test::fingerprint(renderWrites(writes, 100'000'000)), test::fingerprint(expected));
}

// The mix is the channels' sum: each heard alone adds up to all heard
// together, and the peaks, once tracked, are each channel's largest
// magnitude.
TEST(Opl2Chip, ChannelMaskAndPeaks) {
  Opl2 untracked;
  playNineChannels(untracked);
  untracked.skip(2'000);
  EXPECT_EQ(untracked.takeChannelPeaks(), (std::array<std::uint16_t, 9>{})) << "not tracked";
  Opl2 all;
  all.trackPeaks(true);
  playNineChannels(all);
  const auto mixed = test::renderSamples(all, 20'000);
  const auto peaks = all.takeChannelPeaks();
  std::vector<int> sum(mixed.size(), 0);
  for (int ch = 0; ch < 9; ++ch) {
    Opl2 solo;
    playNineChannels(solo);
    const auto s = test::renderSamples(solo, mixed.size(), static_cast<std::uint16_t>(1 << ch));
    int peak = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      sum[i] += s[i];
      peak = std::max(peak, std::abs(int{s[i]}));
    }
    EXPECT_EQ(peaks[ch], peak) << "channel " << ch;
    EXPECT_GT(peak, 100) << "channel " << ch;
  }
  for (std::size_t i = 0; i < mixed.size(); ++i) ASSERT_EQ(mixed[i], sum[i]) << i;
  EXPECT_EQ(all.takeChannelPeaks(), (std::array<std::uint16_t, 9>{})) << "taken";
  // The mask takes the samples computed under it: from the second sample out.
  const auto none = test::renderSamples(all, 1000, 0);
  EXPECT_EQ(std::vector<std::int16_t>(none.begin() + 1, none.end()), std::vector<std::int16_t>(999, 0));
}

// Rhythm mode: the bass drum is channel 6 keyed from 0xBD bit 4, counted
// twice; the hi-hat, snare and cymbal sound from their phases and the noise.
TEST(Opl2Chip, RhythmSection) {
  Opl2 melodic;
  test::setTone(melodic, {.channel = 6, .fnum = 0x1A3, .block = 3});
  const auto tone = test::renderSamples(melodic, 4000);
  Opl2 drum;
  test::setTone(drum, {.channel = 6, .fnum = 0x1A3, .block = 3, .key = false});
  drum.write(0xBD, 0x30);
  drum.skip(1);
  const auto bd = test::renderSamples(drum, 4000);
  for (std::size_t i = 0; i < tone.size(); ++i) ASSERT_EQ(bd[i], 2 * tone[i]) << i;

  for (const auto& [bit, channel, op] : {std::tuple{0x01, 7, 14}, {0x08, 7, 15}, {0x02, 8, 17}, {0x04, 8, 16}}) {
    Opl2 chip;
    test::setTone(chip, {.channel = channel, .fnum = 0x2F0, .block = 5, .key = false});
    chip.write(static_cast<std::uint8_t>(0x60 + (op % 2 ? test::carSlot(channel) : test::modSlot(channel))), 0xF0);
    chip.write(static_cast<std::uint8_t>(0x40 + (op % 2 ? test::carSlot(channel) : test::modSlot(channel))), 0x00);
    chip.write(static_cast<std::uint8_t>(0x80 + (op % 2 ? test::carSlot(channel) : test::modSlot(channel))), 0x0F);
    chip.write(0xBD, static_cast<std::uint8_t>(0x20 | bit));
    chip.skip(2);
    EXPECT_EQ(chip.envelope(op), 0) << "keyed by bit " << bit;
    const auto s = test::renderSamples(chip, 4000);
    EXPECT_GT(*std::max_element(s.begin(), s.end()), 1000) << "bit " << bit;
    chip.write(0xBD, 0x00);
    chip.skip(3);
    EXPECT_GT(chip.envelope(op), 0) << "released with rhythm mode off";
  }
}

}  // namespace
}  // namespace drift::opl2
