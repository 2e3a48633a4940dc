// validate, walkTracks, stats and describe on song images built here byte by
// byte: one small valid song, and that song broken one rule at a time.
#include "songcheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using drift::song::Problem;
using Bytes = std::vector<std::uint8_t>;

// Packs one note event into three bytes: the parameter byte, then a little-endian 16-bit word with
// the effect in bits 0-3, the instrument in bits 4-8, the octave in bits 9-11 and the note in bits
// 12-15. For example, note(1, 4, 1, SetSpeed, 6) gives w = 7 + 16 + 2048 + 4096 = 0x1817 and the
// bytes 06 17 18.
Bytes note(unsigned note, unsigned octave, unsigned instrument, unsigned effect = 0,
           unsigned parameter = 0) {
  // Nothing is masked, so a field too wide for its bits spills into the next one; the tests only
  // pass values that fit, such as instrument 27 in five bits.
  const unsigned w = effect | instrument << 4 | octave << 9 | note << 12;
  return {static_cast<std::uint8_t>(parameter), static_cast<std::uint8_t>(w),
          static_cast<std::uint8_t>(w >> 8)};
}
// One byte with the top bit set that covers `rows` rows; run(0) is the 0x80 byte that validate
// rejects, and run(64) is 0xC0.
Bytes run(unsigned rows) { return {static_cast<std::uint8_t>(0x80 | rows)}; }
// Joins the parts in the order given; the helpers below build event lists and whole tracks with
// it.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Writes the low byte first, the same order note() uses for its word.
void put16(Bytes& out, unsigned w) {
  out.push_back(static_cast<std::uint8_t>(w));
  out.push_back(static_cast<std::uint8_t>(w >> 8));
}

// One track as the image stores it: a 16-bit number, then its events, which in a valid image cover
// exactly 64 rows.
struct Track {
  unsigned number;
  Bytes events;
};

// A song image in parts; bytes() lays it out.
struct Song {
  // Pattern numbers for each position; bytes() pads this list, with orderTail appended, to 138
  // bytes.
  std::vector<std::uint8_t> order;
  std::optional<unsigned> songLength;  // default: order.size()
  Bytes orderTail;                     // the order list bytes behind the positions
  // Nine 16-bit track numbers per pattern, one per channel; lastPattern is written as
  // patterns.size() - 1.
  std::vector<std::array<unsigned, 9>> patterns;
  std::vector<Track> tracks;
  std::optional<unsigned> trackCount;  // default: tracks.size()
  std::map<int, std::string> names;    // instrument 1..26 -> code page 437 bytes

  // Lays out 48 zero bytes and 26 instrument records of 34 bytes, so songLength lands at 48 + 26 *
  // 34 = 0x3a4. Then come lastPattern, the 138-byte order list ending at 0x430, 18 bytes per
  // pattern, trackCount and the tracks, in that order.
  Bytes bytes() const {
    Bytes out(48, 0);
    for (int n = 1; n <= 26; ++n) {
      std::string name = names.count(n) ? names.at(n) : "";
      // Names longer than 23 bytes are cut, and shorter ones are filled with 0xff, like the spaces
      // replaced on the next line. stats reads "Soft Bass" back with its space.
      name.resize(23, '\xff');
      std::replace(name.begin(), name.end(), ' ', '\xff');
      out.insert(out.end(), name.begin(), name.end());
      // The same eleven register bytes go into every record, so only the names differ between
      // instruments.
      for (std::uint8_t b : {0x00, 0x3F, 0x00, 0xF0, 0x00, 0x00, 0x3F, 0x00, 0xF0, 0x00, 0x01})
        out.push_back(b);
    }
    // Only the low byte of songLength is written, so 138 positions store 138 and a set songLength
    // of 139 stores 139.
    out.push_back(static_cast<std::uint8_t>(songLength.value_or(order.size())));
    out.push_back(static_cast<std::uint8_t>(patterns.size() - 1));
    Bytes list = order;
    list.insert(list.end(), orderTail.begin(), orderTail.end());
    // Pads with zeros and also cuts: with 138 positions, any orderTail bytes are dropped.
    list.resize(138, 0);
    out.insert(out.end(), list.begin(), list.end());
    for (const auto& p : patterns)
      for (unsigned t : p) put16(out, t);
    // Overriding trackCount leaves the tracks themselves in place, which is how the tests make the
    // count disagree with the tracks that follow.
    put16(out, trackCount.value_or(tracks.size()));
    for (const Track& t : tracks) {
      put16(out, t.number);
      out.insert(out.end(), t.events.begin(), t.events.end());
    }
    return out;
  }
};

// Values for the effect nibble of note(). Effect 0 with a parameter is reported as an arpeggio,
// and effect 0 with parameter 0 as no effect.
enum : unsigned { SetVolume = 4, PatternBreak = 6, SetSpeed = 7, Extended = 9 };

// The small song every test starts from. Its layout:
//   0x3a4 songLength 3, 0x3a5 lastPattern 1, 0x3a6 order 0 1 0
//   0x430 pattern 0: 0 1 1 1 1 1 1 1 1    0x442 pattern 1: 2 0 3 1 1 1 1 1 1
//   0x454 trackCount 4
//   0x456 track 0, events 0x458: C-4 01 SetSpeed:6 (0x458), ~15, E-4 01 (0x45c), ~15,
//                                G-4 02 SetVolume:48 (0x460), ~15, --- .. SetVolume:0 (0x464), ~15
//   0x468 track 1, events 0x46a: ~64
//   0x46b track 2, events 0x46d: ~63, A-3 .. PatternBreak:0 (0x46e)
//   0x471 track 3, events 0x473: C-2 02 Extended:99 (0x473), ~31, G-2 02 Arpeggio:55 (0x477), ~31
//   0x47b end
Song smallSong() {
  Song s;
  s.order = {0, 1, 0};
  s.patterns = {{0, 1, 1, 1, 1, 1, 1, 1, 1}, {2, 0, 3, 1, 1, 1, 1, 1, 1}};
  // Each track covers 64 rows, with a note taking one row and a run its count: track 0 has 4 × (1
  // + 15), track 2 has 63 + 1, and track 3 has 2 × (1 + 31). Track 2's break sits on row 63, and
  // only pattern 1 names track 2.
  s.tracks = {
      {0, cat({note(1, 4, 1, SetSpeed, 6), run(15), note(5, 4, 1), run(15),
               note(8, 4, 2, SetVolume, 48), run(15), note(0, 0, 0, SetVolume, 0), run(15)})},
      {1, run(64)},
      {2, cat({run(63), note(10, 3, 0, PatternBreak, 0)})},
      {3, cat({note(1, 2, 2, Extended, 99), run(31), note(8, 2, 2, 0, 55), run(31)})},
  };
  // Instrument 3's name is given in code page 437 bytes; stats returns it as "Café" in UTF-8.
  s.names = {{1, "Pluck"}, {2, "Soft Bass"}, {3, "Caf\x82"}};
  return s;
}

// Adds valid tracks (numbers 100 on, named by no pattern) until the image has
// `size` bytes: tracks of 64 notes, then one of n notes and r runs whose
// 3n + r event bytes make up the rest.
void growTo(Song& s, std::size_t size) {
  // size must not be below the current image size, or this unsigned subtraction wraps.
  std::size_t missing = size - s.bytes().size();
  unsigned number = 100;
  const Bytes notes = [] {
    Bytes out;
    for (int i = 0; i < 64; ++i) out = cat({out, note(1, 4, 1)});
    return out;
  }();
  // Each full track takes 2 number bytes plus 64 × 3 note bytes, 194 in all. The loop stops while
  // at least 3 bytes remain, enough for a number and a single run(64). For 65,535, the 64,388
  // missing bytes go to 331 full tracks, leaving 174.
  for (; missing >= 2 + 192 + 3; missing -= 2 + 192) s.tracks.push_back({number++, notes});
  // The last track: 1 to 190 event bytes can cover 64 rows exactly.
  ASSERT_TRUE(missing >= 2 + 1 && missing <= 2 + 190) << missing;
  // A failed ASSERT above returns from growTo only; the calling test goes on with the song as it
  // stands.
  const std::size_t eventBytes = missing - 2;
  // Uses just enough notes that the rest fits as 1-row runs: a count of 64 - n runs must hold r =
  // e - 3n bytes. For e = 172, n = (172 - 63) / 2 = 54 and r = 10. For e = 190, n = 63, r = 1. For
  // e = 191, 3n would exceed e, hence the 190 bound.
  const std::size_t n = eventBytes > 64 ? (eventBytes - 64 + 1) / 2 : 0;
  const std::size_t r = eventBytes - 3 * n;
  Bytes events;
  for (std::size_t i = 0; i < n; ++i) events = cat({events, note(1, 4, 1)});
  // r - 1 runs of one row, then a last run that brings the rows to 64. For e = 172 that is 54
  // notes, 9 run(1) bytes and run(64 - 54 - 9) = run(1).
  for (std::size_t i = 1; i < r; ++i) events = cat({events, run(1)});
  events = cat({events, run(static_cast<unsigned>(64 - n - (r - 1)))});
  s.tracks.push_back({number, events});
  ASSERT_EQ(s.bytes().size(), size);
}

// Prints one line per problem as "0xOOOO: message", so an empty string means validate found
// nothing.
std::string show(const std::vector<Problem>& problems) {
  std::string out;
  char at[16];
  for (const Problem& p : problems) {
    std::snprintf(at, sizeof at, "0x%04x: ", p.offset);
    out += at + p.message + "\n";
  }
  return out;
}

TEST(Validate, SmallSongIsValid) {
  const Bytes image = smallSong().bytes();
  // 0x47b is the end of track 3 in the layout described above smallSong.
  ASSERT_EQ(image.size(), 0x47bu);
  EXPECT_EQ(show(drift::song::validate(image)), "");
}

// Songs at the edges of what is allowed.
TEST(Validate, EdgesThatAreAllowed) {
  // Each case changes a fresh copy of the small song, and validate must report nothing for it.
  const std::vector<std::pair<const char*, std::function<void(Song&)>>> cases = {
      {"one position", [](Song& s) { s.order = {1}; }},
      {"138 positions", [](Song& s) { s.order.assign(138, 0); }},
      {"note 12, instrument 26, octave 7",
       [](Song& s) { s.tracks[1].events = cat({note(12, 7, 26), run(63)}); }},
      {"SetVolume 63, Extended 99",
       [](Song& s) { s.tracks[1].events = cat({note(0, 0, 0, SetVolume, 63), note(0, 0, 0, Extended, 99), run(62)}); }},
      {"effects 10 to 15 with any parameter",
       [](Song& s) { s.tracks[1].events = cat({note(0, 0, 0, 10, 127), note(0, 0, 0, 15, 127), run(62)}); }},
      {"track number 575, tracks out of order",
       [](Song& s) {
         // Pattern words that named track 1 are renamed with it, so every pattern still names
         // tracks the image holds.
         s.tracks[1].number = 575;
         for (auto& p : s.patterns) std::replace(p.begin(), p.end(), 1u, 575u);
         // Tracks 0 and 3 trade places in the image; lookups go by number, not by place.
         std::swap(s.tracks[0], s.tracks[3]);
       }},
      {"a track no pattern names", [](Song& s) { s.tracks.push_back({100, run(64)}); }},
      {"runs split short", [](Song& s) { s.tracks[1].events = cat({run(1), run(1), run(62)}); }},
      {"65,535 bytes, the most the player reaches", [](Song& s) { growTo(s, 65'535); }},
      {"last position breaks to row 0, junk behind",
       [](Song& s) { s.order = {0, 1}; s.orderTail = {200}; }},
      {"last position breaks to row 64 & 0x3f = 0, junk behind",
       [](Song& s) {
         s.order = {0, 1};
         s.orderTail = {200};
         // The break parameter 0x40 is taken modulo 64, so it acts like a break to row 0, and the
         // junk entry behind the last position is again not played.
         s.tracks[2].events = cat({run(63), note(10, 3, 0, PatternBreak, 0x40)});
       }},
      {"last position breaks to row 5 into a pattern that exists",
       [](Song& s) {
         s.order = {0, 1};
         s.orderTail = {1};
         // A break to a row other than 0 from the last position plays the entry behind it, here
         // pattern 1, which exists.
         s.tracks[2].events = cat({run(63), note(10, 3, 0, PatternBreak, 5)});
       }},
      {"a break to row 5 at a position that is not the last",
       [](Song& s) {
         // Pattern 1, holding the break, now plays at position 0, so the break lands in position 1
         // and the junk at position 2 stays unplayed.
         s.order = {1, 0};
         s.orderTail = {200};
         s.tracks[2].events = cat({run(63), note(10, 3, 0, PatternBreak, 5)});
       }},
  };
  for (const auto& [name, change] : cases) {
    Song s = smallSong();
    change(s);
    EXPECT_EQ(show(drift::song::validate(s.bytes())), "") << name;
  }
}

struct BrokenCase {
  const char* name;
  std::function<void(Song&)> change;
  // Lines end in "\n" and follow offset order; an empty string would mean the change went
  // unnoticed.
  std::string expected;  // every problem, as show() prints them
};

TEST(Validate, EachBrokenRuleIsNamedWithItsOffset) {
  // Puts a PatternBreak to row 5 on row 63 of track 2, which only pattern 1 names.
  const auto breakTo5 = [](Song& s) {
    s.tracks[2].events = cat({run(63), note(10, 3, 0, PatternBreak, 5)});
  };
  const std::vector<BrokenCase> cases = {
      {"songLength 0", [](Song& s) { s.songLength = 0; },
       "0x03a4: songLength is 0; a song needs 1 to 138 positions\n"},
      {"songLength 139", [](Song& s) { s.songLength = 139; },
       "0x03a4: songLength is 139; a song needs 1 to 138 positions\n"},
      {"order entry above lastPattern", [](Song& s) { s.order = {0, 2, 0}; },
       "0x03a7: position 1 plays pattern 2, but the last pattern is 1\n"},
      {"last position breaks to row 5, the entry behind names no pattern",
       [&](Song& s) {
         // The last position plays pattern 1 and breaks to row 5, so entry 9 at 0x3a6 + 2 = 0x3a8
         // is reported.
         breakTo5(s);
         s.order = {0, 1};
         s.orderTail = {9};
       },
       "0x03a8: position 2 plays pattern 9, but the last pattern is 1; it is played because "
       "the last position breaks to row 5 at 0x046e\n"},
      {"last of 138 positions breaks to row 5",
       [&](Song& s) {
         // All 138 entries are used, so no position can follow the break; the report goes to
         // songLength at 0x3a4.
         breakTo5(s);
         s.order.assign(138, 0);
         s.order.back() = 1;
       },
       "0x03a4: the last position (137) breaks to row 5 at 0x046e, so the song needs a "
       "position behind it: songLength must be below 138\n"},
      {"pattern word naming no track", [](Song& s) { s.patterns[1][8] = 7; },
       "0x0452: pattern 1, channel 8 names track 7, which the image does not hold\n"},
      {"trackCount 0", [](Song& s) { s.trackCount = 0; },
       "0x0454: trackCount is 0, but 4 tracks follow\n"},
      {"trackCount too small", [](Song& s) { s.trackCount = 3; },
       "0x0454: trackCount is 3, but 4 tracks follow\n"},
      {"trackCount too large", [](Song& s) { s.trackCount = 5; },
       "0x0454: trackCount is 5, but only 4 tracks follow\n"},
      {"duplicate track number", [](Song& s) { s.tracks.push_back({0, run(64)}); },
       "0x047b: track number 0 is used again; the first track 0 is at 0x0456\n"},
      {"track number 576", [](Song& s) { s.tracks.push_back({576, run(64)}); },
       "0x047b: track number 576 is above 575\n"},
      {"track of 65 rows", [](Song& s) { s.tracks[1].events = run(65); },
       "0x046a: track 1 covers 65 rows, not 64: this run goes past row 63\n"},
      {"last track of 63 rows", [](Song& s) { s.tracks[3].events.back() = 0x80 | 30; },
       "0x047b: the image ends at 0x047b, inside track 3 (at 0x0471), after 63 of its 64 rows\n"},
      {"run byte 0x80", [](Song& s) { s.tracks[1].events = cat({run(0), run(64)}); },
       "0x046a: track 1, row 0: an empty run of 0 rows (byte 0x80)\n"},
      {"note 13",
       [](Song& s) { s.tracks[0].events[2] = static_cast<std::uint8_t>((s.tracks[0].events[2] & 0x0F) | 0xD0); },
       "0x0458: track 0, row 0: note 13 does not exist; notes are 1 (C) to 12 (B)\n"},
      {"instrument 27",
       [](Song& s) { std::copy_n(note(5, 4, 27).begin(), 3, s.tracks[0].events.begin() + 4); },
       "0x045c: track 0, row 16: instrument 27 does not exist; instruments are 1 to 26\n"},
      {"SetVolume 64", [](Song& s) { s.tracks[0].events[8] = 64; },
       "0x0460: track 0, row 32: SetVolume 64 is above 63\n"},
      {"Extended 100", [](Song& s) { s.tracks[3].events[0] = 100; },
       "0x0473: track 3, row 0: Extended 100 is above 99\n"},
      {"three bytes left over", [](Song& s) { s.tracks[3].events.insert(s.tracks[3].events.end(), {0, 0, 0}); },
       "0x047b: 3 bytes are left over behind the last track, from 0x047b to the end\n"},
      {"one byte left over", [](Song& s) { s.tracks[3].events.push_back(0xC0); },
       "0x047b: 1 byte is left over behind the last track, from 0x047b to the end\n"},
      {"left-over bytes that could be a track but for its number",
       [](Song& s) {
         // The count stays at 4, so the extra number and run(64) are read as 3 left-over bytes,
         // not as a track with a number above 575.
         s.tracks.push_back({40000, run(64)});
         s.trackCount = 4;
       },
       "0x047b: 3 bytes are left over behind the last track, from 0x047b to the end\n"},
      {"65,536 bytes", [](Song& s) { growTo(s, 65'536); },
       "0xffff: the image has 65536 bytes; the player reaches at most 65,535 bytes\n"},
      {"70,055 bytes", [](Song& s) { growTo(s, 70'055); },
       "0xffff: the image has 70055 bytes; the player reaches at most 65,535 bytes\n"},
  };
  // Each case gets a fresh small song, so a case never sees another one's change.
  for (const BrokenCase& c : cases) {
    Song s = smallSong();
    c.change(s);
    EXPECT_EQ(show(drift::song::validate(s.bytes())), c.expected) << c.name;
  }
}

// Cuts the valid image at points in each part of the layout. For example, 0x100 lies (0x100 -
// 0x30) / 34 = 6.1 records past the lead-in, so it falls inside record 7.
TEST(Validate, TruncatedImages) {
  const Bytes whole = smallSong().bytes();
  const std::vector<std::pair<std::size_t, std::string>> cases = {
      {0x000, "0x0000: the image is empty; a song image starts with 48 lead-in bytes\n"},
      {0x020, "0x0020: the image ends at 0x0020, inside the lead-in\n"},
      {0x030, "0x0030: the image ends at 0x0030, before instrument record 1 of 26\n"},
      {0x100, "0x0100: the image ends at 0x0100, inside instrument record 7 of 26\n"},
      {0x3a4, "0x03a4: the image ends at 0x03a4, before songLength\n"},
      {0x3a5, "0x03a5: the image ends at 0x03a5, before lastPattern\n"},
      {0x3b0, "0x03b0: the image ends at 0x03b0, inside the order list\n"},
      {0x430, "0x0430: the image ends at 0x0430, before the pattern table (pattern 0 of 2)\n"},
      {0x445, "0x0445: the image ends at 0x0445, inside the pattern table (pattern 1 of 2)\n"},
      {0x454, "0x0454: the image ends at 0x0454, before trackCount\n"},
      {0x455, "0x0455: the image ends at 0x0455, inside trackCount\n"},
      {0x456, "0x0454: trackCount is 4, but no tracks follow\n"},
      {0x457, "0x0457: the image ends at 0x0457, inside the trackNumber of the 1st track of 4\n"},
      {0x45a, "0x045a: the image ends at 0x045a, inside a note event of track 0 (at 0x0456), "
              "after 0 of its 64 rows\n"},
      {0x45b, "0x045b: the image ends at 0x045b, inside track 0 (at 0x0456), after 1 of its 64 rows\n"},
      {0x468, "0x0454: trackCount is 4, but only 1 track follows\n"},
  };
  for (const auto& [size, expected] : cases) {
    // The cut keeps `size` bytes, so the image ends exactly at the offset in the expected text,
    // except where the missing part is whole tracks: those are reported against trackCount at
    // 0x454.
    const Bytes image(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_EQ(show(drift::song::validate(image)), expected) << "size 0x" << std::hex << size;
  }
}

TEST(Validate, ReportsEveryProblemInOffsetOrder) {
  Song s = smallSong();
  s.songLength = 0;
  s.patterns[0][3] = 9;
  s.trackCount = 7;
  s.tracks[1].events = cat({run(0), run(64)});
  const Bytes image = s.bytes();
  EXPECT_EQ(show(drift::song::validate(image)),
            "0x03a4: songLength is 0; a song needs 1 to 138 positions\n"
            "0x0454: trackCount is 7, but only 4 tracks follow\n"
            "0x046a: track 1, row 0: an empty run of 0 rows (byte 0x80)\n");
  // The missing pattern word is not reported while tracks are missing: they
  // may be the ones it names.
  s.trackCount.reset();
  EXPECT_EQ(show(drift::song::validate(s.bytes())),
            "0x03a4: songLength is 0; a song needs 1 to 138 positions\n"
            "0x0436: pattern 0, channel 3 names track 9, which the image does not hold\n"
            "0x046a: track 1, row 0: an empty run of 0 rows (byte 0x80)\n");
}

TEST(Validate, ListsAtMostTheLimitThenCountsTheRest) {
  // Four tracks of 64 notes that do not exist: 256 problems behind one of
  // songLength.
  Song s = smallSong();
  s.songLength = 0;
  Bytes bad;
  for (int i = 0; i < 64; ++i) bad = cat({bad, note(14, 0, 0)});
  for (unsigned n = 10; n < 14; ++n) s.tracks.push_back({n, bad});
  const auto problems = drift::song::validate(s.bytes());
  // 256 bad notes plus songLength make 257 problems, but the list holds kProblemLimit entries plus
  // one summary. With the summary at index 100, the limit is 100.
  ASSERT_EQ(problems.size(), drift::song::kProblemLimit + 1);
  EXPECT_EQ(problems[0].offset, 0x3a4u);
  // The track's 2 number bytes come before its first note, so that note is at 0x47b + 2.
  EXPECT_EQ(problems[1].offset, 0x47bu + 2);  // the first note of track 10
  // Problems 1 to 64 are track 10's rows 0 to 63, so index 65 is track 11's row 0 and index 99 is
  // its row 34.
  EXPECT_EQ(problems[99].message, "track 11, row 34: note 14 does not exist; notes are 1 (C) to 12 (B)");
  EXPECT_EQ(problems[100].offset, problems[99].offset + 3);
  // 257 - 100 listed = 157. The summary takes the offset of the first note left unlisted, one
  // 3-byte event on.
  EXPECT_EQ(problems[100].message, "... and 157 more");
}

// Pseudo-random bytes, alone and over the small song: problems, no crash, and
// answers that hold together.
TEST(Validate, AnyBytesGiveAnAnswer) {
  // A fixed seed for the 13/17/5 xorshift, so every run sees the same bytes.
  std::uint32_t state = 12345;
  const auto next = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  // Holds for any image: bounded problem count, offsets within the image and in non-decreasing
  // order, track spans inside the bytes, and a nonempty description.
  const auto check = [](const Bytes& image) {
    const auto problems = drift::song::validate(image);
    EXPECT_LE(problems.size(), drift::song::kProblemLimit + 1);
    for (std::size_t i = 0; i < problems.size(); ++i) {
      EXPECT_LE(problems[i].offset, image.size());
      if (i > 0) {
        EXPECT_LE(problems[i - 1].offset, problems[i].offset);
      }
    }
    for (const auto& t : drift::song::walkTracks(image))
      EXPECT_LE(std::size_t{t.eventsOffset} + t.size, image.size());
    EXPECT_FALSE(drift::song::describe(image).empty());
    return problems;
  };
  // Sizes cut inside the lead-in and records, just after songLength, at the pattern table, at the
  // small song's size, and beyond it. Random bytes are expected to break at least one rule.
  for (std::size_t size : {1u, 7u, 0x3a5u, 0x430u, 0x47bu, 0x1000u}) {
    for (int round = 0; round < 20; ++round) {
      Bytes image(size);
      for (auto& b : image) b = static_cast<std::uint8_t>(next());
      EXPECT_FALSE(check(image).empty()) << size;
    }
  }
  const Bytes whole = smallSong().bytes();
  // Flips 1 to 4 bytes at or after 0x3a4, leaving names and records alone, then drops 0 to 7 bytes
  // from the end. Such an image may still be valid, so only consistency is checked.
  for (int round = 0; round < 2000; ++round) {
    Bytes image = whole;
    for (int flips = 1 + next() % 4; flips > 0; --flips)
      image[0x3a4 + next() % (image.size() - 0x3a4)] = static_cast<std::uint8_t>(next());
    image.resize(image.size() - next() % 8);
    check(image);
  }
}

TEST(WalkTracks, FindsTheTracksBackToBack) {
  const Bytes image = smallSong().bytes();
  const auto tracks = drift::song::walkTracks(image);
  ASSERT_EQ(tracks.size(), 4u);
  // Each row lists number, offset, eventsOffset and size in event bytes. eventsOffset is offset +
  // 2, and track 0's 16 bytes are 4 notes × 3 + 4 runs.
  const std::array<std::array<unsigned, 4>, 4> expected = {{
      {0, 0x456, 0x458, 16}, {1, 0x468, 0x46a, 1}, {2, 0x46b, 0x46d, 4}, {3, 0x471, 0x473, 8}}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(tracks[i].number, expected[i][0]) << i;
    EXPECT_EQ(tracks[i].offset, expected[i][1]) << i;
    EXPECT_EQ(tracks[i].eventsOffset, expected[i][2]) << i;
    EXPECT_EQ(tracks[i].size, expected[i][3]) << i;
  }
}

TEST(WalkTracks, StopsWhereTheAnnouncedTracksOrTheImageEnd) {
  Song s = smallSong();
  s.trackCount = 2;
  EXPECT_EQ(drift::song::walkTracks(s.bytes()).size(), 2u);

  s.trackCount.reset();
  // run(100) is still one byte, so the walk moves on to tracks 2 and 3 whatever the row count.
  s.tracks[1].events = run(100);  // past row 63: still walked
  const Bytes image = s.bytes();
  EXPECT_EQ(drift::song::walkTracks(image).size(), 4u);
  // Losing the last byte leaves track 3 incomplete, and it is not listed.
  EXPECT_EQ(drift::song::walkTracks(Bytes(image.begin(), image.end() - 1)).size(), 3u);
  // The image ends inside trackCount, so no track is walked.
  EXPECT_TRUE(drift::song::walkTracks(Bytes(image.begin(), image.begin() + 0x455)).empty());
}

TEST(Stats, FiguresOfTheSmallSong) {
  const auto s = drift::song::stats(smallSong().bytes());
  EXPECT_TRUE(s.header);
  EXPECT_EQ(s.size, 0x47bu);
  EXPECT_EQ(s.songLength, 3);
  EXPECT_EQ(s.lastPattern, 1);
  EXPECT_EQ(s.order, (std::vector<std::uint8_t>{0, 1, 0}));
  // Counts how often each pattern is played by the order 0 1 0.
  EXPECT_EQ(s.plays, (std::vector<std::uint32_t>{2, 1}));
  EXPECT_EQ(s.trackCount, 4);
  EXPECT_EQ(s.tracks.size(), 4u);
  // 16 + 1 + 4 + 8 event bytes over the four tracks.
  EXPECT_EQ(s.eventBytes, 29u);
  EXPECT_EQ(s.noteEvents, 7u);
  EXPECT_EQ(s.emptyRuns, 8u);
  // Every note event but the "--- .." one has a note, and A-3 has instrument 0, giving 6 with a
  // note and 5 with an instrument.
  EXPECT_EQ(s.withNote, 6u);
  EXPECT_EQ(s.withNoteAndInstrument, 5u);
  EXPECT_EQ(s.bare, 1u);
  EXPECT_EQ(s.notes[1], 2u);  // C-4, C-2
  EXPECT_EQ(s.notes[8], 2u);  // G-4, G-2
  EXPECT_EQ(s.notes[5] + s.notes[10], 2u);
  EXPECT_EQ(s.octaves[2] + s.octaves[3] + s.octaves[4], 6u);
  EXPECT_EQ(s.octaves[4], 3u);
  EXPECT_EQ(s.instruments[1], 2u);
  EXPECT_EQ(s.instruments[2], 3u);
  EXPECT_EQ(s.effects[SetVolume], 2u);
  EXPECT_EQ(s.parameters[SetVolume][48], 1u);
  EXPECT_EQ(s.parameters[SetSpeed][6], 1u);
  EXPECT_EQ(s.parameters[0][0], 1u);   // a plain note
  EXPECT_EQ(s.parameters[0][55], 1u);  // an arpeggio
  EXPECT_EQ(s.runLengths[15], 4u);
  EXPECT_EQ(s.runLengths[31], 2u);
  EXPECT_EQ(s.runLengths[64], 1u);
  EXPECT_EQ(s.names[0], "Pluck");
  EXPECT_EQ(s.names[1], "Soft Bass");
  EXPECT_EQ(s.names[2], "Caf\u00e9");
  EXPECT_EQ(s.names[3], "");
}

TEST(Stats, ImageWithoutAHeaderGivesOnlyItsSize) {
  // With lastPattern 0, the one pattern would run to 0x442, so 0x440 bytes end two bytes short of
  // it.
  const auto s = drift::song::stats(Bytes(0x440, 0));
  EXPECT_FALSE(s.header);
  EXPECT_EQ(s.size, 0x440u);
  EXPECT_TRUE(s.tracks.empty());
}

TEST(Describe, SummaryOfTheSmallSong) {
  const std::string text = drift::song::describe(smallSong().bytes());
  // Each expected line must appear somewhere in the text, so the order of lines and lines not
  // listed are not checked.
  for (const char* expected : {
           "size          1147 bytes (0x047b)\n",
           "positions     3: 0 1 0\n",
           "patterns      2 (lastPattern 1), played: 0 (2), 1 (1)\n",
           "tracks        4 (trackCount 4), numbers 0..3, 29 event bytes, per track 1 (track 1) "
           "to 16 (track 0)\n",
           "events        7 note events, 8 empty runs\n",
           "with a note   6, 5 of them with an instrument\n",
           "bare          1 without note and instrument\n",
           "notes         C E G A (4 of 12)\n",
           "octaves       2 3 4\n",
           "instruments   used 1 2 (2)\n",
           "named         3\n   1 \"Pluck\"\n   2 \"Soft Bass\"\n   3 \"Caf\u00e9\"\n",
           "  Arpeggio           1: 55 (1)\n",
           "  SetVolume          2: 0 (1), 48 (1)\n",
           "  SetSpeed           1: speeds 6 (1)\n",
           "  (no effect)        1: effect 0 with parameter 0\n",
           "run lengths   15 (4), 31 (2), 63 (1), 64 (1)\n",
           "track index   track 0 events at 0x0458, track 1 events at 0x046a, track 2 events at "
           "0x046d, track 3 events at 0x0473\n",
       })
    EXPECT_NE(text.find(expected), std::string::npos) << "missing: " << expected << "in:\n" << text;
}

TEST(Describe, SetSpeedParametersByKind) {
  Song s = smallSong();
  // Five SetSpeed events plus track 0's speed 6 make 6. Parameter 0 is shown as divisor 65535, 6
  // and 7 as speeds, and 32 and 38 as tick rates.
  s.tracks[1].events = cat({note(0, 0, 0, SetSpeed, 0), note(0, 0, 0, SetSpeed, 7),
                            note(0, 0, 0, SetSpeed, 38), note(0, 0, 0, SetSpeed, 32),
                            note(0, 0, 0, SetSpeed, 7), run(59)});
  const std::string text = drift::song::describe(s.bytes());
  EXPECT_NE(text.find("  SetSpeed           6: timer divisor 65535 (1); speeds 6 (1), 7 (2); "
                      "tick rates 32 (1), 38 (1)\n"),
            std::string::npos)
      << text;
}

TEST(Describe, ImageWithoutAHeaderSaysWhereItEnds) {
  // 0x3b0 = 944 falls inside the order list, which runs from 0x3a6 to 0x430.
  EXPECT_EQ(drift::song::describe(Bytes(0x3b0, 0)),
            "size          944 bytes (0x03b0)\n"
            "not a song    the image ends at 0x03b0, inside the order list\n");
}

}  // namespace
