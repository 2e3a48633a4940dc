#include "vgm.h"

#include <gtest/gtest.h>

#include "capture_reader.h"

namespace drift::capture {
namespace {

constexpr std::uint64_t kMs = 1'000'000;

Capture sampleCapture() {
  Capture c;
  c.writes = {{0, 0x01, 0x20},                    // at the very start
              {1'000, 0xA0, 0x44},                // same sample as the first
              {20 * kMs, 0xB0, 0x31},             // 882 samples in
              {20 * kMs + 2'000, 0xB0, 0x32},     // 2 µs later: same sample
              {20 * kMs + 23'000, 0x40, 0x3F},    // the next sample (22.7 µs each)
              {2'500 * kMs, 0xBD, 0xC0},          // a wait of more than 65,535 samples
              {2'600 * kMs, 0x43, 0x00}};
  c.length = 3'000 * kMs;
  c.loop = 20 * kMs;
  c.tags.title = "Drift — a song";
  c.tags.author = "drift";
  c.tags.creator = "drift-song vgm";
  return c;
}

std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) |
         static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Our file read back by the capture reader, which counts the waits and
// ignores the header's sample counts: here those counts, which other players
// trust, are held to what the commands give. A clean read has no warnings
// (a loop offset inside a command or a broken tag would give one).
CaptureFile readBack(const std::vector<std::uint8_t>& bytes) {
  std::string error;
  auto file = readVgm(bytes, error);
  EXPECT_TRUE(file) << error;
  if (!file) return {};
  EXPECT_TRUE(file->warnings.empty()) << file->warnings.front();
  EXPECT_EQ(file->version, kVgmVersion);
  EXPECT_EQ(file->chip, CaptureChip::Ym3812);
  EXPECT_FALSE(file->dual);
  EXPECT_EQ(file->clock, chipclock::kMasterClock);
  EXPECT_EQ(u32(bytes, 0x04) + 4u, bytes.size()) << "end-of-file offset";
  EXPECT_EQ(u32(bytes, 0x34) + 0x34u, kVgmHeaderSize) << "start of the commands";
  EXPECT_EQ(u32(bytes, 0x18), file->sourceLength) << "total samples";
  if (file->loop) {
    // The loop's samples run from its start to the end.
    EXPECT_LE(u32(bytes, 0x20), file->sourceLength);
    EXPECT_EQ(vgmSampleTime(file->sourceLength - u32(bytes, 0x20)), file->loop->time) << "loop samples";
  } else {
    EXPECT_EQ(u32(bytes, 0x1C), 0u);
    EXPECT_EQ(u32(bytes, 0x20), 0u);
  }
  return std::move(*file);
}

TEST(Vgm, WritesReadBackAtTheirSamples) {
  const Capture c = sampleCapture();
  const CaptureFile file = readBack(writeVgm(c));
  EXPECT_EQ(file.sourceLength, 132'300u);
  ASSERT_EQ(file.capture.writes.size(), c.writes.size());
  for (std::size_t i = 0; i < c.writes.size(); ++i) {
    const ChipWrite& w = c.writes[i];
    EXPECT_EQ(file.capture.writes[i], (ChipWrite{vgmRoundTrip(w.time), w.reg, w.value})) << i;
  }
  EXPECT_EQ(file.capture.writes[4].time, vgmSampleTime(883));
  ASSERT_TRUE(file.loop);
  EXPECT_EQ(file.loop->time, vgmSampleTime(882));
  EXPECT_EQ(file.loop->write, 2u);
  EXPECT_EQ(file.capture.tags.title, "Drift — a song");
  EXPECT_EQ(file.capture.tags.author, "drift");
  EXPECT_EQ(file.capture.tags.creator, "drift-song vgm");
}

TEST(Vgm, LongRunsGatherNoRoundingError) {
  // An hour of 50 Hz ticks whose period (20,000,400 ns) is no whole number of
  // samples, with a write spaced 1 µs after each.
  Capture c;
  for (std::uint64_t k = 0; k < 180'000; ++k) {
    c.writes.push_back({k * 20'000'400, 0xA0, static_cast<std::uint8_t>(k)});
    c.writes.push_back({k * 20'000'400 + 1'000, 0xB0, static_cast<std::uint8_t>(k)});
  }
  c.length = 180'000 * 20'000'400ull;
  const CaptureFile file = readBack(writeVgm(c));
  ASSERT_EQ(file.capture.writes.size(), c.writes.size());
  EXPECT_EQ(file.capture.writes.back().time, vgmRoundTrip(c.writes.back().time));
  EXPECT_EQ(file.sourceLength, vgmSampleAt(c.length));
  EXPECT_EQ(file.sourceLength, 158'763'175u);  // 3600.072 s × 44,100
}

TEST(Vgm, LoopStartsAtTheFirstWriteAtOrAfterItsTime) {
  struct Case {
    const char* name;
    std::uint64_t loop;
    std::size_t firstWriteInLoop;  // index into the writes
    std::uint64_t loopSample;
  };
  // Writes at 0, 1 µs and 10 µs share sample 0; 1 ms is sample 44.
  const std::vector<ChipWrite> writes = {{0, 1, 1}, {1'000, 2, 2}, {10'000, 3, 3}, {kMs, 4, 4}};
  for (const Case& k : {Case{"on a write", 1'000, 1, 0}, Case{"between two writes of one sample", 5'000, 2, 0},
                        Case{"between samples", 500'000, 3, 22}, Case{"after the last write", 2 * kMs, 4, 88}}) {
    Capture c;
    c.writes = writes;
    c.length = 3 * kMs;
    c.loop = k.loop;
    const CaptureFile file = readBack(writeVgm(c));
    ASSERT_TRUE(file.loop) << k.name;
    EXPECT_EQ(file.loop->time, vgmSampleTime(k.loopSample)) << k.name;
    // The command the loop offset points to is the first write of the loop.
    EXPECT_EQ(file.loop->write, k.firstWriteInLoop) << k.name;
  }
}

TEST(Vgm, WriterRefusesWhatAFileCannotSay) {
  Capture c = sampleCapture();
  std::swap(c.writes[2], c.writes[3]);
  EXPECT_THROW(writeVgm(c), std::invalid_argument);
  c = sampleCapture();
  c.loop = c.length;
  EXPECT_THROW(writeVgm(c), std::invalid_argument);
  c = sampleCapture();
  c.writes.push_back({c.length + 1, 0, 0});
  EXPECT_THROW(writeVgm(c), std::invalid_argument);
}

}  // namespace
}  // namespace drift::capture
