// The sequencer: rows every speed ticks, the channel step, empty runs, the
// pitch refresh, jumps and breaks with the break walk, the wrap, and images
// that break the rules.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "built_in_song.h"
#include "player_rig.h"

namespace drift::player_test {
namespace {

Bytes song(const std::string& body) { return compileSong(std::string(kHeader) + body); }

std::string rowPosition(const player::PlayerWorkArea& w) {
  return std::to_string(w.orderPosition) + ":" + std::to_string(w.row);
}

TEST(PlayerTick, FirstRowOnTheSixthTickThenEverySpeedTicks) {
  Rig rig;
  rig.install(song("order 0\npattern 0\n00 | C-4 01\n01 | D-4 01\n"));
  std::vector<std::size_t> writesPerTick;
  for (int t = 1; t <= 12; ++t) {
    rig.clear();
    rig.tick();
    writesPerTick.push_back(rig.writes.size());
  }
  EXPECT_EQ(writesPerTick, (std::vector<std::size_t>{0, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 16}));
  EXPECT_EQ(rowPosition(rig.work), "0:2");
}

TEST(PlayerTick, ChannelStepInstrumentVolumeAndNote) {
  Rig rig;
  rig.install(song(R"(order 0
pattern 0
00 | C-4 01 SetSpeed:1 | D-4 .. | E-4 01 SetVolume:32
01 | --- 02            |        |
)"));
  rig.tick(6);
  // A note on a channel that never had an instrument: kept, not sounded.
  EXPECT_EQ(rig.channel(1).note, 3);
  EXPECT_EQ(rig.channel(1).octave, 4);
  EXPECT_TRUE(rig.pitches(1).empty());
  // The row handler's volume is the one noteOn sends: curve 46 adds 17.
  EXPECT_EQ(rig.channel(2).volume, 32);
  EXPECT_EQ(rig.valuesOf(0x45).back(), 0x40 | 17);
  EXPECT_EQ(rig.channel(2).portaSpeed, 32);

  // An instrument without a note: volume 63, levels sent at once with the new
  // instrument's key-scale and connection bits (additive: 0, both operators)
  // and the base levels the last note stored (carrier 0, modulator 10); the
  // note sounds on.
  rig.clear();
  rig.tick();
  EXPECT_EQ(rig.registerWrites(), (std::vector<std::pair<int, int>>{{0x43, 0}, {0x40, 10}}));
  EXPECT_EQ(rig.channel(0).instrument, 2);
  EXPECT_EQ(rig.channel(0).volume, 63);
  EXPECT_EQ(rig.channel(0).note, 1);
}

TEST(PlayerTick, TickEffectsRestInAnEmptyRun) {
  Rig rig;
  rig.install(song("order 0\npattern 0\n00 | C-4 01 SlideUp:1\n"));
  rig.tick(6 + 64 * 6 - 1);
  // Row 0: the row step slides before noteOn writes the note itself; the tick
  // pass goes on from the one step. Rows 1..63, an empty run: nothing.
  const int b = player::pitchOf(1, 4);
  EXPECT_EQ(rig.pitches(0), (std::vector<int>{b + 1, b, b + 2, b + 3, b + 4, b + 5, b + 6}));
  EXPECT_EQ(rig.work.skip[0], 0x80);
  EXPECT_EQ(rowPosition(rig.work), "0:0") << "row 63 played, the song wrapped";
}

TEST(PlayerTick, SpeedOneRunsNoTickHandler) {
  Rig rig;
  rig.install(song(R"(order 0
pattern 0
00 | C-4 01 SetSpeed:1
01 | --- .. SlideUp:5
02 | --- .. SlideUp:5
03 | --- .. SlideUp:5
)"));
  rig.tick(6 + 3 + 2);
  const int b = player::pitchOf(1, 4);
  EXPECT_EQ(rig.pitches(0), (std::vector<int>{b, b + 5, b + 10, b + 15}));
}

// Row 5 of position 0 breaks to row 10 of position 1; channel 0 slides on it.
const char* const kBreakSong = R"(order 0 1
pattern 0
05 | C-4 01 SlideUp:1 | --- .. PatternBreak:10
pattern 1
00 | C-4 01 | D-4 01 |        | C-5 01
03 | E-4 01 |        | F-2 01
09 | F-4 01 |        | G-2 01
10 | G-4 01 | A-4 01
40 |        |        |        | C-6 01
)";

TEST(PatternBreak, WalksEveryChannelToTheRowAndRestsTheTickEffects) {
  // The reference: position 1 played from row 0 to row 9 (one player at a
  // time: this rig ends before the next begins).
  std::vector<int> cursors, skips;
  {
    Rig played;
    played.install(song(kBreakSong));
    played.work.orderPosition = 1;
    played.tick(6 + 9 * 6);
    EXPECT_EQ(rowPosition(played.work), "1:10");
    for (int c = 0; c < 9; ++c) {
      cursors.push_back(played.work.cursor[c]);
      skips.push_back(played.work.skip[c] | 0x80);
    }
  }
  Rig rig;
  rig.install(song(kBreakSong));
  rig.tick(6 + 5 * 6);  // rows 0..5
  EXPECT_EQ(rowPosition(rig.work), "1:10");
  for (int c = 0; c < 9; ++c) {
    EXPECT_EQ(rig.work.cursor[c], cursors[c]) << c;
    EXPECT_EQ(rig.work.skip[c], skips[c]) << c;
  }

  // The rest of the break row: no tick effect although channel 0 slides.
  rig.clear();
  rig.tick(5);
  EXPECT_TRUE(rig.writes.empty());
  // The next row tick plays row 10.
  rig.tick();
  EXPECT_EQ(rig.pitches(0), std::vector<int>{player::pitchOf(8, 4)});
  EXPECT_EQ(rig.pitches(1), std::vector<int>{player::pitchOf(10, 4)});
  EXPECT_EQ(rowPosition(rig.work), "1:11");
}

// A row line "RR | c0 | c1 | ... | c8" with the given cells, the rest empty.
std::string rowLine(int row, const std::vector<std::pair<int, std::string>>& cells) {
  std::string line = row < 10 ? "0" : "";
  line += std::to_string(row);
  for (int c = 0; c < 9; ++c) {
    line += " | ";
    for (const auto& [channel, cell] : cells) {
      if (channel == c) line += cell;
    }
  }
  return line + "\n";
}

TEST(PositionChange, HighestChannelDecidesPositionAndRowTogether) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> cells;  // of row 0; channel 8 slides in every case
    const char* order;
    const char* next;   // position:row after the row
    bool tickEffects;   // channel 8's slide runs on the rest of the row
  };
  const Case cases[] = {
      {"jump 2, break 5: the break",
       {{2, "--- .. PositionJump:3"}, {5, "--- .. PatternBreak:0x45"}}, "0 1 1 1", "1:5", false},
      {"break 2, jump 5: the jump",
       {{2, "--- .. PatternBreak:5"}, {5, "--- .. PositionJump:3"}}, "0 1 1 1", "3:0", true},
      {"jump past the song's end", {{0, "--- .. PositionJump:9"}}, "0 1 1 1", "0:0", true},
      {"break to row 0", {{0, "--- .. PatternBreak:0"}}, "0 1", "1:0", true},
      // The target lies past the end: nothing is loaded or walked, the tick
      // effects rest as after any break to a nonzero row.
      {"break on the last position", {{0, "--- .. PatternBreak:5"}}, "0", "0:0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cells = c.cells;
    cells.push_back({8, "C-4 01 SlideUp:1"});
    Rig rig;
    rig.install(song(std::string("order ") + c.order + "\npattern 0\n" + rowLine(0, cells) + "pattern 1\n"));
    rig.tick(6);
    EXPECT_EQ(rowPosition(rig.work), c.next);
    rig.clear();
    rig.tick(5);
    EXPECT_EQ(rig.pitches(8).size(), c.tickEffects ? 5u : 0u);
  }
}

TEST(PositionChange, SongLengthZeroOrOnePlaysPositionZeroAgain) {
  for (const int length : {0, 1}) {
    Rig rig;
    Bytes image = song("order 0\npattern 0\n00 | C-4 01\n");
    image[player::kSongLengthOffset] = static_cast<std::uint8_t>(length);
    rig.install(image);
    rig.tick(6 + 64 * 6);
    EXPECT_EQ(rig.pitches(0).size(), 2u) << length;
    EXPECT_EQ(rowPosition(rig.work), "0:1") << length;
  }
}

// What a run of `ticks` polled ticks writes to the chip when the image lies
// in a buffer followed by `trailing` bytes of `fill`: a run that never reads
// past the image's end writes the same whatever the fill.
std::vector<std::pair<int, int>> playInBuffer(const Bytes& image, std::uint8_t fill, int ticks) {
  Rig rig;
  Bytes buffer = image;
  buffer.resize(image.size() + 4096, fill);
  rig.image = buffer;
  player::playerInstall(player::SongImage{rig.image.data(), static_cast<std::uint16_t>(image.size())}, rig.work,
                        player::kPolledMode);
  for (int t = 0; t < ticks; ++t) {
    player::playerTick(player::SongImage{rig.image.data(), static_cast<std::uint16_t>(image.size())}, rig.work);
  }
  return rig.registerWrites();
}

// The one reader of track events, the player's and the song tools': both
// forms, and an image that ends at or inside the event.
TEST(EventAt, BothFormsAndNothingPastTheEnd) {
  struct Case {
    const char* name;
    Bytes bytes;  // the whole image: the event at offset 0
    unsigned size, rows, parameter, effect, instrument, octave, note;
  };
  const Case cases[] = {
      {"note event", {0x4C, 0x17, 0x56}, 3, 1, 76, 7, 1, 3, 5},
      {"bare note event", {0x00, 0x04, 0x00}, 3, 1, 0, 4, 0, 0, 0},
      {"64 empty rows", {0xC0}, 1, 64, 0, 0, 0, 0, 0},
      {"one empty row", {0x81, 0x4C}, 1, 1, 0, 0, 0, 0, 0},
      {"run byte 0x80", {0x80}, 1, 0, 0, 0, 0, 0, 0},
      {"no byte: 64 empty rows", {}, 1, 64, 0, 0, 0, 0, 0},
      {"the word's high byte cut", {0x4C, 0x17}, 3, 1, 76, 7, 1, 0, 0},
      {"the word cut", {0x4C}, 3, 1, 76, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly the image's bytes on the heap, so that a read past them is one
    // past the block.
    const auto image = std::make_unique<std::uint8_t[]>(c.bytes.size());
    std::copy(c.bytes.begin(), c.bytes.end(), image.get());
    const player::TrackEvent e = player::eventAt(image.get(), static_cast<std::uint16_t>(c.bytes.size()), 0);
    EXPECT_EQ(e.size, c.size);
    EXPECT_EQ(e.rows(), c.rows);
    EXPECT_EQ(e.parameter, c.parameter);
    EXPECT_EQ(e.effect, c.effect);
    EXPECT_EQ(e.instrument, c.instrument);
    EXPECT_EQ(e.octave, c.octave);
    EXPECT_EQ(e.note, c.note);
  }
  // The last offset an image can have, at and behind its last byte.
  Bytes big(player::kMaxImageBytes, 0x85);
  EXPECT_EQ(player::eventAt(big.data(), 0xFFFF, 0xFFFE).rows(), 5);
  EXPECT_EQ(player::eventAt(big.data(), 0xFFFF, 0xFFFF).rows(), 64);
  big.back() = 0x4C;
  EXPECT_EQ(player::eventAt(big.data(), 0xFFFF, 0xFFFE).parameter, 76);
}

TEST(BrokenImage, NoReadPastTheEndAndAbsentTracksPlayEmptyRows) {
  const Bytes builtIn(player::builtInSong, player::builtInSong + player::builtInSongSize);
  struct Case {
    const char* name;
    Bytes image;
  };
  std::vector<Case> cases;
  for (const std::size_t size : {std::size_t{0}, std::size_t{0x3A5}, std::size_t{0x64F}, std::size_t{0x700},
                                 builtIn.size() / 2, builtIn.size() - 1}) {
    cases.push_back({"cut", Bytes(builtIn.begin(), builtIn.begin() + static_cast<std::ptrdiff_t>(size))});
  }
  Bytes many = builtIn;
  many[0x64C] = 0xFF;  // trackCount 0xFFFF
  many[0x64D] = 0xFF;
  cases.push_back({"trackCount 65535", many});
  Bytes patterns = builtIn;
  patterns[player::kLastPatternOffset] = 0xFF;  // trackCount read from inside the tracks
  cases.push_back({"lastPattern 255", patterns});
  Bytes order = builtIn;
  order[player::kSongLengthOffset] = 0xFF;  // positions far past the order list
  for (int i = 0; i < 138; ++i) order[player::kOrderListOffset + i] = 0xF0;
  cases.push_back({"order beyond the patterns", order});
  Bytes runs = builtIn;
  for (std::size_t i = 0x64E + 2; i < runs.size(); i += 7) runs[i] = 0x80;  // runs of 0 rows
  cases.push_back({"runs of length 0", runs});

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.image.size()));
    EXPECT_EQ(playInBuffer(c.image, 0x00, 3000), playInBuffer(c.image, 0x5A, 3000));
  }

  // Tracks the image lacks, numbers above 575 included: 64 empty rows.
  const Bytes absent = song(R"(order 0
track 0
  C-4 01
  ~63
track 1
  ~64
pattern 0 tracks 0 1 1 1 1 1 1 1 1
)");
  for (const int number : {9, 575, 576, 0xFFFF}) {
    Bytes image = absent;
    const std::uint32_t word = player::patternTrackOffset(0, 4);
    image[word] = static_cast<std::uint8_t>(number);
    image[word + 1] = static_cast<std::uint8_t>(number >> 8);
    Rig rig;
    rig.install(image);
    rig.tick(6 + 64 * 6);
    EXPECT_EQ(rig.work.cursor[4], 1u) << number;  // one byte of the "no track" run read
    for (int c = 1; c < 9; ++c) EXPECT_TRUE(rig.pitches(c).empty()) << number << " channel " << c;
    EXPECT_EQ(rig.pitches(0).size(), 2u) << number;
  }
}

}  // namespace
}  // namespace drift::player_test
