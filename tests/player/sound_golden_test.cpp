// The sound of the built-in song as drift plays it, held against a recorded
// fingerprint (golden/song_20s.txt): the first 20 seconds of a viewer run
// with nothing pressed, at the chip's own rate (49,716 Hz), straight from the
// emulated machine (Machine::takeFmSamples), before any conversion. Any change
// of the song, the player, the machine's timing or the synthesizer that
// changes a single sample shows here, so that every change of sound is
// deliberate.
//
// When a change is meant to change the sound (a revised song, a corrected
// chip), write the file anew:
//   DRIFT_UPDATE_GOLDEN=1 build/tests/player/player_sound_test
// and read the difference (git diff): the per-second levels show where the
// sound changed and by how much.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "machine.h"
#include "opl2_rig.h"
#include "viewer_harness.h"

namespace drift::player {
namespace {

using machine::FmChip;
using machine::Machine;

const std::string kGoldenPath = std::string(DRIFT_GOLDEN_DIR) + "/song_20s.txt";
constexpr machine::Nanos kLength = 20 * machine::kNanosPerSecond;

std::vector<std::int16_t> first20Seconds() {
  std::vector<std::int16_t> samples;
  // The display frame whose start lies at or after 20 s.
  std::uint64_t frames = 0;
  while (Machine::frameStartTime(frames) < kLength) ++frames;
  const auto run = test::runViewer({}, frames, [](Machine& m) { m.enableFmSound(); });
  EXPECT_FALSE(run->ended);
  run->machine.takeFmSamples(samples);
  samples.resize(std::min<std::size_t>(samples.size(), chipclock::chipSampleAt(kLength)));
  return samples;
}

std::string dbfs(double level) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", level > 0 ? 20 * std::log10(level / 32768.0) : -999.0);
  return text;
}

// The fingerprint and, for reading a difference, the level of each second.
std::string describe(const std::vector<std::int16_t>& s) {
  std::ostringstream out;
  char hash[32];
  std::snprintf(hash, sizeof hash, "%016" PRIx64, opl2::test::fingerprint(s));
  out << "# The first 20 s of the built-in song as drift plays it: a viewer run, nothing\n"
         "# pressed, the emulated machine's FM sound at 49,716 Hz (tests/player/sound_golden_test.cpp).\n"
         "# Write anew with DRIFT_UPDATE_GOLDEN=1 build/tests/player/player_sound_test\n";
  out << "samples " << s.size() << "\n";
  out << "fnv1a64 " << hash << "\n";
  const std::size_t second = static_cast<std::size_t>(FmChip::kSampleRate);
  for (std::size_t from = 0, n = 0; from + second <= s.size(); from += second, ++n) {
    const std::size_t to = std::min(s.size(), from + second);
    double sum = 0;
    int peak = 0;
    for (std::size_t i = from; i < to; ++i) {
      sum += double(s[i]) * s[i];
      peak = std::max(peak, std::abs(int{s[i]}));
    }
    out << "second " << n << ": rms " << dbfs(std::sqrt(sum / static_cast<double>(to - from))) << " dBFS, peak "
        << dbfs(peak) << " dBFS\n";
  }
  return out.str();
}

std::string readGolden() {
  std::ifstream in(kGoldenPath);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SongSound, TheFirst20SecondsMatchTheGoldenFingerprint) {
  const std::vector<std::int16_t> samples = first20Seconds();
  ASSERT_EQ(samples.size(), chipclock::chipSampleAt(kLength));
  const std::string now = describe(samples);
  if (std::getenv("DRIFT_UPDATE_GOLDEN")) {
    std::ofstream out(kGoldenPath);
    out << now;
    ASSERT_TRUE(out.good()) << kGoldenPath;
  }
  const std::string golden = readGolden();
  ASSERT_FALSE(golden.empty()) << "no golden fingerprint in " << kGoldenPath;
  EXPECT_EQ(now, golden) << "the sound of the built-in song changed; if that is meant, write " << kGoldenPath
                         << " anew (DRIFT_UPDATE_GOLDEN=1) and read the difference";
  // It is a fingerprint worth keeping: the song sounds.
  EXPECT_GT(*std::max_element(samples.begin(), samples.end()), 2000);
}

}  // namespace
}  // namespace drift::player
