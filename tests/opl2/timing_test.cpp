// The chip's timing sample for sample: register writes at given samples and
// the samples the chip outputs from there. Every change is heard one sample
// after the sample whose state it changes; a key-on written before sample s
// is seen in sample s + 1, whose phase counter restarts at one increment, so
// the first sample heard after it (s + 2) already plays one increment in.
#include <gtest/gtest.h>

#include <vector>

#include "timed_opl2.h"

namespace drift::opl2 {
namespace {

struct Write {
  std::uint64_t sample;  // lands before this sample
  std::uint8_t reg, value;
};

struct Row {
  const char* what;
  std::vector<Write> writes;  // in sample order
  std::uint64_t from;         // the first sample compared
  std::vector<std::int16_t> expected;
};

std::vector<Write> operator+(std::vector<Write> a, const std::vector<Write>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Channel 0's carrier alone at full level (the modulator never attacks and
// plays a half sine, so it adds 0 to the carrier's phase), F-number 0x200,
// block 7, multiplier 4: a quarter cycle (256 phase indexes) a sample,
// keyed on in sample 100. The key-on is seen in 101, which plays index 256
// and is heard in 102; the indexes then run 512, 768, 0, 256, ...
const std::vector<Write> kQuarterCycleTone = {
    {0, 0x01, 0x20}, {0, 0x20, 0x00}, {0, 0x40, 0x3F}, {0, 0x60, 0x00}, {0, 0xE0, 0x01},
    {0, 0x23, 0x24}, {0, 0x43, 0x00}, {0, 0x63, 0xF0}, {0, 0x83, 0x00}, {0, 0xE3, 0x00},
    {0, 0xC0, 0x00}, {100, 0xA0, 0x00}, {100, 0xB0, 0x3E}};

TEST(Opl2Timing, WritesAreHeardOneSampleAfterTheSampleTheyChange) {
  std::vector<Write> vector = {{0, 0x01, 0x20}, {0, 0x20, 0x21}, {0, 0x40, 0x3F}, {0, 0x60, 0xF0}, {0, 0x80, 0x05},
                               {0, 0xE0, 0x00}, {0, 0x23, 0x21}, {0, 0x43, 0x00}, {0, 0x63, 0xF0}, {0, 0x83, 0x05},
                               {0, 0xE3, 0x00}, {0, 0xC0, 0x01}};
  for (const int o : {1, 2, 4, 5, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21}) {
    vector.push_back({0, static_cast<std::uint8_t>(0x40 + o), 0x3F});
  }
  // The key-on at VGM sample 2205 (0.05 s), chip sample 2485.
  const std::uint64_t keyOn = chipclock::chipSampleOfVgm(2205);
  ASSERT_EQ(keyOn, 2485u);
  vector.push_back({keyOn, 0xA0, 0x44});
  vector.push_back({keyOn, 0xB0, 0x32});

  const Row rows[] = {
      // Measured on the chip: an additive channel, both operators keyed
      // (the modulator at total level 63), F-number 0x244, block 4.
      {"key-on", vector, 2485, {0, 0, 239, 464, 688, 909, 1130, 1347, 1556, 1767}},
      // The quarter-cycle tone: 4084, -13, -4085 and 12 are the sine at
      // indexes 256, 512, 768 and 0 at full level.
      {"key-on at one increment", kQuarterCycleTone, 100, {0, 0, 4084, -13, -4085, 12, 4084, -13}},
      // Total level 8 (-6 dB) written before sample 110, which plays index
      // 512: heard from 111 on (-7, -2043, 6, 2042 at 512, 768, 0, 256).
      {"total level",
       kQuarterCycleTone + std::vector<Write>{{110, 0x43, 0x08}},
       108,
       {-4085, 12, 4084, -7, -2043, 6, 2042}},
      // Block 6 written before sample 110 (an eighth of a cycle a sample):
      // sample 110 plays index 512 as the phase stood, 111 steps by the new
      // increment to 640 (-2897), heard in 112.
      {"block",
       kQuarterCycleTone + std::vector<Write>{{110, 0xB0, 0x3A}},
       108,
       {-4085, 12, 4084, -13, -2897, -4085, -2881, 12}},
  };
  for (const Row& row : rows) {
    struct Timed {
      std::uint64_t time;
      std::uint8_t reg, value;
    };
    std::vector<Timed> writes;
    for (const Write& w : row.writes) writes.push_back({chipclock::chipSampleStart(w.sample), w.reg, w.value});
    const std::uint64_t end = row.from + row.expected.size();
    const auto out = renderWrites(writes, chipclock::chipSampleStart(end));
    ASSERT_EQ(out.size(), end) << row.what;
    EXPECT_EQ(std::vector<std::int16_t>(out.begin() + static_cast<std::ptrdiff_t>(row.from), out.end()),
              row.expected)
        << row.what;
  }
}

}  // namespace
}  // namespace drift::opl2
