/*
 * Tests for the capture reader, which turns VGM files, gzipped VGM (VGZ), and DRO 1 and DRO 2
 * files into one CaptureFile holding the register writes with their times in nanoseconds, the
 * loop, the tags and any warnings. Inputs come from the fixtures: files written by writeVgm,
 * hand-built VGMs from HandVgm, DROs from dro1 and dro2, and gzip wrappers. The tests check the
 * decoded stream and the times of each format, the unrolling of loops, and the skipping and naming
 * of other chips' commands. They also check the exact error text for broken or foreign files, the
 * limits, refusal of every truncated prefix, and sniffCapture's guess from the first bytes.
 */
#include "capture_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>

#include "capture_fixtures.h"

namespace drift::capture {
namespace {

using namespace drift::testing;
// Nanoseconds in a millisecond. Capture times are nanoseconds, so 20 * kMs is 20 ms, which is VGM
// sample 882 at 44,100 Hz.
constexpr std::uint64_t kMs = 1'000'000;

// Reads a file that must parse. A failure is recorded with the reader's error text, and an empty
// CaptureFile comes back so that later size checks fail instead of dereferencing nothing.
CaptureFile read(const Bytes& bytes, const CaptureLimits& limits = {}) {
  std::string error;
  auto file = readCapture(bytes, error, limits);
  EXPECT_TRUE(file) << error;
  return file ? std::move(*file) : CaptureFile{};
}

// Writes chosen for the VGM sample grid (22.7 µs per sample). 1,000 ns shares sample 0 with the
// first write, and 20 ms + 2 µs shares sample 882. 20 ms + 23 µs lands in sample 883. The gap from
// 20 ms to 2,500 ms is about 109,368 samples, more than one 16-bit wait can hold. The title holds
// a non-ASCII dash to test the tag's text encoding.
Capture songLikeCapture() {
  Capture c;
  c.writes = {{0, 0x01, 0x20},     {1'000, 0xA0, 0x44},         {20 * kMs, 0xB0, 0x31},
              {20 * kMs + 2'000, 0xB0, 0x32}, {20 * kMs + 23'000, 0x40, 0x3F},
              {2'500 * kMs, 0xBD, 0xC0},      {2'600 * kMs, 0x43, 0x00}};
  // 3,000 ms is exactly 132,300 samples, so the length survives the round trip with no rounding.
  c.length = 3'000 * kMs;
  c.loop = 20 * kMs;
  c.tags.title = "Night Drive — in A minor";
  c.tags.author = "drift";
  c.tags.creator = "drift-song vgm";
  return c;
}

// A file from our own writer must read back to the same writes and tags, with each time moved to
// the start of its VGM sample.
TEST(CaptureReader, OurVgmReadsBackToItsWritesTimesLoopAndTags) {
  const Capture c = songLikeCapture();
  const Bytes bytes = writeVgm(c);
  const CaptureFile file = read(bytes);
  EXPECT_EQ(file.format, CaptureFormat::Vgm);
  // Our writer declares VGM 1.51, so formatName below reports "VGM 1.51".
  EXPECT_EQ(file.version, 0x151u);
  EXPECT_EQ(file.chip, CaptureChip::Ym3812);
  EXPECT_FALSE(file.dual);
  EXPECT_EQ(file.clock, 3'579'545u);
  EXPECT_FALSE(file.gzipped);
  ASSERT_EQ(file.capture.writes.size(), c.writes.size());
  for (std::size_t i = 0; i < c.writes.size(); ++i) {
    const ChipWrite& w = file.capture.writes[i];
    EXPECT_EQ(w.reg, c.writes[i].reg) << i;
    EXPECT_EQ(w.value, c.writes[i].value) << i;
    // vgmRoundTrip gives the start of the 44,100 Hz sample that a time falls in, which is where
    // the reader places a write.
    EXPECT_EQ(w.time, vgmRoundTrip(c.writes[i].time)) << i;
  }
  // 3 s × 44,100 = 132,300 samples, counted from the waits.
  EXPECT_EQ(file.sourceLength, 132'300u);
  EXPECT_EQ(file.capture.length, vgmSampleTime(132'300));
  EXPECT_EQ(file.capture.length, 3'000 * kMs);
  ASSERT_TRUE(file.loop);
  EXPECT_EQ(file.loop->write, 2u);  // the write at 20 ms
  // The loop at 20 ms becomes sample 20 × 44.1 = 882.
  EXPECT_EQ(file.loop->time, vgmSampleTime(882));
  EXPECT_EQ(file.capture.loop, file.loop->time);
  EXPECT_EQ(file.capture.tags.title, c.tags.title);
  EXPECT_EQ(file.capture.tags.author, "drift");
  EXPECT_EQ(file.capture.tags.creator, "drift-song vgm");
  // No warnings: our writer puts the loop offset on a command boundary and writes a well-formed
  // GD3 tag.
  EXPECT_TRUE(file.warnings.empty());
  // Written again, it is the same file.
  EXPECT_EQ(writeVgm(file.capture), bytes);
}

// unrollLoops(file, n) appends n extra passes of the loop and clears the loop.
TEST(CaptureReader, LoopsUnrollToTheSamplesTheFileGives) {
  // A VGM whose loop is 10,001 samples long: each pass adds samples, so
  // every write of every pass lands where a file of the unrolled samples
  // would put it; a DRO adds whole milliseconds.
  HandVgm v;
  // The key is the VGM header offset of the YM3812 clock, here the usual 3,579,545 Hz.
  v.clocks = {{0x50, 3'579'545}};
  // Write at sample 0, wait 0x2710 = 10,000, write 0xB0 := 31 at 10,000, wait 1 (0x70), write at
  // 10,001, wait 10,000 to sample 20,001, end.
  v.commands = {0x5A, 0x01, 0x20, 0x61, 0x10, 0x27, 0x5A, 0xB0, 0x31, 0x70, 0x5A, 0xB0, 0x11, 0x61, 0x10, 0x27, 0x66};
  v.loopAt = 6;  // the write at sample 10,000
  const CaptureFile file = read(v.build());
  ASSERT_TRUE(file.loop);
  EXPECT_EQ(file.loop->write, 1u);
  const Capture three = unrollLoops(file, 3);
  EXPECT_FALSE(three.loop);
  // The loop runs from 10,000 to 20,001, so it is 10,001 samples long. Each pass repeats its two
  // writes 10,001 samples later: 10,000 → 20,001 → 30,002 → 40,003. That gives 3 original writes
  // plus 3 passes of 2.
  const std::vector<std::uint64_t> samples = {0,      10'000, 10'001, 20'001, 20'002, 30'002, 30'003, 40'003, 40'004};
  ASSERT_EQ(three.writes.size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(three.writes[i].time, vgmSampleTime(samples[i])) << i;
  // writes[7] is the first write of the third extra pass, the loop's 0xB0 := 31 at sample 40,003.
  EXPECT_EQ(three.writes[7].reg, 0xB0);
  EXPECT_EQ(three.writes[7].value, 0x31);
  // 20,001 + 3 × 10,001 = 50,004 samples.
  EXPECT_EQ(three.length, vgmSampleTime(50'004));
  // Zero passes leave the writes as read.
  EXPECT_EQ(unrollLoops(file, 0).writes, file.capture.writes);
}

// A gzip wrapper changes only the byte counts and the name, never the decoded music.
TEST(CaptureReader, VgzReadsAsTheVgmItHolds) {
  const Bytes vgm = writeVgm(songLikeCapture());
  const Bytes vgz = gzip(vgm);
  const CaptureFile plain = read(vgm);
  const CaptureFile packed = read(vgz);
  EXPECT_TRUE(packed.gzipped);
  // storedBytes counts the bytes as stored, capturedBytes the inflated VGM.
  EXPECT_EQ(packed.storedBytes, vgz.size());
  EXPECT_EQ(packed.capturedBytes, vgm.size());
  EXPECT_EQ(packed.capture.writes, plain.capture.writes);
  EXPECT_EQ(packed.capture.length, plain.capture.length);
  EXPECT_EQ(packed.loop, plain.loop);
  EXPECT_EQ(packed.capture.tags.title, plain.capture.tags.title);
  EXPECT_EQ(formatName(packed), "VGM 1.51 in gzip (VGZ)");

  // The cap holds to the byte: a stream that inflates to exactly the cap is
  // read, one byte less refuses it.
  CaptureLimits limits;
  // maxInflated bounds the inflated size. Equal to the VGM's size the stream is read, one byte
  // smaller it is refused.
  limits.maxInflated = vgm.size();
  std::string error;
  EXPECT_TRUE(readCapture(vgz, error, limits)) << error;
  limits.maxInflated = vgm.size() - 1;
  EXPECT_FALSE(readCapture(vgz, error, limits));
  EXPECT_NE(error.find("inflates to more than"), std::string::npos) << error;
}

// A VGM built byte by byte, so each sample time and offset is known.
TEST(CaptureReader, HandMadeVgmGivesItsRegisterStreamSampleTimesAndLoop) {
  HandVgm v;
  v.clocks = {{0x50, 3'579'545}};
  v.commands = {0x5A, 0x01, 0x20,  // sample 0
                0x5A, 0x20, 0x01,  // sample 0
                0x61, 0x10, 0x27,  // wait 10,000
                0x5A, 0xA0, 0x98,  // sample 10,000: the loop starts here
                0x62,              // wait 735
                0x5A, 0xB0, 0x31,  // sample 10,735
                0x63, 0x7F,        // wait 882 + 16
                0x5A, 0xB0, 0x11,  // sample 11,633
                0x70,              // wait 1
                0x66};
  // loopAt is a byte index into the commands: 9 is the fourth command, the write 0xA0 := 98 at
  // sample 10,000.
  v.loopAt = 9;
  // GD3 fields in their standard order: title, game, system and author each in English and then
  // Japanese, followed by date, creator and notes. Game and author have only Japanese names here.
  v.gd3 = {u"Title", u"", u"", u"Game JP", u"", u"", u"", u"Author JP", u"1992", u"hand", u"line one\nline two"};
  const CaptureFile file = read(v.build());
  const std::vector<std::pair<std::uint64_t, std::pair<int, int>>> expected = {
      {0, {0x01, 0x20}}, {0, {0x20, 0x01}}, {10'000, {0xA0, 0x98}}, {10'735, {0xB0, 0x31}}, {11'633, {0xB0, 0x11}}};
  ASSERT_EQ(file.capture.writes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const ChipWrite& w = file.capture.writes[i];
    EXPECT_EQ(w.time, vgmSampleTime(expected[i].first)) << i;
    EXPECT_EQ(w.reg, expected[i].second.first) << i;
    EXPECT_EQ(w.value, expected[i].second.second) << i;
  }
  EXPECT_EQ(file.capture.writes[2].time, 226'757'370u);  // 10,000 / 44,100 s, rounded up
  // The last write at 11,633 plus the final one-sample wait gives 11,634 samples.
  EXPECT_EQ(file.sourceLength, 11'634u);
  ASSERT_TRUE(file.loop);
  EXPECT_EQ(file.loop->write, 2u);
  EXPECT_EQ(file.loop->time, vgmSampleTime(10'000));
  // The version, left unset here, reads back as 1.71.
  EXPECT_EQ(file.version, 0x171u);
  // English names first, the Japanese ones when they are all there is;
  // control characters become spaces.
  EXPECT_EQ(file.capture.tags.title, "Title");
  EXPECT_EQ(file.capture.tags.game, "Game JP");
  EXPECT_EQ(file.capture.tags.author, "Author JP");
  EXPECT_EQ(file.capture.tags.date, "1992");
  EXPECT_EQ(file.capture.tags.notes, "line one line two");
  EXPECT_TRUE(file.warnings.empty());

  // The report truncates times to milliseconds. 11,634 / 44,100 = 0.2638 s shows as 0.263, the
  // loop start 10,000 / 44,100 = 0.2268 s as 0.226, and the loop's 1,634 samples as 0.037 s.
  const std::string text = formatReport(describeCapture(file));
  for (const char* line : {"format        VGM 1.71, ", "chip          YM3812 (OPL2) at 3579545 Hz\n",
                           "length        0.263 s (0:00.263), 11634 samples at 44100 Hz\n",
                           "loop          from 0.226 s (0:00.226), write 2; 0.037 s (0:00.037) long\n",
                           "title         Title\n", "author        Author JP\n", "writes        5\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

// Commands for chips other than the OPL family are skipped, but their waits still count, and each
// kind is named once with its count.
TEST(CaptureReader, OtherChipsCommandsAreSkippedWithTheirWaitsAndNamed) {
  HandVgm v;
  // Version 1.61, so the reserved command 0x40 takes two operand bytes.
  v.version = 0x161;
  // Header clocks for SN76489 (0x0C), YM2612 (0x2C) and YM3812 (0x50).
  v.clocks = {{0x0C, 3'579'545}, {0x2C, 7'670'453}, {0x50, 3'579'545}};
  v.commands = {0x50, 0x9F,                    // SN76489
                0x5A, 0x20, 0x01,              // sample 0
                0x67, 0x66, 0x00, 3, 0, 0, 0, 1, 2, 3,  // a data block of 3 bytes
                0x52, 0x2B, 0x80,              // YM2612
                0x83,                          // YM2612 DAC, then wait 3
                0x50, 0x80,                    // SN76489
                0x4F, 0xFF,                    // Game Gear stereo
                0x40, 0x00, 0x00,              // reserved, two operands from 1.60
                0x5A, 0x40, 0x10,              // sample 3
                0x66};
  // The DAC command 0x83 waits 3 samples, so the second YM3812 write lands at sample 3 even though
  // its own command is skipped.
  const CaptureFile file = read(v.build());
  ASSERT_EQ(file.capture.writes.size(), 2u);
  EXPECT_EQ(file.capture.writes[1].time, vgmSampleTime(3));
  // The Game Gear stereo command counts among the three SN76489 writes. The warnings come in the
  // order listed here.
  const std::vector<std::string> expected = {"SN76489: 3 writes left out", "data blocks: 1 left out",
                                             "YM2612: 1 write left out", "YM2612 (DAC): 1 write left out",
                                             "command 0x40: 1 write left out"};
  EXPECT_EQ(file.warnings, expected);
}

// Writes the player cannot make are dropped and reported once per kind: a second chip, the OPL3's
// second register bank, and another OPL chip besides the one played. A clock unlike ours is
// reported too.
TEST(CaptureReader, SecondChipAndOpl3BankAreLeftOutAndSaidOnce) {
  struct Case {
    const char* name;
    Bytes bytes;
    CaptureChip chip;
    bool dual;
    std::vector<std::uint8_t> regs;   // the writes played
    std::vector<std::string> notes;   // the start of each warning
  };
  HandVgm dualVgm;
  // Bit 30 of the clock marks a second YM3812. Its writes are the 0xAA commands.
  dualVgm.clocks = {{0x50, 3'579'545 | 0x40000000}};
  dualVgm.commands = {0x5A, 0x20, 0x01, 0xAA, 0x20, 0x02, 0x71, 0xAA, 0xB0, 0x20, 0x5A, 0xB0, 0x30, 0x66};
  HandVgm opl3Vgm;
  opl3Vgm.clocks = {{0x5C, 14'318'180}};
  // 0x5F writes the second register bank and 0x5E the first. The bank-2 write of 05 := 01 is what
  // the warning reports as OPL3 mode turned on.
  opl3Vgm.commands = {0x5F, 0x05, 0x01, 0x5E, 0x20, 0x01, 0x5F, 0x04, 0x3F, 0x5E, 0xC0, 0x31, 0x66};
  HandVgm ym3526;
  ym3526.clocks = {{0x54, 3'579'545}};
  ym3526.commands = {0x5B, 0x20, 0x01, 0x66};
  HandVgm fast;  // an arcade board's 4 MHz YM3812
  fast.clocks = {{0x50, 4'000'000}};
  fast.commands = {0x5A, 0x20, 0x01, 0x66};
  HandVgm both;  // a YM3812 and a YM3526: the YM3812 is played
  both.clocks = {{0x50, 3'579'545}, {0x54, 3'579'545}};
  both.commands = {0x5B, 0x20, 0x01, 0x5A, 0x21, 0x02, 0x66};
  // DRO 2 codes index this map. A code with bit 7 set names the second chip or the second bank.
  const Bytes codemap = {0x20, 0xB0, 0x05, 0xA0};
  // 1200 × log2(4,000,000 / 3,579,545) ≈ 192.3 cents, which is the lower pitch named in the 4 MHz
  // warning.
  const Case cases[] = {
      {"dual YM3812 VGM", dualVgm.build(), CaptureChip::Ym3812, true, {0x20, 0xB0},
       {"the second YM3812: 2 writes left out"}},
      {"OPL3 VGM", opl3Vgm.build(), CaptureChip::Ymf262, false, {0x20, 0xC0},
       {"the YMF262's second register bank: 2 writes left out", "OPL3 mode is turned on at 0.000 s"}},
      {"YM3526 VGM", ym3526.build(), CaptureChip::Ym3526, false, {0x20}, {}},
      {"YM3812 at 4 MHz", fast.build(), CaptureChip::Ym3812, false, {0x20},
       {"the capture's YM3812 runs at 4000000 Hz, ours at 3579545 Hz: pitches come out 192 cents lower"}},
      {"YM3812 beside a YM3526", both.build(), CaptureChip::Ym3812, false, {0x21}, {"YM3526: 1 write left out"}},
      {"dual OPL2 DRO 2", dro2(1, codemap, {0x00, 0x01, 0x80, 0x02, 0x7E, 0x09, 0x81, 0x20, 0x03, 0xFF}),
       CaptureChip::Ym3812, true, {0x20, 0xA0}, {"the second YM3812: 2 writes left out"}},
      {"OPL3 DRO 2, OPL2 mode", dro2(2, codemap, {0x00, 0x01, 0x81, 0x11}), CaptureChip::Ymf262, false, {0x20},
       {"the YMF262's second register bank: 1 write left out"}},
      {"OPL3 DRO 2, OPL3 mode", dro2(2, codemap, {0x7E, 0x63, 0x82, 0x01, 0x00, 0x01}), CaptureChip::Ymf262, false,
       {0x20}, {"the YMF262's second register bank: 1 write left out", "OPL3 mode is turned on at 0.100 s"}},
      {"OPL3 DRO 1, bank switches", dro1(1, {0x20, 0x01, 0x03, 0x05, 0x01, 0x02, 0xB0, 0x22}), CaptureChip::Ymf262,
       false, {0x20, 0xB0}, {"the YMF262's second register bank: 1 write left out", "OPL3 mode"}},
  };
  for (const Case& k : cases) {
    const CaptureFile file = read(k.bytes);
    EXPECT_EQ(file.chip, k.chip) << k.name;
    EXPECT_EQ(file.dual, k.dual) << k.name;
    std::vector<std::uint8_t> regs;
    for (const ChipWrite& w : file.capture.writes) regs.push_back(w.reg);
    EXPECT_EQ(regs, k.regs) << k.name;
    ASSERT_EQ(file.warnings.size(), k.notes.size()) << k.name;
    for (std::size_t i = 0; i < k.notes.size(); ++i) {
      // rfind with position 0 only matches at the start, so each warning must begin with the
      // expected text.
      EXPECT_EQ(file.warnings[i].rfind(k.notes[i], 0), 0u) << k.name << ": " << file.warnings[i];
    }
  }
}

// The last two arguments choose the short and long delay codes. A short delay waits value + 1 ms,
// a long one (value + 1) × 256 ms.
TEST(CaptureReader, HandMadeDro2GivesItsRegisterStreamAndMilliseconds) {
  // Codemap: code 0 -> 0x20, 1 -> 0x40, 2 -> 0xA0, 3 -> 0xB0. Delay codes 0x05 and 0x06.
  const Bytes bytes = dro2(0, {0x20, 0x40, 0xA0, 0xB0},
                           {0x00, 0x01,     // 0x20 := 01 at 0 ms
                            0x01, 0x10,     // 0x40 := 10 at 0 ms
                            0x05, 0x09,     // wait 10 ms
                            0x02, 0x98,     // 0xA0 := 98 at 10 ms
                            0x06, 0x01,     // wait 512 ms
                            0x03, 0x31,     // 0xB0 := 31 at 522 ms
                            0x05, 0x00},    // wait 1 ms
                           0x05, 0x06);
  const CaptureFile file = read(bytes);
  EXPECT_EQ(file.format, CaptureFormat::Dro);
  EXPECT_EQ(file.version, 2u);
  EXPECT_EQ(file.chip, CaptureChip::Ym3812);
  EXPECT_EQ(file.clock, 3'579'545u);
  const std::vector<ChipWrite> expected = {
      {0, 0x20, 0x01}, {0, 0x40, 0x10}, {10 * kMs, 0xA0, 0x98}, {522 * kMs, 0xB0, 0x31}};
  EXPECT_EQ(file.capture.writes, expected);
  // A DRO's source length counts milliseconds: 522 ms plus the final 1 ms wait.
  EXPECT_EQ(file.sourceLength, 523u);
  EXPECT_EQ(file.capture.length, 523 * kMs);
  EXPECT_FALSE(file.loop);
  EXPECT_TRUE(file.warnings.empty());
  EXPECT_NE(formatReport(describeCapture(file)).find("loop          none\n"), std::string::npos);
}

// In DRO 1, 0x00 waits value + 1 ms, 0x01 waits a 16-bit value + 1 ms, and 0x04 escapes a register
// number that would otherwise read as a code. The same data must decode the same under both header
// layouts.
TEST(CaptureReader, HandMadeDro1GivesItsRegisterStreamInBothHeaders) {
  const Bytes data = {0x20, 0x01,        // 0x20 := 01
                      0x00, 0x04,        // wait 5 ms
                      0x04, 0x01, 0x20,  // escaped: 0x01 := 20
                      0x01, 0x0F, 0x01,  // wait 0x010F + 1 = 272 ms
                      0xB0, 0x31,
                      0x00, 0x00};       // wait 1 ms
  const std::vector<ChipWrite> expected = {{0, 0x20, 0x01}, {5 * kMs, 0x01, 0x20}, {277 * kMs, 0xB0, 0x31}};
  for (bool narrow : {false, true}) {
    const CaptureFile file = read(dro1(0, data, narrow));
    EXPECT_EQ(file.version, 1u);
    EXPECT_EQ(file.capture.writes, expected) << narrow;
    EXPECT_EQ(file.capture.length, 278 * kMs) << narrow;
  }
}

// Every case must fail, and its error must contain the given text, usually with the byte offset
// where reading stopped.
TEST(CaptureReader, BrokenAndForeignFilesGetAClearError) {
  const Bytes ourVgm = writeVgm(songLikeCapture());
  HandVgm sn;
  sn.version = 0x110;
  sn.clocks = {{0x0C, 3'579'545}};
  sn.commands = {0x50, 0x9F, 0x62, 0x66};
  HandVgm genesis;
  genesis.version = 0x150;
  genesis.clocks = {{0x0C, 3'579'545}, {0x2C, 7'670'453}, {0x30, 3'579'545}};
  genesis.commands = {0x66};
  HandVgm none;
  none.commands = {0x62, 0x66};
  HandVgm onlyOthers;
  onlyOthers.clocks = {{0x0C, 3'579'545}, {0x50, 3'579'545}};
  onlyOthers.commands = {0x50, 0x9F, 0x50, 0x80, 0x66};
  HandVgm onlySecond;
  onlySecond.clocks = {{0x50, 3'579'545 | 0x40000000}};
  onlySecond.commands = {0xAA, 0x20, 0x01, 0x66};
  HandVgm ok;
  ok.clocks = {{0x50, 3'579'545}};
  // Commands start at 0x100: the write at 0x100, a wait of 256 samples at 0x103, a write at 0x106
  // and the end at 0x109. The offsets in the errors below rest on this layout.
  ok.commands = {0x5A, 0x20, 0x01, 0x61, 0x00, 0x01, 0x5A, 0x20, 0x02, 0x66};
  // Each call builds a fresh copy of ok and changes only that copy.
  auto okWith = [&](std::function<void(Bytes&)> change) {
    Bytes b = ok.build();
    change(b);
    return b;
  };
  const Bytes codemap = {0x20, 0xB0};
  const Bytes goodDro = dro2(0, codemap, {0x00, 0x01, 0x7E, 0x00, 0x01, 0x20});
  auto droWith = [&](std::function<void(Bytes&)> change) {
    Bytes b = goodDro;
    change(b);
    return b;
  };
  CaptureLimits fewWrites;
  fewWrites.maxWrites = 1;
  CaptureLimits shortLength;
  shortLength.maxLength = 5 * kMs;  // 220 samples
  Bytes gzipCut = gzip(ourVgm);
  // Half the gzip stream is missing, so inflation runs out of input.
  gzipCut.resize(gzipCut.size() / 2);
  Bytes gzipBroken = gzip(ourVgm);
  // Two bytes near the start are flipped so the compressed data no longer decodes.
  gzipBroken[12] ^= 0xFF;
  gzipBroken[13] ^= 0x55;

  struct Case {
    const char* name;
    Bytes bytes;
    const char* error;
    CaptureLimits limits = {};
  };
  // The reader reports the file header's fields as offsets from the start of the file.
  const Case cases[] = {
      {"empty", {}, "neither a VGM (\"Vgm \"), a DRO (\"DBRAWOPL\") nor a gzip file"},
      {"a song image", Bytes(200, 0xFF), "neither a VGM"},
      // VGM: cut short, broken, too large.
      {"VGM header cut", Bytes(ourVgm.begin(), ourVgm.begin() + 0x30), "offset 0x30: the file ends inside the VGM header"},
      {"VGM cut short", Bytes(ourVgm.begin(), ourVgm.end() - 1), "offset 0x4: the header gives the file"},
      {"VGM without end", okWith([](Bytes& b) { b.pop_back(); put32(b, 0x04, static_cast<std::uint32_t>(b.size() - 4)); }),
       "offset 0x109: the commands run to the end of the file without their end (0x66)"},
      {"VGM command cut", okWith([](Bytes& b) { b.resize(0x102); put32(b, 0x04, 0xFE); }), "offset 0x100: command 0x5a is cut off"},
      {"VGM unknown command", okWith([](Bytes& b) { b[0x103] = 0x20; }), "offset 0x103: command 0x20 is no VGM command"},
      {"VGM data block too long", okWith([](Bytes& b) {
         // The block starts where the commands start, so its 32-bit size field sits at 0x103, the
         // offset named by the error.
         b.resize(0x100);
         append(b, {0x67, 0x66, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x66});
         // The end-of-file field is kept consistent so that only the block's length is wrong.
         put32(b, 0x04, static_cast<std::uint32_t>(b.size() - 4));
       }), "offset 0x103: a data block of 2147483647 bytes runs past the end of the file"},
      {"VGM version", okWith([](Bytes& b) { put32(b, 0x08, 0x99); }), "offset 0x8: version 0x99 is no VGM version"},
      {"VGM data offset", okWith([](Bytes& b) { put32(b, 0x34, 0x7FFFFFFF); }), "offset 0x34: the commands start at"},
      {"VGM too many writes", ok.build(), "offset 0x106: more than 1 chip writes", fewWrites},
      {"VGM too long", ok.build(), "offset 0x103: the waits pass 0.005 s", shortLength},
      // VGM for another chip.
      {"SN76489 VGM", sn.build(), "a VGM for SN76489: no YM3812, YM3526 or YMF262 to play"},
      {"Genesis VGM", genesis.build(), "a VGM for SN76489, YM2612, YM2151: no YM3812"},
      {"VGM with no chip", none.build(), "a VGM 1.71 that declares no chip"},
      {"YM3812 VGM with only other writes", onlyOthers.build(),
       "a VGM for SN76489, YM3812 with no write to the first YM3812: its commands are for SN76489 (2 writes)"},
      {"dual VGM with only the second chip", onlySecond.build(),
       "with no write to the first YM3812: its commands are for the second YM3812 (1 write)"},
      // DRO.
      {"DRO header cut", Bytes(goodDro.begin(), goodDro.begin() + 0x18), "offset 0x18: the file ends inside the DRO 2 header"},
      {"DRO pairs cut", Bytes(goodDro.begin(), goodDro.end() - 1), "offset 0xc: the header gives 3 pairs (6 bytes)"},
      {"DRO codemap cut", Bytes(goodDro.begin(), goodDro.begin() + 0x1B), "the file ends inside the codemap of 2 entries"},
      {"DRO code beyond codemap", droWith([](Bytes& b) { b[0x1C + 4] = 0x02; }), "offset 0x20: code 0x2 lies beyond the codemap"},
      {"DRO hardware", droWith([](Bytes& b) { b[0x14] = 3; }), "offset 0x14: hardware type 3"},
      {"DRO compression", droWith([](Bytes& b) { b[0x16] = 1; }), "offset 0x16: compression 1"},
      {"DRO codemap too long", droWith([](Bytes& b) { b[0x19] = 200; }), "a codemap of 200 entries"},
      {"DRO version", droWith([](Bytes& b) { put16(b, 8, 3); put16(b, 10, 3); }), "DRO version words 3, 3"},
      {"DRO only the second chip", dro2(1, codemap, {0x80, 0x01, 0x81, 0x02}),
       "a DRO with no write to the first YM3812: its 2 writes are all for the second chip"},
      {"DRO OPL3, only bank 1", dro2(2, codemap, {0x80, 0x01}), "are all to the OPL3's second register bank"},
      {"DRO too long", dro2(0, codemap, {0x7F, 0x00, 0x00, 0x01}, 0x7E, 0x7F), "offset 0x1c: the delays pass 0.005 s",
       shortLength},
      {"DRO 1 data cut", Bytes{'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L', 0, 0, 1, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 1, 2},
       "offset 0x10: the header gives 9 bytes of data; the file has 2"},
      {"DRO 1 delay cut", dro1(0, {0x20, 0x01, 0x01, 0x05}), "offset 0x1a: code 0x1 is cut off"},
      // gzip.
      {"gzip cut", gzipCut, "the gzip stream is cut short"},
      {"gzip broken", gzipBroken, "the gzip stream is broken"},
      {"gzip of text", gzip(Bytes(100, 'x')), "a gzip file that holds neither a VGM nor a DRO"},
      {"gzip in gzip", gzip(gzip(ourVgm)), "a gzip file inside a gzip file"},
      {"gzip bomb", gzipZeros((std::size_t{64} << 20) + 1),
       "the gzip stream inflates to more than 64 MiB from"},
  };
  // Each case passes its own limits. An empty CaptureLimits means the defaults, among them the 64
  // MiB inflation cap that the last case passes by one byte.
  for (const Case& k : cases) {
    std::string error;
    const auto file = readCapture(k.bytes, error, k.limits);
    EXPECT_FALSE(file) << k.name;
    EXPECT_NE(error.find(k.error), std::string::npos) << k.name << ": " << error;
  }
}

// A bad loop offset or a bad GD3 tag drops only the loop or the tags, with one warning, and the
// single write is still read.
TEST(CaptureReader, BrokenLoopsAndTagsCostTheLoopOrTheTagsNotTheMusic) {
  HandVgm v;
  v.clocks = {{0x50, 3'579'545}};
  // Layout: a wait at 0x100, the write at 0x101, the end at 0x104, and the GD3 tag from 0x105.
  v.commands = {0x62, 0x5A, 0x20, 0x01, 0x66};
  v.gd3 = {u"T"};
  struct Case {
    const char* name;
    std::function<void(Bytes&)> change;
    const char* warning;
  };
  // Loop offsets are stored relative to 0x1C, so 0x102 - 0x1C points to byte 0x102, inside the
  // write.
  const Case cases[] = {
      {"loop inside a command", [](Bytes& b) { put32(b, 0x1C, 0x102 - 0x1C); }, "the loop offset points to 0x102, inside a command"},
      {"loop of a write and no wait", [](Bytes& b) { put32(b, 0x1C, 0x101 - 0x1C); },
       "the loop holds no time (1 write, 0 samples): played without a loop"},
      {"loop outside", [](Bytes& b) { put32(b, 0x1C, 0xFFFFFF); }, "outside the commands"},
      {"loop at the end", [](Bytes& b) { put32(b, 0x1C, 0x104 - 0x1C); }, "the loop starts at the end of the commands"},
      {"GD3 ident", [](Bytes& b) { b[0x105] = 'X'; }, "the GD3 tag at offset 0x105 is broken (it does not begin with \"Gd3 \")"},
      {"GD3 length", [](Bytes& b) { put32(b, 0x105 + 8, 1000); }, "its length runs past the end of the file"},
      {"GD3 offset", [](Bytes& b) { put32(b, 0x14, 0xFFFFFFF0); }, "it lies outside the file"},
  };
  for (const Case& k : cases) {
    Bytes b = v.build();
    // Confirms the tag starts at 0x105, the offset the cases patch and the warnings name.
    ASSERT_EQ(b[0x105], 'G');
    k.change(b);
    const CaptureFile file = read(b);
    EXPECT_EQ(file.capture.writes.size(), 1u) << k.name;
    EXPECT_FALSE(file.loop) << k.name;
    ASSERT_EQ(file.warnings.size(), 1u) << k.name;
    EXPECT_NE(file.warnings[0].find(k.warning), std::string::npos) << k.name << ": " << file.warnings[0];
  }
}

TEST(CaptureReader, EveryTruncationIsRefusedWithoutACrash) {
  HandVgm v;
  v.clocks = {{0x50, 3'579'545}};
  // A write, a 2-byte data block, a 16-sample wait, a command 0x90 with four operand bytes, and
  // the end.
  v.commands = {0x5A, 0x20, 0x01, 0x67, 0x66, 0x00, 2, 0, 0, 0, 7, 7, 0x61, 0x10, 0x00, 0x90, 1, 2, 3, 4, 0x66};
  const Bytes vgm = v.build();
  const Bytes dro = dro2(0, {0x20, 0xB0}, {0x00, 0x01, 0x7E, 0x00, 0x01, 0x20});
  const Bytes vgz = gzip(vgm);
  for (const Bytes* full : {&vgm, &dro, &vgz}) {
    std::string error;
    ASSERT_TRUE(readCapture(*full, error)) << error;
    // A VGM without its GD3 tag is whole; every other cut breaks something.
    for (std::size_t n = 0; n < full->size(); ++n) {
      error.clear();
      // Every shorter prefix, down to zero bytes, must fail with a non-empty error.
      EXPECT_FALSE(readCapture(std::span(full->data(), n), error)) << n;
      EXPECT_FALSE(error.empty()) << n;
    }
  }
}

TEST(CaptureReader, SniffTellsTheContainerByItsFirstBytes) {
  EXPECT_EQ(sniffCapture(writeVgm(songLikeCapture())), CaptureKind::Vgm);
  EXPECT_EQ(sniffCapture(gzip({1, 2, 3})), CaptureKind::Gzip);
  EXPECT_EQ(sniffCapture(dro1(0, {})), CaptureKind::Dro);
  // Three bytes cannot hold the four-byte "Vgm " mark, so nothing is recognised.
  EXPECT_EQ(sniffCapture(Bytes{'V', 'g', 'm'}), CaptureKind::None);
  EXPECT_EQ(sniffCapture(Bytes{}), CaptureKind::None);
}

}  // namespace
}  // namespace drift::capture
