// The compiler's layout of an image, and round trips: source -> image ->
// source -> image gives the same bytes, and so does image -> source -> image
// for every valid image, laid out by the compiler or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "song_image.h"
#include "songcheck.h"
#include "songlib.h"
#include "instrument_bank.h"

namespace drift::song {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Compiles the source and, when it fails, gathers every diagnostic (formatted against the name
// "song.dsong") into one message. EXPECT_TRUE only records the failure, so the caller still
// receives r.image whatever the outcome.
Bytes compiled(const std::string& source) {
  const CompileResult r = compileSource(source);
  std::string errors;
  for (const auto& d : r.errors) errors += formatDiagnostic("song.dsong", d) + "\n";
  EXPECT_TRUE(r.ok()) << errors << source;
  return r.image;
}

// image -> source -> image; returns the source.
std::string expectRoundTrip(const Bytes& image) {
  // On failure only the first problem is shown, and the test carries on. This lets the recompile
  // and the byte comparison below also report.
  const DecompileResult d = decompile(image);
  EXPECT_TRUE(d.ok()) << (d.problems.empty() ? "" : d.problems.front().message);
  const CompileResult again = compileSource(d.source);
  EXPECT_TRUE(again.ok()) << (again.errors.empty() ? "" : formatDiagnostic("out", again.errors[0]))
                          << "\n" << d.source;
  EXPECT_EQ(again.image, image) << d.source;
  return d.source;
}

// Matches a line that begins with "track " followed by a space. A "pattern 0 tracks ..." line
// never matches, so this is true exactly when the source uses explicit track sections.
bool writesTracks(const std::string& source) { return source.find("\ntrack ") != std::string::npos; }

// Offsets of the parts behind the order list.
std::uint32_t tableAt(std::size_t pattern, std::size_t channel) {
  // Each pattern owns nine 16-bit entries, one per channel, so 18 bytes. For example, tableAt(1,
  // 3) is kPatternTableOffset + 18 + 6.
  return player::kPatternTableOffset + 18 * pattern + 2 * channel;
}

// One declared instrument, an order that plays pattern 0 twice, and notes only in channel 0 on
// rows 0, 16, 32 and 48. RefusesAnInvalidImage reuses it.
const std::string kDocExample = R"(drift-song 1
instrument 1 "Pluck"
  #     mult am vib sus ksr  ksl level  attack decay sustain release  wave
  mod   1    0  0   0   0    0   20     15     4     6       5        1
  car   1    0  0   0   0    0   0      15     3     7       5        0
  feedback 4
  connection fm
order 0 0
pattern 0
00 | C-4 01 SetSpeed:6 | ... | ... | ... | ... | ... | ... | ... | ...
16 | E-4 01            | ... | ... | ... | ... | ... | ... | ... | ...
32 | G-4 01 SetVolume:48 | ... | ... | ... | ... | ... | ... | ... | ...
48 | --- .. SetVolume:0 | ... | ... | ... | ... | ... | ... | ... | ...
)";

TEST(SongCompile, LaysOutTheImage) {
  const Bytes image = compiled(kDocExample);
  // The size is built from the 0x430-byte head, 18 table bytes for the one pattern, the 2-byte
  // trackCount, track 0's number plus its 16 event bytes, and track 1's number plus its single
  // byte.
  ASSERT_EQ(image.size(), 0x430u + 18 + 2 + (2 + 16) + (2 + 1));
  // The source has no leadin or tags, so all 48 lead-in bytes stay zero.
  for (std::size_t i = 0; i < 48; ++i) EXPECT_EQ(image[i], 0) << i;
  const Bytes pluck = {'P', 'l', 'u', 'c', 'k'};
  EXPECT_TRUE(std::equal(pluck.begin(), pluck.end(), image.begin() + 0x30));
  // The name is padded with 0xFF up to the registers. This line and the next check the first and
  // the last padding byte.
  EXPECT_EQ(image[0x30 + 5], 0xFF);
  EXPECT_EQ(image[0x30 + 22], 0xFF);
  const Bytes registers = {0x01, 0x14, 0xF4, 0x65, 0x01, 0x01, 0x00, 0xF3, 0x75, 0x00, 0x08};
  // Instrument 1's eleven register bytes start 23 bytes into its 34-byte record.
  EXPECT_TRUE(std::equal(registers.begin(), registers.end(), image.begin() + 0x30 + 23));
  // Instrument 2 was not declared: nameless and silent.
  const Bytes silent = {0x00, 0x3F, 0x00, 0xF0, 0x00, 0x00, 0x3F, 0x00, 0xF0, 0x00, 0x01};
  EXPECT_TRUE(std::equal(silent.begin(), silent.end(), image.begin() + 0x30 + 34 + 23));
  EXPECT_EQ(image[0x30 + 34], 0xFF);
  // "order 0 0" gives two positions, and pattern 0 is the highest pattern number used.
  EXPECT_EQ(image[player::kSongLengthOffset], 2);
  EXPECT_EQ(image[player::kLastPatternOffset], 0);
  // Both positions hold pattern 0 and unused entries are zero, so all 138 order entries read 0.
  for (std::size_t i = 0; i < 138; ++i) EXPECT_EQ(image[player::kOrderListOffset + i], 0) << i;
  // Channel 0 is track 0; the eight empty channels share track 1 (9 x 0 + 1).
  EXPECT_EQ(player::readWord(image.data(), tableAt(0, 0)), 0);
  for (std::size_t c = 1; c < 9; ++c) EXPECT_EQ(player::readWord(image.data(), tableAt(0, c)), 1) << c;
  const Bytes tracks = {0x02, 0x00,                                      // trackCount
                        0x00, 0x00, 0x06, 0x17, 0x18, 0x8F,              // C-4 01 SetSpeed:6, 15 empty
                        0x00, 0x10, 0x58, 0x8F, 0x30, 0x14, 0x88, 0x8F,  // E-4 01; G-4 01 SetVolume:48
                        0x00, 0x04, 0x00, 0x8F,                          // --- .. SetVolume:0, 15 empty
                        0x01, 0x00, 0xC0};                               // track 1: 64 empty rows
  // The track section starts with trackCount directly after the one-pattern table.
  EXPECT_TRUE(std::equal(tracks.begin(), tracks.end(), image.begin() + 0x430 + 18));
}

TEST(SongCompile, SharesTracksAndNumbersThemByFirstUse) {
  const Bytes image = compiled(R"(drift-song 1
order 1 0
pattern 0
00 | A-2 03
pattern 1
00 | ...    | ... | ... | A-2 03
63 | B-7 .. Extended:99
)");
  // Reads the 16-bit pattern-table entry stored at an offset.
  const auto word = [&](std::uint32_t at) { return player::readWord(image.data(), at); };
  EXPECT_EQ(word(tableAt(0, 0)), 0);
  EXPECT_EQ(word(tableAt(0, 8)), 1);
  // The number is 9 x 1 + 0, from the pattern and channel where these events first appear.
  EXPECT_EQ(word(tableAt(1, 0)), 9);  // new in pattern 1, channel 0
  EXPECT_EQ(word(tableAt(1, 3)), 0);  // the same events as pattern 0, channel 0
  EXPECT_EQ(word(tableAt(1, 4)), 1);
  // The last pattern is 1, so the table covers patterns 0 and 1. This offset is where the table
  // ends and the track section begins.
  const std::uint32_t at = tableAt(2, 0);
  const Bytes tracks = {0x03, 0x00,                          // trackCount
                        0x00, 0x00, 0x00, 0x30, 0xA4, 0xBF,  // track 0: A-2 03, 63 empty
                        0x01, 0x00, 0xC0,                    // track 1: 64 empty
                        0x09, 0x00, 0xBF, 0x63, 0x09, 0xCE};  // track 9: 63 empty, B-7 .. Extended:99
  // An exact size check, so nothing may follow track 9: the image holds exactly the three listed
  // tracks.
  ASSERT_EQ(image.size(), at + tracks.size());
  EXPECT_TRUE(std::equal(tracks.begin(), tracks.end(), image.begin() + at));
}

// Spellings the format allows for the same thing give the same bytes.
TEST(SongCompile, EquivalentSpellingsGiveTheSameImage) {
  // The fully spelled-out baseline that the other two spellings must match byte for byte.
  const std::string plain = R"(drift-song 1
instrument 2
  mod 0 0 0 0 0 0 0 0 0 0 0 0
  car 0 0 0 0 0 0 0 0 0 0 0 0
  feedback 0
  connection fm
order 0
pattern 0
00 | C#4 02 | ... | ... | ... | ... | ... | ... | ... | ...
01 | ...    | ... | ... | ... | ... | ... | ... | ... | D-1 .. PatternBreak:0
)";
  // This spelling also covers a hex instrument number, the carrier line before the modulator, a
  // tab indent, missing feedback and connection lines, a row number without zero padding, a
  // trailing bar and PatternBreak with no parameter.
  const std::string shorthands =  // byte order mark, CR LF, defaults, left-out cells
      "\xEF\xBB\xBF# song\r\n"
      "drift-song 1 # version\r\n"
      "instrument 0x2\r\n"
      "  car 0 0 0 0 0 0 0 0 0 0 0 0 # the carrier first\r\n"
      "\tmod 0 0 0 0 0 0 0 0 0 0 0 0\r\n"
      "order 0\r\n"
      "pattern 0\r\n"
      "00 | C#4 2|#a comment after a bar\r\n"
      "1|||||||||D-1 .. PatternBreak|\r\n";
  // This spelling covers an instrument number with a leading zero, registers written with a repeat
  // count ("00*10" and one more 00 makes eleven), a hex row number, empty cells between bars and a
  // hex parameter.
  const std::string regs = "drift-song 1\ninstrument 02\n  regs 00*10 00\norder 0\npattern 0\n"
                           "0 | C#4 02\n0x01 | | | | | | | | | D-1 .. PatternBreak:0x00\n";
  const Bytes expected = compiled(plain);
  EXPECT_EQ(compiled(shorthands), expected);
  EXPECT_EQ(compiled(regs), expected);
}

// Source -> image -> source -> image, for songs that together use every part
// of the format.
TEST(SongRoundTrip, HandMadeSongs) {
  struct Case {
    const char* what;
    std::string source;
    bool grids;  // decompiles to grids
  };
  const Case songs[] = {
      {"every effect, by name and by number", R"(drift-song 1
instrument 1 "Lead"
  regs 21 1A F2 45 00 21 00 F2 56 00 0C
order 0 0 0
pattern 0
00 | C-4 01          | D-4 01 SlideUp:3   | E-4 01 SlideDown:4 | F-4 01 OperatorLevels:0x3F | G-4 01 SetVolume:63
01 | --- .. Arpeggio:37 | --- .. 1:2     | --- .. SlideDown   | --- .. 3:127         | --- .. 4:0
02 | --- .. PositionJump:0 | --- .. PatternBreak:16 | --- .. SetSpeed:6 | --- .. TonePortamento:8 | --- .. Extended:99
03 | --- .. 5:1      | --- .. 6:0         | --- .. 7:127       | --- .. 8:1 | --- .. 2:3
04 | --- .. 9:0      | --- .. 10:0        | --- .. 11:1        | --- .. 12:127        | --- .. 13:64 | --- .. 14:5 | --- .. 15:0 | --- .. 0:0
)",
       true},
      {"notes, octaves, instruments", R"(drift-song 1
order 0 1
pattern 0
00 | C-0 01 | C#1 02 | D-2 03 | D#3 04 | E-4 05 | F-5 06 | F#6 07 | G-7 08 | G#0 9
10 | A-1 10 | A#2 11 | B-3 12 | --- 13 | --1 14 | --2 15 | --3 16 | --4 17 | --5 18
20 | --6 19 | --7 20 | --- 21 | --- 22 | --- 23 | --- 24 | --- 25 | --- 26 | --- ..
63 | C-4 ..
pattern 1
)",
       true},
      {"instruments, lead-in, order tail", R"(drift-song 1
leadin "drift song " 00*4 "v1" 1A FF*3
instrument 1 " Soft Bass"
  #     mult am vib sus ksr  ksl level  attack decay sustain release  wave
  mod   15   1  1   1   1    3   63     15     15    15      15       3
  car   0    0  0   0   0    0   0      0      0     0       0        0
  feedback 7
  connection add
instrument 2
  mod 1 0 0 1 0 1 30 15 2 7 4 0
  car 1 0 0 1 0 0 0 15 4 5 6 0
instrument 3 "\x20\x22\x5C\x00\x01"
  regs 00 3F 00 F0 00 00 3F 00 F0 00 01
instrument 4 "♪ Café ☺"
  regs FF FF FF FF FF FF FF FF FF FF FF
instrument 26 "ABCDEFGHIJKLMNOPQRSTUVW"
  regs 00 00 00 00 04 00 00 00 00 00 10
order 0
order-tail 00*40 "DRIFT-SONG" 7F
pattern 0
05 | C-4 01 | ... | C-4 02 | ... | C-4 03 | ... | C-4 04 | ... | C-4 26
)",
       true},
      {"explicit tracks: numbers out of order, split runs, an unused track", R"(drift-song 1
order 1 0
track 40
  C-4 01 SetVolume:51
  ~5
  ~58
pattern 0 tracks 40 3 3 3 3 3 3 3 575
track 3
  ~64
track 575
  --7 .. SlideUp:1
  ~63
pattern 1 tracks 3 3 3 3 3 3 3 3 40
track 7
  ~32
  ~32
)",
       false},
      {"explicit tracks as the compiler lays them out", R"(drift-song 1
order 0
pattern 0 tracks 0 1 1 1 1 1 1 1 1
track 0
  C-4 01
  ~63
track 1
  ~64
)",
       true},
  };
  for (const Case& s : songs) {
    // Labels any failure below with the case's description.
    SCOPED_TRACE(s.what);
    const Bytes image = compiled(s.source);
    // With no image there is nothing to round-trip. compiled has already recorded any compile
    // error.
    if (image.empty()) continue;
    const std::string source = expectRoundTrip(image);
    // The fourth song's track numbers and order can only come back as explicit tracks. The fifth,
    // laid out as the compiler would, must come back as grids.
    EXPECT_EQ(!writesTracks(source), s.grids) << source;
  }
}

// Instrument 1 has no connection line but comes back with "connection fm". Instrument 3, given as
// regs, comes back in fields, while "Odd" stays a regs line. Effects 4 and 0 come back by name,
// and 12 stays a number.
TEST(SongDecompile, WritesFieldsNamesAndEffectNames) {
  const Bytes image = compiled(R"(drift-song 1
instrument 1 "Pluck"
  mod 1 0 0 0 0 0 20 15 4 6 5 1
  car 1 0 0 0 0 0 0 15 3 7 5 0
  feedback 4
instrument 2 "Odd"
  regs 00 00 00 00 04 00 00 00 00 00 10
instrument 3
  regs 21 1A F2 45 00 21 00 F2 56 00 0D
order 0
pattern 0
00 | C-4 01 4:40 | D#2 03 12:5 | --- .. 0:9
)");
  const std::string text = expectRoundTrip(image);
  for (const char* part : {
           "instrument 1 \"Pluck\"\n"
           "  #     mult am vib sus ksr  ksl level  attack decay sustain release  wave\n"
           "  mod   1    0  0   0   0    0   20     15     4     6       5        1\n"
           "  car   1    0  0   0   0    0   0      15     3     7       5        0\n"
           "  feedback 4\n"
           "  connection fm\n",
           "instrument 2 \"Odd\"\n  regs 00 00 00 00 04 00 00 00 00 00 10\n",
           "instrument 3\n  #     mult",
           "  mod   1    0  0   1   0    0   26     15     2     4       5        0\n",
           "  feedback 6\n  connection add\n",
           "00 | C-4 01 SetVolume:40 | D#2 03 12:5 | --- .. Arpeggio:9 | ... |",
       }) {
    // Each fragment must appear verbatim, including the column spacing of the field header.
    EXPECT_NE(text.find(part), std::string::npos) << part << "\nin:\n" << text;
  }
}

TEST(SongDecompile, RefusesAnInvalidImage) {
  Bytes image = compiled(kDocExample);
  // Dropping the last byte cuts the final track short, which makes the image invalid.
  image.pop_back();
  const DecompileResult d = decompile(image);
  EXPECT_FALSE(d.ok());
  // A refused image yields no source at all, not a partial one.
  EXPECT_TRUE(d.source.empty());
  const auto problems = validate(image);
  ASSERT_EQ(d.problems.size(), problems.size());
  EXPECT_EQ(d.problems[0].offset, problems[0].offset);
  // The parsed-song view of the image also refuses it.
  EXPECT_FALSE(songFromImage(image).has_value());
}

// An image with a 0x430-byte head: lead-in of zeros, every instrument
// nameless and silent, the given order; pattern table and tracks follow.
Bytes head(const Bytes& order, std::uint8_t lastPattern) {
  // The head is zero-filled up to the pattern table, so the lead-in and any unused order entries
  // start at zero.
  Bytes image(player::kPatternTableOffset, 0);
  const Bytes silent = {0x00, 0x3F, 0x00, 0xF0, 0x00, 0x00, 0x3F, 0x00, 0xF0, 0x00, 0x01};
  // There are 26 records of 34 bytes from 0x30. Each is 23 name bytes of 0xFF followed by the 11
  // silent register bytes.
  for (std::size_t n = 0; n < 26; ++n) {
    const std::size_t at = 0x30 + 34 * n;
    std::fill(image.begin() + at, image.begin() + at + 23, 0xFF);
    std::copy(silent.begin(), silent.end(), image.begin() + at + 23);
  }
  // The song length is the number of order entries. Every caller passes between 1 and 138, which
  // fits the 138-entry order list.
  image[player::kSongLengthOffset] = static_cast<std::uint8_t>(order.size());
  image[player::kLastPatternOffset] = lastPattern;
  std::copy(order.begin(), order.end(), image.begin() + player::kOrderListOffset);
  return image;
}
// Appends w low byte first. This writes table entries, trackCount and track numbers.
void word(Bytes& image, std::uint16_t w) {
  image.push_back(static_cast<std::uint8_t>(w));
  image.push_back(static_cast<std::uint8_t>(w >> 8));
}

// Everything the compiler would not do on its own, in one valid image.
TEST(SongRoundTrip, ImageTheCompilerWouldLayOutOtherwise) {
  // Three positions over patterns 0 and 1, so the table below holds two patterns.
  Bytes image = head({1, 0, 1}, 1);
  // i * 7 is truncated to a byte, giving a lead-in that is neither zeros nor tags.
  for (std::size_t i = 0; i < 48; ++i) image[i] = static_cast<std::uint8_t>(i * 7);
  const Bytes name5 = {0x00, 0x20, 0x22, 0x5C, 0xFF, 0x01, 0xFE, 'x', 0x7F, 0x80, 0xE1};
  // Instrument 5 (record index 4) gets a name with a zero byte, a quote, a backslash, 0xFF inside
  // it, control bytes and high bytes. The rest of its name stays 0xFF.
  std::copy(name5.begin(), name5.end(), image.begin() + 0x30 + 34 * 4);
  std::fill(image.begin() + 0x30 + 34 * 4 + 23, image.begin() + 0x30 + 34 * 5, 0xFF);  // regs
  // This is instrument 9's record.
  image[0x30 + 34 * 8] = 'P';                                                            // a name only
  image[0x30 + 34 * 11 + 23 + 2] = 0x11;                                                 // registers only
  // Tail entries 3 to 137 hold their own index, except multiples of 3, which stay zero. Every
  // value fits a byte.
  for (std::size_t i = 3; i < 138; ++i) image[player::kOrderListOffset + i] = static_cast<std::uint8_t>(i % 3 ? i : 0);
  // Pattern 0's table entries, followed by pattern 1's on the next line.
  for (std::uint16_t t : {40, 3, 3, 3, 3, 3, 3, 3, 575}) word(image, t);
  for (std::uint16_t t : {3, 3, 3, 3, 3, 3, 3, 3, 40}) word(image, t);
  word(image, 4);  // trackCount
  // The tracks are stored as 575, 40, 7, 3, which is neither numeric order nor order of first use
  // in the table.
  const std::vector<std::pair<std::uint16_t, Bytes>> tracks = {
      {575, {0x83, 0x85, 51, 0x14, 0x18, 0xB7}},  // a run split in two, C-4 01 SetVolume:51
      {40, {0x01, 0x01, 0x0E, 0xBF}},             // --7 .. SlideUp:1
      {7, {0xA0, 0xA0}},                          // no pattern names it
      {3, {0xC0}},
  };
  // Each track is its 16-bit number followed by its event bytes.
  for (const auto& [number, events] : tracks) {
    word(image, number);
    image.insert(image.end(), events.begin(), events.end());
  }
  // The image must be valid before the round trip means anything. The message expression is
  // evaluated only when the assertion fails.
  ASSERT_TRUE(validate(image).empty()) << validate(image)[0].message;
  const std::string source = expectRoundTrip(image);
  EXPECT_TRUE(writesTracks(source)) << source;
}

// Random valid images, of any layout, and random grids, which must come back
// as grids.
TEST(SongRoundTrip, RandomImagesAndGrids) {
  // A fixed seed makes every run test the same images and sources.
  std::mt19937 rng(2024);
  // Both bounds are inclusive.
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto randomEvent = [&] {
    const int effect = pick(0, 15);
    // Parameters are kept within each effect's range: SetVolume up to 63, Extended up to 99, any
    // other effect up to 127.
    const int parameter = effect == player::SetVolume ? pick(0, 63) : effect == player::Extended ? pick(0, 99) : pick(0, 127);
    const int note = pick(0, 12), octave = pick(0, 7), instrument = pick(0, 26);
    // The event word packs effect into bits 0-3, instrument into 4-8, octave into 9-11 and note
    // into 12-15.
    const std::uint16_t w = static_cast<std::uint16_t>(effect | instrument << 4 | octave << 9 | note << 12);
    // The parameter byte comes first and is never above 127. An event's first byte therefore never
    // has the 0x80 bit that each run byte below carries.
    return Bytes{static_cast<std::uint8_t>(parameter), static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8)};
  };

  int valid = 0;
  for (int round = 0; round < 200; ++round) {
    // Half the images have at most 4 patterns, so positions repeat often. The rest have up to 61.
    const int songLength = pick(1, 138), lastPattern = pick(0, pick(0, 1) ? 3 : 60);
    Bytes order(songLength);
    for (auto& p : order) p = static_cast<std::uint8_t>(pick(0, lastPattern));
    Bytes image = head(order, static_cast<std::uint8_t>(lastPattern));
    // Half the images get a random lead-in instead of zeros.
    if (pick(0, 1)) for (std::size_t i = 0; i < 48; ++i) image[i] = static_cast<std::uint8_t>(pick(0, 255));
    // Random tail bytes are written from the first unused entry until the first failed coin flip,
    // so the filled stretch has random length.
    for (std::size_t i = songLength; i < 138 && pick(0, 1); ++i) image[0x3A6 + i] = static_cast<std::uint8_t>(pick(0, 255));
    // The entry behind the last position is played when that position breaks.
    if (songLength < 138) image[0x3A6 + songLength] = static_cast<std::uint8_t>(pick(0, lastPattern));
    // Each instrument record is replaced by 34 random bytes with a chance of one in three. The
    // others stay nameless and silent.
    for (std::size_t n = 0; n < 26; ++n) {
      if (pick(0, 2)) continue;
      for (std::size_t i = 0; i < 34; ++i) image[0x30 + 34 * n + i] = static_cast<std::uint8_t>(pick(0, 255));
    }
    // The set gives `count` distinct track numbers in 0 to 575. The shuffle then sets a random
    // storage order.
    std::set<int> numbers;
    const int count = pick(1, 12);
    while (static_cast<int>(numbers.size()) < count) numbers.insert(pick(0, 575));
    std::vector<int> stored(numbers.begin(), numbers.end());
    std::shuffle(stored.begin(), stored.end(), rng);
    for (int p = 0; p <= lastPattern; ++p) {
      // Each table entry picks one of the stored numbers. Tracks can therefore be shared, and some
      // may be named by no pattern.
      for (int c = 0; c < 9; ++c) word(image, static_cast<std::uint16_t>(stored[pick(0, count - 1)]));
    }
    word(image, static_cast<std::uint16_t>(count));
    for (int number : stored) {
      word(image, static_cast<std::uint16_t>(number));
      // Each track covers exactly 64 rows. A run never goes past the rows left, so the last item
      // lands on row 64.
      for (int row = 0; row < 64;) {
        // One item in three is a run of empty rows. The rest are single events.
        if (pick(0, 2) == 0) {
          const int run = pick(1, 64 - row);
          image.push_back(static_cast<std::uint8_t>(0x80 | run));
          row += run;
        } else {
          const Bytes e = randomEvent();
          image.insert(image.end(), e.begin(), e.end());
          ++row;
        }
      }
    }
    if (const auto problems = validate(image); !problems.empty()) {
      // Only a full order list with a break at its last position may fail.
      EXPECT_EQ(songLength, 138) << problems[0].message;
      continue;
    }
    ++valid;
    SCOPED_TRACE("image " + std::to_string(round));
    expectRoundTrip(image);
    // Stops at the first failing image so one fault does not flood the log.
    if (HasFailure()) return;
  }
  // At most 9 of the 200 images may be rejected.
  EXPECT_GT(valid, 190);

  // Indexed by note - 1, since note 0 is written as "--".
  const char* notes[] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
  for (int round = 0; round < 100; ++round) {
    const int patterns = pick(1, 6);
    std::string source = "drift-song 1\norder";
    for (int i = pick(1, 8); i > 0; --i) {
      source.append(" ").append(std::to_string(pick(0, patterns - 1)));
    }
    source += "\n";
    for (int p = 0; p < patterns; ++p) {
      source.append("pattern ").append(std::to_string(p)).append("\n");
      for (int row = 0; row < 64; ++row) {
        // A row is written with a chance of one in six. The rest are left out.
        if (pick(0, 5)) continue;
        source += std::to_string(row);
        for (int c = 0; c < 9; ++c) {
          source += " | ";
          // A cell is filled with a chance of one in three. An empty cell is just its bar.
          if (pick(0, 2)) continue;
          const int note = pick(0, 12);
          source.append(note ? notes[note - 1] : "--").append(std::to_string(pick(0, 7)));
          source.append(" ").append(std::to_string(pick(1, 26)));
          const int effect = pick(0, 8);  // no Extended: its parameter stops at 99
          // Effect 4 is SetVolume, whose parameter stops at 63 (see randomEvent), while the
          // parameter picked here goes up to 127. So effect 4 means no effect at all.
          if (effect != 4) {
            source.append(" ").append(std::to_string(effect));
            source.append(":").append(std::to_string(pick(0, 127)));
          }
        }
        source += "\n";
      }
    }
    SCOPED_TRACE(source);
    const Bytes image = compiled(source);
    const std::string again = expectRoundTrip(image);
    EXPECT_FALSE(writesTracks(again));
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace drift::song

namespace drift::song {
namespace {

// Title and author travel in the lead-in, the comment stays in the source;
// a bank instrument compiles to the bank's registers and name; both come
// back from the image as they were written.
TEST(SongTagsAndBank, CompileIntoTheLeadInAndComeBack) {
  // The title uses a non-ASCII letter and \x22 escapes. Instrument 2 replaces the bank name with
  // its own.
  const std::string source =
      "drift-song 1\ntitle \"Caf\u00E9 \\x22Noir\\x22\"\nauthor \"Ann\"\ncomment \"made \u2192 here\"\n"
      "instrument 1\n  bank warm-bass\ninstrument 2 \"My Bell\"\n  bank tube-bell\n"
      "order 0\npattern 0\n00 | C-2 01 | C-4 02\n";
  const Bytes image = compiled(source);
  ASSERT_FALSE(image.empty());
  Bytes lead(48, 0);
  // In the lead-in, é is the single byte 0x82 and each \x22 escape becomes a quote character.
  const std::string title = "Caf\x82 \"Noir\"";
  std::copy(title.begin(), title.end(), lead.begin());
  // The author follows the title after one zero byte, and everything after it stays zero.
  lead[title.size() + 1] = 'A', lead[title.size() + 2] = 'n', lead[title.size() + 3] = 'n';
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 48), lead);

  const BankInstrument* bass = findBankInstrument("warm-bass");
  ASSERT_NE(bass, nullptr);
  // Points at the record of 1-based instrument n.
  const auto record = [&](int n) { return image.begin() + player::kInstrumentsOffset + 34 * (n - 1); };
  EXPECT_EQ(Bytes(record(1) + 23, record(1) + 34), Bytes(bass->registers.begin(), bass->registers.end()));
  // The literal is split so that \xFF and the letter after it are not read as one hex escape. In
  // these records the space in each name is stored as 0xFF.
  EXPECT_EQ(std::string(record(1), record(1) + 9), "Warm\xFF" "Bass");
  EXPECT_EQ(std::string(record(2), record(2) + 7), "My\xFF" "Bell");

  // The comment field is empty because the image carries only title and author.
  EXPECT_EQ(tagsOfImage(image), (SongTags{"Caf\u00E9 \"Noir\"", "Ann", ""}));
  const std::string back = expectRoundTrip(image);
  EXPECT_NE(back.find("title \"Caf\u00E9 \\x22Noir\\x22\"\nauthor \"Ann\"\n"), std::string::npos) << back;
  EXPECT_NE(back.find("  bank warm-bass\n"), std::string::npos) << back;
  EXPECT_NE(back.find("instrument 2 \"My Bell\"\n  bank tube-bell\n"), std::string::npos) << back;
  // The comment exists only in the parsed source.
  EXPECT_EQ(parse(source).song.tags.comment, "made \u2192 here");
}

// A lead-in that is text but not laid out as the compiler lays out tags
// reads as a title, and decompiles as the bytes it is.
TEST(SongTagsAndBank, OtherLeadInsStayBytes) {
  Bytes image = compiled("drift-song 1\nleadin \"Old tune\" 00 00 \"by me\"\norder 0\npattern 0\n");
  EXPECT_EQ(tagsOfImage(image).title, "Old tune");
  // With the second argument true, this lead-in yields empty tags.
  EXPECT_EQ(tagsOfImage(image, true), SongTags{});
  EXPECT_NE(expectRoundTrip(image).find("leadin "), std::string::npos);
  // Index 3 falls inside "Old tune".
  image[3] = 0x07;  // a control byte: no text
  EXPECT_EQ(tagsOfImage(image), SongTags{});
}

}  // namespace
}  // namespace drift::song
