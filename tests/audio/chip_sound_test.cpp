#include "chip_sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace drift::audio {
namespace {

using Samples = std::vector<std::int16_t>;

Samples chipTone(std::size_t n) {
  Samples s(n);
  for (std::size_t i = 0; i < n; ++i) {
    s[i] = static_cast<std::int16_t>(std::lround(20'000 * std::sin(2 * std::numbers::pi * 440.0 * i / kChipRate)));
  }
  return s;
}

TEST(ChipSound, VolumeRoundsHalvesAwayFromZeroAndClips) {
  struct Case {
    std::int16_t in;
    int percent;
    std::int16_t out;
  };
  for (const Case& c : {Case{1, 50, 1}, Case{-1, 50, -1}, Case{3, 50, 2}, Case{-3, 50, -2}, Case{2, 25, 1},
                        Case{1, 49, 0}, Case{-1, 49, 0}, Case{32767, 0, 0}, Case{20'000, 200, 32767},
                        Case{-20'000, 200, -32768}, Case{-32768, 100, -32768}, Case{12'345, 100, 12'345}}) {
    Samples s{c.in};
    applyVolume(s, c.percent);
    EXPECT_EQ(s[0], c.out) << c.in << " at " << c.percent << " %";
  }
}

// The window pushes a frame's chip samples and takes all at once; drift-song
// converts ahead and takes what it needs. Both give the resampler's samples
// with the volume, whatever the pieces.
TEST(ChipSound, PushedOrTakenInPiecesTheSamplesAreTheSame) {
  const Samples chip = chipTone(49'716);
  Samples expected;
  {
    Resampler r(kChipRate, 48'000);
    r.process(chip, expected);
    r.finish(expected);
    applyVolume(expected, 80);
  }
  Samples pushed;
  ChipSound push(48'000, 80);
  for (std::size_t at = 0; at < chip.size(); at += 709) {
    push.process(std::span(chip).subspan(at, std::min<std::size_t>(709, chip.size() - at)), pushed);
  }
  push.finish(pushed);
  EXPECT_EQ(pushed, expected);
  EXPECT_EQ(push.taken(), expected.size());

  Samples pulled;
  ChipSound pull(48'000, 80);
  std::size_t fed = 0;
  while (pulled.size() < expected.size()) {
    if (pull.ready() < 333) {
      if (fed < chip.size()) {
        const std::size_t n = std::min<std::size_t>(1024, chip.size() - fed);
        pull.convert(std::span(chip).subspan(fed, n));
        fed += n;
      } else {
        pull.finish();
      }
    }
    pull.take(333, pulled);
  }
  EXPECT_EQ(pulled, expected);
}

// A run without the chip writes convertedLength() zeros instead of
// converting its silence: the converter's own length, whatever the pieces.
// Among the lengths, the ones whose exact output length lies nearest a half
// at 48,000 and 44,100 Hz (within 10^-6 of it), where a rounding off by a
// sample would show.
TEST(ChipSound, ConvertedLengthIsWhatTheConverterGivesForSilence) {
  struct Case {
    std::size_t samples;
    int rate;
  };
  for (const Case& c : {Case{0, 48'000}, Case{1, 48'000}, Case{709, 48'000}, Case{49'716, 48'000},
                        Case{219'055, 48'000}, Case{58'744, 48'000}, Case{146'313, 44'100}, Case{15'656, 44'100},
                        Case{12'345, 8'000}, Case{12'345, 96'000}, Case{12'345, 49'716}}) {
    SCOPED_TRACE(std::to_string(c.samples) + " samples to " + std::to_string(c.rate) + " Hz");
    const Samples silence(c.samples, 0);
    Samples converted;
    ChipSound sound(c.rate, 37);
    for (std::size_t at = 0; at < silence.size(); at += 710) {
      sound.process(std::span(silence).subspan(at, std::min<std::size_t>(710, silence.size() - at)), converted);
    }
    sound.finish(converted);
    EXPECT_EQ(converted, Samples(convertedLength(c.samples, c.rate), 0));
  }
}

// A fade set while converted samples wait still reaches them, after the
// volume; samples already taken keep their gain.
TEST(ChipSound, TheFadeReachesWaitingSamplesAfterTheVolume) {
  const Samples chip = chipTone(20'000);
  ChipSound plain(48'000, 150);
  Samples loud;
  plain.process(chip, loud);

  ChipSound faded(48'000, 150);
  faded.convert(chip);
  Samples out;
  faded.take(1000, out);
  const std::uint64_t start = 500, length = 4000;
  faded.setFade(start, length);  // from a sample already taken: those keep their gain
  faded.take(faded.ready(), out);
  ASSERT_EQ(out.size(), loud.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    long long expected = loud[i];
    if (i >= start + length) expected = 0;
    else if (i >= 1000) expected = expected * static_cast<long long>(start + length - i) *
                                   static_cast<long long>(start + length - i) / static_cast<long long>(length * length);
    ASSERT_EQ(out[i], expected) << i;
  }
}

}  // namespace
}  // namespace drift::audio
