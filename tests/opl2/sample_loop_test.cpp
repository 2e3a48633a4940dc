// The sample loop's shortcuts against its general loop (Opl2::usePlainLoop):
// a block whose audible voices are all FM and heard, and a voice whose two
// operators are both silent, run loops of their own that must give the same
// samples, peaks and state as the general one. And the tremolo and vibrato
// positions, brought up to date only while an operator uses them, against a
// chip where one always does.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "opl2_rig.h"

namespace drift::opl2 {
namespace {

struct Pair {
  Opl2 fast, plain;
  Pair() {
    plain.usePlainLoop(true);
    fast.trackPeaks(true);
    plain.trackPeaks(true);
  }
  void write(int reg, int value) {
    fast.write(static_cast<std::uint8_t>(reg), static_cast<std::uint8_t>(value));
    plain.write(static_cast<std::uint8_t>(reg), static_cast<std::uint8_t>(value));
  }
  // Renders n samples in both, in pieces of the given length, and reports
  // the first sample or peak that differs.
  ::testing::AssertionResult render(std::size_t n, std::size_t piece, std::uint16_t heard = kAllChannels) {
    std::vector<std::int16_t> a(piece), b(piece);
    for (std::size_t done = 0; done < n; done += piece) {
      const std::size_t len = std::min(piece, n - done);
      fast.render(a.data(), len, heard);
      plain.render(b.data(), len, heard);
      for (std::size_t i = 0; i < len; ++i) {
        if (a[i] != b[i]) {
          return ::testing::AssertionFailure() << "sample " << fast.sample() - len + i << ": " << a[i] << " against "
                                               << b[i] << " from the general loop";
        }
      }
      if (fast.takeChannelPeaks() != plain.takeChannelPeaks()) {
        return ::testing::AssertionFailure() << "channel peaks differ in the piece ending at sample " << fast.sample();
      }
    }
    return ::testing::AssertionSuccess();
  }
};

// A channel made loud (so the modulator's feedback history holds large
// values), then released at the fastest rate to silence while its phases run
// on: the silent voice's loop from the first silent sample, at phase
// increments that put the modulator's phase index on a multiple of 512 (where
// the feedback's -1 reaches the half-wave bit) now and then, for long
// stretches, never, or in every sample.
TEST(Opl2SampleLoop, SilentVoicesGiveTheGeneralLoopsSamples) {
  const struct Case {
    const char* what;
    int c0;          // 0xC0: feedback << 1 | additive
    int modWave, carWave;
    int fnum, block, mult;  // after the release
    std::uint16_t heard;
  } cases[] = {
      {"FM, feedback 7, index +1 a sample", 0x0E, 0, 0, 512, 1, 1, kAllChannels},
      {"additive, feedback 7, index +1 a sample", 0x0F, 0, 0, 512, 1, 1, kAllChannels},
      {"additive, feedback 1, index +1 every 512 samples", 0x03, 0, 0, 1, 1, 1, kAllChannels},
      {"additive, feedback 4, phase frozen", 0x09, 0, 0, 0, 0, 1, kAllChannels},
      {"additive, no feedback", 0x01, 0, 0, 0x2A1, 4, 3, kAllChannels},
      {"FM, feedback 5, index jumps past 512", 0x0A, 0, 0, 0x3FF, 7, 15, kAllChannels},
      {"additive, feedback 6, modulator half sine", 0x0D, 1, 0, 512, 1, 1, kAllChannels},
      {"additive, feedback 6, carrier absolute sine", 0x0D, 0, 2, 512, 1, 1, kAllChannels},
      {"FM, feedback 3, quarter sines", 0x06, 3, 3, 0x155, 3, 2, kAllChannels},
      {"additive, feedback 7, muted", 0x0F, 0, 0, 512, 1, 1, 0x1FE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pair chips;
    chips.write(0x01, 0x20);
    for (const int slot : {test::modSlot(0), test::carSlot(0)}) {
      chips.write(0x20 + slot, 0x21);
      chips.write(0x40 + slot, 0x00);
      chips.write(0x60 + slot, 0xF0);
      chips.write(0x80 + slot, 0x0F);
    }
    chips.write(0xE0 + test::modSlot(0), c.modWave);
    chips.write(0xE0 + test::carSlot(0), c.carWave);
    chips.write(0xC0, c.c0);
    chips.write(0xA0, 0x57);
    chips.write(0xB0, 0x20 | 4 << 2 | 1);
    ASSERT_TRUE(chips.render(3'000, 3'000, c.heard));
    for (const int slot : {test::modSlot(0), test::carSlot(0)}) chips.write(0x20 + slot, 0x20 | c.mult);
    chips.write(0xA0, c.fnum & 0xFF);
    chips.write(0xB0, c.block << 2 | c.fnum >> 8);  // key off
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{256}, std::size_t{4'000}}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      ASSERT_TRUE(chips.render(12'000, piece, c.heard));
    }
  }
}

// Random register writes on every channel between renders of random length:
// notes starting and ending, both connections, every feedback, waveform and
// multiplier, tremolo and vibrato, the channel mask changing; the shortcuts
// and the general loop must agree sample for sample throughout.
TEST(Opl2SampleLoop, RandomWritesGiveTheGeneralLoopsSamples) {
  Pair chips;
  std::mt19937 random(20261213);
  const auto below = [&](std::uint32_t n) { return static_cast<int>(random() % n); };
  chips.write(0x01, 0x20);
  std::uint16_t heard = kAllChannels;
  for (int round = 0; round < 3'000; ++round) {
    for (int w = below(6); w >= 0; --w) {
      const int ch = below(9);
      const int slot = below(2) ? test::carSlot(ch) : test::modSlot(ch);
      switch (below(9)) {
        case 0: chips.write(0x20 + slot, below(256)); break;
        case 1: chips.write(0x40 + slot, below(2) ? below(256) : below(16)); break;
        case 2: chips.write(0x60 + slot, below(256)); break;
        case 3: chips.write(0x80 + slot, below(256)); break;
        case 4: chips.write(0xE0 + slot, below(4)); break;
        case 5: chips.write(0xC0 + ch, below(16)); break;
        case 6: chips.write(0xA0 + ch, below(256)); break;
        case 7: chips.write(0xB0 + ch, below(64)); break;
        default: chips.write(0xBD, below(4) << 6); break;
      }
    }
    if (below(50) == 0) heard = static_cast<std::uint16_t>(below(2) ? kAllChannels : below(512));
    ASSERT_TRUE(chips.render(static_cast<std::size_t>(1 + below(400)), 64, heard)) << "round " << round;
  }
}

// Tremolo and vibrato switched on, off and on again and their depths changed
// at samples that are not multiples of their 64- and 1024-sample steps, on a
// sounding channel: the same samples whether or not another operator (a
// silent one) has used them all along.
TEST(Opl2SampleLoop, TremoloAndVibratoTakenUpLateMatchThemKeptAllAlong) {
  Opl2 late, always;
  for (Opl2* chip : {&late, &always}) {
    test::setTone(*chip, test::Tone{.channel = 0, .fnum = 0x2C1, .block = 4});
  }
  always.write(static_cast<std::uint8_t>(0x20 + test::modSlot(8)), 0xC0);  // never keyed: silent
  const struct {
    std::size_t at;  // sample of the writes
    int reg, value;
  } writes[] = {
      {5'037, 0x20 + test::carSlot(0), 0xE1},  // AM and VIB on
      {9'101, 0xBD, 0xC0},                     // deep tremolo and vibrato
      {14'555, 0x20 + test::carSlot(0), 0x21},  // both off
      {30'019, 0xBD, 0x00},
      {31'777, 0x20 + test::carSlot(0), 0x81},  // AM alone
      {40'003, 0x20 + test::carSlot(0), 0x61},  // VIB alone
      {52'111, 0xBD, 0x80},
  };
  std::vector<std::int16_t> a, b;
  std::size_t done = 0;
  const auto renderTo = [&](std::size_t end) {
    const auto more = test::renderSamples(late, end - done);
    a.insert(a.end(), more.begin(), more.end());
    const auto also = test::renderSamples(always, end - done);
    b.insert(b.end(), also.begin(), also.end());
    done = end;
  };
  for (const auto& w : writes) {
    renderTo(w.at);
    for (Opl2* chip : {&late, &always}) chip->write(static_cast<std::uint8_t>(w.reg), static_cast<std::uint8_t>(w.value));
  }
  renderTo(70'000);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "sample " << i;
}

}  // namespace
}  // namespace drift::opl2
