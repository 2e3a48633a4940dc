// The built-in song as the player receives it: its header and order list, its
// instruments, the tempo course the player's timing is built around (found
// event by event, then as the player plays it on the emulated PC), notes that
// must not ring on into silence, and the generator that writes its source.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "built_in_song.h"
#include "song_image.h"
#include "songcheck.h"
#include "songrun.h"

namespace {

using player::TrackEvent;

constexpr int kRows = player::kRowsPerTrack;
constexpr int kChannels = player::kChannelCount;
using Column = std::array<std::optional<TrackEvent>, kRows>;

// The image, with every stored track decoded to its 64 rows.
class Song {
 public:
  Song() : bytes_(player::builtInSong, player::builtInSong + player::builtInSongSize) {
    const uint32_t count = trackCountOffset();
    uint32_t at = count + 2;
    for (int i = 0; i < player::readWord(bytes_.data(), count); ++i) {
      const uint16_t number = player::readWord(bytes_.data(), at);
      at += 2;
      const uint32_t first = at;
      Column column;
      int row = 0;
      while (row < kRows) {
        const TrackEvent e = player::eventAt(bytes_.data(), player::builtInSongSize, static_cast<uint16_t>(at));
        if (!e.isRun()) column[row] = e;
        row += e.rows();
        at += e.size;
      }
      columns_[number] = column;
      trackOffsets_[number] = first;
      trackBytes_[number] = std::vector<uint8_t>(bytes_.begin() + first, bytes_.begin() + at);
    }
  }

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  uint8_t songLength() const { return bytes_[player::kSongLengthOffset]; }
  uint8_t lastPattern() const { return bytes_[player::kLastPatternOffset]; }
  uint8_t order(int position) const { return bytes_[player::kOrderListOffset + position]; }
  uint16_t trackNumber(int pattern, int channel) const {
    return player::readWord(bytes_.data(), player::patternTrackOffset(pattern, channel));
  }
  const Column& column(int pattern, int channel) const {
    return columns_.at(trackNumber(pattern, channel));
  }
  const std::vector<uint8_t>& trackBytes(uint16_t number) const { return trackBytes_.at(number); }
  // Where a track's events start in the image.
  uint32_t trackOffset(uint16_t number) const { return trackOffsets_.at(number); }
  // The event the player meets at a position's row on a channel.
  std::optional<TrackEvent> at(int position, int row, int channel) const {
    return column(order(position), channel)[row];
  }
  // Carrier register 0x20 bit 5: the note holds until the next note.
  bool sustains(uint8_t instrument) const {
    return (bytes_[player::instrumentRegisterOffset(instrument, 5)] & 0x20) != 0;
  }

 private:
  uint32_t trackCountOffset() const { return player::trackCountOffset(lastPattern()); }

  std::vector<uint8_t> bytes_;
  std::map<uint16_t, Column> columns_;
  std::map<uint16_t, std::vector<uint8_t>> trackBytes_;
  std::map<uint16_t, uint32_t> trackOffsets_;
};

const Song& song() {
  static const Song s;
  return s;
}

// One row as the player plays it on the emulated PC: the tick on which it
// plays, its length in ticks (speed) and the tick rate in force on it.
struct PlayedRow {
  int position;
  int row;
  int speed;
  int rate;
  std::uint64_t tick;
};

struct Playthrough {
  std::vector<PlayedRow> rows;  // up to the second return to the loop target
  drift::songrun::SongRun run;
};

// The song played by the player itself through the first pass and one loop
// more. A row's speed is the ticks to the next row; its rate comes from the
// timer period after its tick (a divisor written on a tick takes effect when
// the running period ends).
const Playthrough& playthrough() {
  static const Playthrough p = [] {
    Playthrough out;
    std::vector<drift::songrun::Nanos> tickTimes{0};  // by tick number
    drift::songrun::RunOptions options;
    options.returns = 2;
    options.onTick = [&](const drift::songrun::TickView& v) {
      tickTimes.push_back(v.mark.time);
      if (v.playedRow) out.rows.push_back({v.position, v.row, 0, 0, v.mark.tick});
    };
    out.run = drift::songrun::runSong(song().bytes(), options);
    if (out.run.targetPlays.size() != 3) return out;  // the tests say so
    out.rows.pop_back();  // the return that ended the run
    for (std::size_t i = 0; i < out.rows.size(); ++i) {
      PlayedRow& r = out.rows[i];
      const std::uint64_t next = i + 1 < out.rows.size() ? out.rows[i + 1].tick : out.run.targetPlays.back().tick;
      r.speed = static_cast<int>(next - r.tick);
      const double period = static_cast<double>(tickTimes.at(r.tick + 2) - tickTimes.at(r.tick + 1));
      r.rate = static_cast<int>(std::lround(1193180.0 / std::lround(period * 1193180.0 / 1e9)));
    }
    return out;
  }();
  return p;
}

TEST(BuiltInSong, IsAValidImage) {
  const auto problems = drift::song::validate(song().bytes());
  for (const auto& p : problems) ADD_FAILURE() << "0x" << std::hex << p.offset << ": " << p.message;
}

TEST(BuiltInSong, OrderListAndItsTail) {
  const Song& s = song();
  EXPECT_EQ(s.songLength(), 40);
  EXPECT_EQ(s.lastPattern(), 29);
  const std::array<int, 40> order = {0,  1,  2,  3,  4,  5,  7,  6,  6,  8,  9,  10, 10, 11,
                                     11, 12, 12, 13, 15, 14, 14, 16, 16, 18, 18, 17, 17, 19,
                                     20, 20, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29};
  std::vector<bool> played(30, false);
  for (int p = 0; p < 40; ++p) {
    EXPECT_EQ(s.order(p), order[p]) << "position " << p;
    played.at(s.order(p)) = true;
  }
  for (int n = 0; n < 30; ++n) EXPECT_TRUE(played[n]) << "pattern " << n << " is never played";
  for (int p = 40; p < 128; ++p) EXPECT_EQ(s.order(p), 0) << "order byte " << p;
  const std::string tag(s.bytes().begin() + player::kOrderListOffset + 128,
                        s.bytes().begin() + player::kOrderListOffset + player::kOrderListSize);
  EXPECT_EQ(tag, "drift song");
}

TEST(BuiltInSong, LeadInIsZero) {
  for (int i = 0; i < player::kLeadInSize; ++i) EXPECT_EQ(song().bytes()[i], 0) << "byte " << i;
}

TEST(BuiltInSong, UnusedInstrumentRecordsAreNamelessAndSilent) {
  const std::array<uint8_t, 11> silent = {0x00, 0x3F, 0x00, 0xF0, 0x00, 0x00,
                                          0x3F, 0x00, 0xF0, 0x00, 0x01};
  const auto& b = song().bytes();
  for (int n = 7; n <= 26; ++n) {
    const uint32_t record = player::kInstrumentsOffset + player::kInstrumentRecordSize * (n - 1);
    for (int i = 0; i < player::kInstrumentNameSize; ++i)
      EXPECT_EQ(b[record + i], player::kNameBlank) << "instrument " << n << " name byte " << i;
    for (int i = 0; i < 11; ++i)
      EXPECT_EQ(b[player::instrumentRegisterOffset(n, i)], silent[i])
          << "instrument " << n << " register " << i;
  }
}

TEST(BuiltInSong, EveryNoteNamesAVoicedInstrument) {
  const Song& s = song();
  const std::array<uint8_t, 11> silent = {0x00, 0x3F, 0x00, 0xF0, 0x00, 0x00,
                                          0x3F, 0x00, 0xF0, 0x00, 0x01};
  for (int pattern = 0; pattern <= s.lastPattern(); ++pattern)
    for (int c = 0; c < kChannels; ++c)
      for (int row = 0; row < kRows; ++row) {
        const auto e = s.column(pattern, c)[row];
        if (!e || e->note == 0) continue;
        ASSERT_GE(e->instrument, 1) << "pattern " << pattern << " ch" << c << " row " << row;
        ASSERT_LE(e->instrument, 6) << "pattern " << pattern << " ch" << c << " row " << row;
        std::array<uint8_t, 11> regs;
        for (int i = 0; i < 11; ++i) regs[i] = s.bytes()[player::instrumentRegisterOffset(e->instrument, i)];
        EXPECT_NE(regs, silent) << "instrument " << int(e->instrument) << " is not voiced";
      }
}

TEST(BuiltInSong, PatternZeroChannelThreeIsTheSilentTrack) {
  const Song& s = song();
  ASSERT_EQ(s.trackNumber(0, 3), 3);
  EXPECT_EQ(s.trackBytes(3), std::vector<uint8_t>{0xC0});
}

// The player's track index is built around the opening columns: the intro's
// bells, low bells and lowest pad (tracks 0, 1, 2) come first, and the silent
// track 3 follows them at a fixed place.
TEST(BuiltInSong, OpeningTracksLeadTheImage) {
  const Song& s = song();
  EXPECT_EQ(s.trackOffset(0), 0x650u);
  EXPECT_EQ(s.trackOffset(3), 0x71Eu);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(s.trackNumber(0, c), c) << "pattern 0 ch" << c;
}

// Every event of the tempo course, break and jump, where the player meets it.
TEST(BuiltInSong, TempoBreakAndJumpEvents) {
  struct Expected {
    int position, row, channel, effect, parameter;
  };
  const Expected course[] = {
      {0, 0, 0, player::SetSpeed, 76},      // the rate, overruled by channel 2
      {0, 0, 1, player::SetSpeed, 7},       // 7 ticks a row
      {0, 0, 2, player::SetSpeed, 50},      // 50 ticks a second
      {2, 0, 2, player::SetSpeed, 44},      // the ritardando
      {2, 2, 1, player::SetSpeed, 38},
      {2, 6, 1, player::SetSpeed, 32},
      {2, 16, 0, player::SetSpeed, 6},      // the groove's tempo
      {2, 16, 1, player::SetSpeed, 76},
      {2, 28, 0, player::PatternBreak, 0},  // on to position 3, row 0
      {39, 63, 0, player::PositionJump, 7}, // the loop
  };
  for (const auto& x : course) {
    const auto e = song().at(x.position, x.row, x.channel);
    ASSERT_TRUE(e) << "no event at position " << x.position << " row " << x.row << " ch" << x.channel;
    EXPECT_EQ(e->effect, x.effect) << "position " << x.position << " row " << x.row << " ch" << x.channel;
    EXPECT_EQ(e->parameter, x.parameter) << "position " << x.position << " row " << x.row << " ch" << x.channel;
  }
}

// Played through, the song keeps exactly that course: the intro at 7 ticks a
// row and 50 a second, the slowing on position 2, then speed 6 at 76 ticks a
// second on every row to the end, and back to position 7.
TEST(BuiltInSong, TempoCourseAndTicks) {
  const Playthrough& p = playthrough();
  ASSERT_TRUE(p.run.returned());
  EXPECT_EQ(p.run.loopPosition, 7);
  EXPECT_EQ(p.run.loopRow, 0);

  int expectedPosition = 0, expectedRow = 0;
  std::uint64_t position3 = 0;
  for (const auto& r : p.rows) {
    if (r.tick >= p.run.targetPlays[1].tick) break;  // the first pass
    ASSERT_EQ(r.position, expectedPosition) << "at tick " << r.tick;
    ASSERT_EQ(r.row, expectedRow) << "position " << r.position;
    if (r.row == 0 && r.position == 3) position3 = r.tick;
    int speed = 6, rate = 76;
    if (r.position < 2) {
      speed = 7, rate = 50;
    } else if (r.position == 2 && r.row < 16) {
      speed = 7, rate = r.row < 2 ? 44 : r.row < 6 ? 38 : 32;
    }
    EXPECT_EQ(r.speed, speed) << "position " << r.position << " row " << r.row;
    EXPECT_EQ(r.rate, rate) << "position " << r.position << " row " << r.row;
    const int lastRow = r.position == 2 ? 28 : kRows - 1;
    if (r.row == lastRow) {
      ++expectedPosition;
      expectedRow = 0;
    } else {
      ++expectedRow;
    }
  }
  EXPECT_EQ(expectedPosition, 40);
  EXPECT_EQ(p.rows.front().tick, 6u);
  EXPECT_EQ(position3, 6u + 2 * 448 + 190);
  EXPECT_EQ(p.run.targetPlays[1].tick, 15'300u);  // the first return to position 7
  EXPECT_EQ(p.run.loop().tick, 12'672u);          // positions 7 to 39
}

// A held note (a sustaining instrument) keeps sounding until the next note on
// its channel or a SetVolume:0; a channel whose column is empty must not
// inherit one. Played along the order list and round the loop.
TEST(BuiltInSong, NoNoteRingsOnIntoASilentColumn) {
  const Song& s = song();
  const Playthrough& p = playthrough();
  ASSERT_EQ(p.run.targetPlays.size(), 3u);
  std::array<bool, kChannels> ringing{};
  for (const auto& r : p.rows) {
    for (int c = 0; c < kChannels; ++c) {
      const Column& column = s.column(s.order(r.position), c);
      if (r.row == 0) {
        bool empty = true;
        for (const auto& e : column) empty = empty && !e;
        EXPECT_FALSE(empty && ringing[c])
            << "a held note on ch" << c << " rings on into position " << r.position;
      }
      const auto e = column[r.row];
      if (!e) continue;
      if (e->note) ringing[c] = s.sustains(e->instrument);
      if (!e->note && e->effect == player::SetVolume && e->parameter == 0) ringing[c] = false;
    }
  }
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// data/song.dsong is written by data/song/compose.py: running the script
// gives the committed file byte for byte.
TEST(BuiltInSongSource, GeneratorWritesTheCommittedSource) {
#ifdef DRIFT_SOURCE_DIR
  const std::filesystem::path root = DRIFT_SOURCE_DIR;
#else
  // tests/song/ under the source tree (CMake hands the compiler full paths).
  const auto root = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
#endif
  const auto script = root / "data" / "song" / "compose.py";
  const auto committed = root / "data" / "song.dsong";
  ASSERT_TRUE(std::filesystem::exists(script)) << script;
  ASSERT_TRUE(std::filesystem::exists(committed)) << committed;
  const auto out = std::filesystem::temp_directory_path() /
                   ("drift-compose-" + std::to_string(getpid()) + ".dsong");
  const std::string command = "python3 '" + script.string() + "' -o '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string written = readFile(out);
  std::filesystem::remove(out);
  EXPECT_FALSE(written.empty());
  EXPECT_TRUE(written == readFile(committed))
      << "data/song.dsong differs from what data/song/compose.py writes: run the script";
}

}  // namespace
