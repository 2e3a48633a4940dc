// Faulty song sources: each fault is reported at its line and column with
// the rule it breaks, and no image comes out.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "songcheck.h"
#include "songlib.h"

namespace drift::song {
namespace {

// One fault case: a label for the trace, the source to compile, the 1-based line and column where
// the single diagnostic must point, and a fragment its message must contain.
struct Case {
  const char* what;
  std::string source;
  std::uint32_t line;
  std::uint32_t column;
  const char* says;  // part of the message
};

const std::string H = "drift-song 1\n";
// In the row lines below, "00 | " takes five characters, so a cell's note starts at column 6, its
// instrument at 10 and its effect at 13; those columns recur throughout the cases.
const std::string G = H + "order 0\npattern 0\n";  // a grid whose row lines start on line 4

// Each source holds exactly one fault. For "ten cells", "00 " is three characters and each "| ...
// " is six, so the bar that opens the tenth cell sits at column 3 + 9 * 6 + 1 = 58.
const Case kCases[] = {
    {"unknown keyword", H + "tempo 6\norder 0\npattern 0\n", 2, 1, "unknown keyword 'tempo'"},
    {"text after the effect", G + "00 | C-4 01 SetSpeed:6 x\n", 4, 24, "after the effect"},
    {"event without instrument", G + "00 | C-4 | ...\n", 4, 6, "after the note comes the instrument"},
    {"event line outside a track", H + "order 0\nC-4 01\n", 3, 1, "belongs to a track"},
    {"no header", "order 0\npattern 0\n", 1, 1, "'drift-song 1'"},
    {"no header after a comment", "# song\norder 0\npattern 0\n", 2, 1, "'drift-song 1'"},
    {"unknown version", "drift-song 2\norder 0\npattern 0\n", 1, 12, "version '2'"},
    {"empty file", "", 1, 1, "empty"},
    {"no order", H + "pattern 0\n", 1, 1, "no 'order' line"},
    {"no pattern", H + "order 0\n", 1, 1, "no pattern"},
    {"octave 8", G + "00 | C-8 01\n", 4, 6, "octave 8 in 'C-8' is out of range 0..7"},
    {"octave 8 without note", G + "00 | --8 01\n", 4, 6, "out of range 0..7"},
    {"note X", G + "00 | X-4 01\n", 4, 6, "'X-4' is not a note"},
    {"note E#", G + "00 | E#4 01\n", 4, 6, "no note E#"},
    {"note in lower case", G + "00 | c-4 01\n", 4, 6, "'c-4' is not a note"},
    {"instrument 27 in a cell", G + "00 | C-4 27\n", 4, 10, "instrument 27 does not exist"},
    {"instrument 00 in a cell", G + "00 | C-4 00\n", 4, 10, "'..' to keep"},
    {"instrument 27 declared", H + "instrument 27\norder 0\npattern 0\n", 2, 12,
     "instrument 27 is out of range 1..26"},
    {"effect 16", G + "00 | C-4 01 16:0\n", 4, 13, "effect 16 is out of range 0..15"},
    {"effect name unknown", G + "00 | C-4 01 Vibrato:3\n", 4, 13, "'Vibrato:3' is not known"},
    {"effect number without parameter", G + "00 | C-4 01 7\n", 4, 13, "N:parameter"},
    {"parameter 128", G + "00 | C-4 01 SlideUp:128\n", 4, 21, "parameter 128 is out of range 0..127"},
    {"parameter not a number", G + "00 | C-4 01 SetSpeed:x\n", 4, 22, "not a number"},
    {"SetVolume 64", G + "00 | C-4 01 SetVolume:64\n", 4, 23, "SetVolume 64 is out of range"},
    {"Extended 100", G + "00 | C-4 01 Extended:0x64\n", 4, 22, "Extended 0x64 is out of range 0..99"},
    {"row out of order", G + "10 | C-4 01\n05 | C-4 01\n", 5, 1, "row 05 follows row 10: rows must rise"},
    {"row repeated", G + "10 | C-4 01\n10 | C-4 01\n", 5, 1, "rows must rise"},
    {"row 64", G + "64 | C-4 01\n", 4, 1, "row 64 is out of range 0..63"},
    {"row without cells", G + "05\n", 4, 1, "after the row number come the cells"},
    {"row line outside a pattern", H + "order 0\n00 | C-4 01\npattern 0\n", 3, 1, "pattern grid"},
    {"ten cells", G + "00 | ... | ... | ... | ... | ... | ... | ... | ... | ... | C-4 01\n", 4, 58,
     "10 cells"},
    {"order names a missing pattern", H + "order 0 1\npattern 0\n", 2, 9,
     "position 1 names pattern 1, but the last pattern is 0"},
    {"order of 139 positions", H + "order" + [] {
       // Builds 139 " 0" entries, one more than the 138 allowed; the 139th '0' sits at column 5 +
       // 2 * 139 = 283, after the five letters of "order".
       std::string s;
       for (int i = 0; i < 139; ++i) s += " 0";
       return s;
     }() + "\npattern 0\n",
     2, 283, "at most 138 positions"},
    {"'#' inside a word", H + "order 0#1\npattern 0\n", 2, 7, "found '0#1'"},
    {"order given twice", H + "order 0\norder 0\npattern 0\n", 3, 1, "given twice"},
    {"pattern gap", H + "order 0\npattern 0\npattern 2\n", 4, 9, "pattern 2 is out of order: pattern 1 comes next"},
    {"pattern repeated", H + "order 0\npattern 0\npattern 0\n", 4, 9, "out of order"},
    {"pattern 256", H + "order 0\npattern 256\n", 3, 9, "pattern 256 is out of range 0..255"},
    {"quote not closed", H + "instrument 1 \"Bass\n", 2, 14, "no closing"},
    {"name of 24 bytes", H + "instrument 1 \"ABCDEFGHIJKLMNOPQRSTUVWX\"\n", 2, 14, "at most 23"},
    {"name character outside code page 437", H + "instrument 1 \"A\u20AC\"\n", 2, 16,
     "not a code page 437 character"},
    {"name escape cut short", H + "instrument 1 \"A\\x4\"\n", 2, 16, "\\xNN"},
    {"name not quoted", H + "instrument 1 Bass\n", 2, 14, "in quotes"},
    {"mod with 11 values", H + "instrument 1\n  mod 1 0 0 0 0 0 20 15 4 6 5\n", 3, 3, "needs 12 values"},
    {"mod level 64", H + "instrument 1\n  mod 1 0 0 0 0 0 64 15 4 6 5 1\n", 3, 19,
     "mod level 64 is out of range 0..63"},
    {"car wave 4", H + "instrument 1\n  mod 1 0 0 0 0 0 0 15 4 6 5 1\n  car 1 0 0 0 0 0 0 15 4 6 5 4\n",
     4, 30, "car wave 4 is out of range 0..3"},
    {"no car line", H + "instrument 1\n  mod 1 0 0 0 0 0 0 15 4 6 5 1\norder 0\npattern 0\n", 2, 1,
     "no 'car' line"},
    {"no registers", H + "instrument 4 \"Empty\"\norder 0\npattern 0\n", 2, 1, "has no registers"},
    {"feedback 8", H + "instrument 1\n  feedback 8\n", 3, 12, "feedback 8 is out of range 0..7"},
    {"connection unknown", H + "instrument 1\n  connection am\n", 3, 14, "'fm'"},
    {"regs of 10 bytes", H + "instrument 1\n  regs 00*10\n", 3, 3, "needs 11 bytes"},
    {"regs and mod", H + "instrument 1\n  regs 00*11\n  mod 1 0 0 0 0 0 0 15 4 6 5 1\n", 4, 3,
     "one of 'bank', 'regs' or mod/car/feedback/connection, not two"},
    {"bank and regs", H + "instrument 1\n  bank warm-bass\n  regs 00*11\n", 4, 3, "not two (the other is on line 3)"},
    {"bank unknown", H + "instrument 1\n  bank warm-bas\n", 3, 8, "the bank has no instrument 'warm-bas'"},
    {"bank without a name", H + "instrument 1\n  bank\n", 3, 3, "'bank' takes the name"},
    {"title twice", H + "title \"A\"\ntitle \"B\"\n", 3, 1, "'title' is given twice (first on line 2)"},
    {"title not quoted", H + "title Tune\n", 2, 1, "one quoted text"},
    {"title with a control glyph", H + "title \"A\u266A\"\n", 2, 9, "cannot be in a title"},
    {"author outside code page 437", H + "author \"\u20AC\"\n", 2, 9, "cannot be in an author"},
    {"title and author too long", H + "title \"" + std::string(30, 'T') + "\"\nauthor \"" + std::string(18, 'A') +
     "\"\n", 3, 1, "more than the 47 bytes"},
    {"title and leadin", H + "title \"T\"\nleadin 01\norder 0\npattern 0\n", 3, 8, "not both"},
    {"mod twice", H + "instrument 1\n  mod 1 0 0 0 0 0 0 15 4 6 5 1\n  mod 1 0 0 0 0 0 0 15 4 6 5 1\n", 4, 3,
     "given twice"},
    {"mod outside an instrument", H + "  mod 1 0 0 0 0 0 0 15 4 6 5 1\n", 2, 3, "belongs to an instrument"},
    {"instrument declared twice", H + "instrument 1\n  regs 00*11\ninstrument 1\n  regs 00*11\n", 4, 12,
     "declared twice"},
    {"leadin of 49 bytes", H + "leadin 00*40 01*9\n", 2, 14, "holds at most 48 bytes"},
    {"byte not hex", H + "leadin 00 0G\n", 2, 11, "'0G' is not a byte"},
    {"repeat count 0", H + "leadin 00*0\n", 2, 8, "at least 1"},
    {"non-ASCII text in a byte list", H + "leadin \"caf\u00E9\"\n", 2, 12, "printable ASCII"},
    {"order-tail longer than the room", H + "order 0 0\norder-tail 01 00*136\npattern 0\n", 3, 15,
     "only 136 lie behind 2 positions"},
    {"order-tail entry played after a break", H + "order 0\norder-tail 07\npattern 0\n00 | --- .. PatternBreak:5\n",
     3, 12, "breaks to row 5"},
    {"invalid UTF-8", H + "# caf\xC3\n", 2, 6, "invalid UTF-8"},
    {"control character", H + "order 0\x01\n", 2, 8, "control character U+0001"},
    {"CR-only line ends", "drift-song 1\rorder 0\rpattern 0\r", 1, 13, "lines end with LF or CR LF"},
    {"UTF-16", std::string("\xFF\xFE" "d\0r\0i\0", 8), 1, 1, "UTF-16"},
    {"run of 0 rows", H + "track 0\n  ~0\n", 3, 3, "out of range 1..127"},
    {"run of 128 rows", H + "track 0\n  ~128\n", 3, 3, "out of range 1..127"},
    {"two events on a line", H + "track 0\n  ~5 ~59\n", 3, 6, "one event per line"},
    {"track short of 64 rows", H + "order 0\npattern 0 tracks 0 0 0 0 0 0 0 0 0\ntrack 0\n  ~63\n", 4, 1,
     "covers 63 rows"},
    {"track past row 63", H + "order 0\npattern 0 tracks 0 0 0 0 0 0 0 0 0\ntrack 0\n  ~60\n  C-4 01\n  ~4\n",
     7, 3, "runs past row 63"},
    {"pattern names a missing track", H + "order 0\npattern 0 tracks 0 0 0 0 0 0 0 0 9\ntrack 0\n  ~64\n", 3,
     34, "channel 8: there is no track 9"},
    {"pattern with eight tracks", H + "order 0\npattern 0 tracks 0 0 0 0 0 0 0 0\n", 3, 1, "nine track numbers"},
    {"track 576", H + "track 576\n", 2, 7, "track 576 is out of range 0..575"},
    {"track given twice", H + "track 3\n  ~64\ntrack 3\n  ~64\n", 4, 7, "given twice"},
    {"grid after explicit tracks", H + "order 0\ntrack 0\n  ~64\npattern 0\n", 5, 1, "not both"},
};

// Each case must give no image and exactly one diagnostic, at the expected place and with the
// expected wording.
TEST(SongParseErrors, EachFaultAtItsPlaceWithItsRule) {
  for (const Case& c : kCases) {
    // The cases run in one loop, so the label is what tells a failure's case apart.
    SCOPED_TRACE(c.what);
    const CompileResult r = compileSource(c.source);
    EXPECT_TRUE(r.image.empty());
    // ASSERT returns from the whole test, so a case with the wrong number of errors hides every
    // case after it.
    ASSERT_EQ(r.errors.size(), 1u) << formatDiagnostic("song.dsong", r.errors.front());
    const Diagnostic& d = r.errors.front();
    EXPECT_EQ(d.pos.line, c.line) << d.message;
    EXPECT_EQ(d.pos.column, c.column) << d.message;
    // find() only needs the fragment somewhere in the message, so a case pins the rule without
    // fixing the full wording.
    EXPECT_NE(d.message.find(c.says), std::string::npos) << d.message;
  }
}

// Faults on different lines, and several on one line, are all reported rather than only the first,
// and they come out in source order.
TEST(SongParseErrors, EveryFaultOfAFileIsReportedInOrder) {
  const std::string source = "drift-song 1\n"
                             "instrument 30\n"
                             "order 0\n"
                             "pattern 0\n"
                             "00 | C-9 01 | D-4 40 | E-4 01 SetVolume:99\n"
                             "01 | ... | ... | ...\n"
                             "pattern 0\n";
  const CompileResult r = compileSource(source);
  ASSERT_EQ(r.errors.size(), 5u);
  const std::pair<std::uint32_t, std::uint32_t> places[] = {{2, 12}, {5, 6}, {5, 19}, {5, 41}, {7, 9}};
  for (std::size_t i = 0; i < r.errors.size(); ++i) {
    EXPECT_EQ(r.errors[i].pos.line, places[i].first) << r.errors[i].message;
    EXPECT_EQ(r.errors[i].pos.column, places[i].second) << r.errors[i].message;
  }
  // The formatted form is file:line:column: error: message.
  EXPECT_EQ(formatDiagnostic("song.dsong", r.errors[0]),
            "song.dsong:2:12: error: instrument 30 is out of range 1..26");
}

// After kMaxErrors diagnostics the compiler stops and appends one more saying there were too many,
// so 500 bad lines give kMaxErrors + 1 entries.
TEST(SongParseErrors, StopsAfterAHundredErrors) {
  std::string source = "drift-song 1\n";
  for (int i = 0; i < 500; ++i) source += "tempo 6\n";
  const CompileResult r = compileSource(source);
  ASSERT_EQ(r.errors.size(), kMaxErrors + 1);
  EXPECT_EQ(r.errors[kMaxErrors - 1].pos.line, 1u + kMaxErrors);
  EXPECT_NE(r.errors.back().message.find("too many errors"), std::string::npos);
}

// Grid tracks are numbered 9 x pattern + channel; from pattern 64 on that
// passes 575, so only tracks of earlier patterns can be repeated there.
TEST(SongParseErrors, GridTrackNumbersEndAt575) {
  // Every pattern holds one row in channel 0 with Arpeggio set to its own number, so its track
  // differs from all before it; with lastRepeats the last pattern uses Arpeggio:0 and matches
  // pattern 0's track instead.
  auto song = [](int patterns, bool lastRepeats) {
    std::string s = "drift-song 1\norder 0\n";
    for (int p = 0; p < patterns; ++p) {
      const int arpeggio = (p == patterns - 1 && lastRepeats) ? 0 : p;
      s += "pattern " + std::to_string(p) + "\n00 | C-4 01 Arpeggio:" + std::to_string(arpeggio) + "\n";
    }
    return s;
  };
  // With 64 patterns the highest grid track is 9 * 63 + 8 = 575, still in range.
  EXPECT_TRUE(compileSource(song(64, false)).ok());
  EXPECT_TRUE(compileSource(song(65, true)).ok());
  const CompileResult r = compileSource(song(65, false));
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].pos.line, 2u + 2 * 64 + 1);
  EXPECT_NE(r.errors[0].message.find("pattern 64, channel 0: a new track here would be number 576"),
            std::string::npos)
      << r.errors[0].message;
}

// An image above 65,535 bytes is more than the player reaches: the compiler
// refuses the source that would make one and gives no image. Grids of 64
// notes a channel, each track different in its first row: 36 patterns make
// 64,578 bytes, 37 make 66,342.
TEST(SongParseErrors, ImageAbove65535BytesIsRefused) {
  // Nine distinct notes, one per channel, with octave p % 8 and instrument 1 + p / 8 in the first
  // row, so no two patterns share a first row; rows 1 to 63 are the same everywhere, giving 64
  // notes a channel.
  auto song = [](int patterns) {
    static const char* const kNotes[] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#"};
    std::string s = "drift-song 1\norder 0\n";
    for (int p = 0; p < patterns; ++p) {
      s += "pattern " + std::to_string(p) + "\n00";
      for (int c = 0; c < 9; ++c) s += std::string(" | ") + kNotes[c] + std::to_string(p % 8) + " 0" + std::to_string(1 + p / 8);
      s += "\n";
      for (int row = 1; row < 64; ++row) {
        // Row numbers must be two digits, so rows 1 to 9 get a leading zero.
        if (row < 10) s += '0';
        s += std::to_string(row);
        for (int c = 0; c < 9; ++c) s += " | C-4 01";
        s += "\n";
      }
    }
    return s;
  };
  const CompileResult fits = compileSource(song(36));
  ASSERT_TRUE(fits.ok()) << formatDiagnostic("song.dsong", fits.errors.front());
  // Going from 36 to 37 patterns adds 66,342 - 64,578 = 1,764 bytes, which pushes the image past
  // 65,535.
  EXPECT_EQ(fits.image.size(), 64'578u);
  const CompileResult r = compileSource(song(37));
  EXPECT_TRUE(r.image.empty());
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_NE(r.errors[0].message.find("the image has 66342 bytes; the player reaches at most 65,535 bytes"),
            std::string::npos)
      << r.errors[0].message;
  // The size error is tied to some line of the source, though the test does not pin which one.
  EXPECT_GT(r.errors[0].pos.line, 0u);
}

// A line is read only as far as its first broken count, so that a huge
// source cannot fill memory; messages quote a short prefix of a long item.
TEST(SongParseErrors, HugeLinesStopAtTheFirstBrokenLimit) {
  // Reserves once up front, so building strings of a million items does not reallocate again and
  // again.
  auto repeat = [](const std::string& item, std::size_t n) {
    std::string s;
    s.reserve(item.size() * n);
    for (std::size_t i = 0; i < n; ++i) s += item;
    return s;
  };
  const std::size_t kMany = 1'000'000;
  const std::string track =
      H + "order 0\npattern 0 tracks 0 0 0 0 0 0 0 0 0\ntrack 0\n" + repeat("  ~1\n", kMany);
  // The keyword is 1000 copies of 'é', but the expected message quotes only the first 40 followed
  // by "...".
  const std::string clipped = "unknown keyword '" + repeat("\u00E9", 40) + "...'";
  const Case cases[] = {
      {"a million positions", H + "order" + repeat(" 0", kMany) + "\n", 2, 283, "at most 138 positions"},
      {"a million bars", G + "00 " + repeat("|", kMany) + "\n", 4, 13, "row 00 has over 139 cells"},
      {"a million empty texts", H + "leadin" + repeat(" \"\"", kMany) + "\n", 2, 5 + 139 * 3,
       "a line holds at most 139 items"},
      {"a word of a million characters", H + repeat("x", kMany) + "\n", 2, 1,
       "a word of more than 1024 characters"},
      {"a quoted text of a million characters", H + "instrument 1 \"" + repeat("x", kMany) + "\"\n", 2, 14,
       "a quoted text of more than 1024 characters"},
      {"an unknown keyword of 1000 characters", H + repeat("\u00E9", 1000) + "\n", 2, 1,
       clipped.c_str()},
      {"a long number out of range", G + repeat("0", 1000) + "64 | C-4 01\n", 4, 1, "row 0000"},
      {"a track of a million lines", track, 69, 3, "runs past row 63"},
  };
  // These sources may give more than one diagnostic; only the first is checked for place and
  // wording.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CompileResult r = compileSource(c.source);
    ASSERT_FALSE(r.errors.empty());
    const Diagnostic& d = r.errors.front();
    EXPECT_EQ(d.pos.line, c.line) << d.message;
    EXPECT_EQ(d.pos.column, c.column) << d.message;
    EXPECT_NE(d.message.find(c.says), std::string::npos) << d.message;
    // No message may echo a huge item: every message must stay under 200 bytes, and substr caps
    // the failure output the same way.
    for (const Diagnostic& e : r.errors) EXPECT_LT(e.message.size(), 200u) << e.message.substr(0, 200);
  }
  // The track keeps its items up to the first one past row 63.
  const ParseResult p = parse(track);
  ASSERT_EQ(p.song.tracks.size(), 1u);
  EXPECT_EQ(p.song.tracks[0].items.size(), 65u);
}

// Whatever the bytes, the compiler either reports faults at places inside
// the file or gives a valid image.
TEST(SongParseErrors, MangledSourcesGiveErrorsOrValidImages) {
  // A source that uses headers, instruments of each kind, order tails, escapes, comments and
  // several cell forms; it must compile cleanly so that every mutation starts from a valid file.
  const std::string base = "drift-song 1\n"
                           "leadin \"lead\" 00*4 01\n"
                           "instrument 1 \"Bass \\x41\"\n"
                           "  mod 1 0 0 1 0 1 30 15 2 7 4 0\n"
                           "  car 1 0 0 1 0 0 0 15 4 5 6 0\n"
                           "  feedback 6\n"
                           "  connection fm\n"
                           "instrument 2\n  regs 00 3F 00 F0 00 00 3F 00 F0 00 01\n"
                           "order 0 1 0\n"
                           "order-tail 00*8 \"tail\"\n"
                           "pattern 0\n"
                           "00 | C-4 01 SetSpeed:6 | --- .. SetVolume:7 | D#3 02\n"
                           "32 | --5 .. PatternBreak:0 | ... | | E-4 1 12:5\n"
                           "pattern 1\n"
                           "63 | B-7 26 Extended:99 | ... # end\n";
  ASSERT_TRUE(compileSource(base).ok());
  // Syntax characters, digits, hex letters, whitespace, CR, NUL and high bytes that break UTF-8;
  // "sizeof - 1" drops only the terminator the literal adds and keeps the embedded NUL.
  static const char kAlphabet[] = "|\"#\\:~-.*x0123456789ABCDEFG \n\r\t\x00\x80\xC3\xFF";
  const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
  // A fixed seed makes every run try the same 3000 mangled sources, so a failure can be
  // reproduced.
  std::mt19937 rng(99);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  for (int round = 0; round < 3000; ++round) {
    std::string s = base;
    // Each round applies 1 to 4 edits, each at a random position.
    for (int edits = 1 + static_cast<int>(pick(4)); edits > 0; --edits) {
      const std::size_t at = pick(s.size());
      // An edit replaces a byte, erases up to 8 bytes, inserts a byte from the alphabet, or copies
      // a slice of up to 40 bytes from elsewhere in the text; erase and substr both clamp at the
      // end of the string.
      switch (pick(4)) {
        case 0: s[at] = alphabet[pick(alphabet.size())]; break;
        case 1: s.erase(at, 1 + pick(8)); break;
        case 2: s.insert(at, 1, alphabet[pick(alphabet.size())]); break;
        default: s.insert(at, s.substr(pick(s.size()), 1 + pick(40))); break;
      }
      // An erase can empty the string, and pick(s.size()) on the next edit would then get 0 - 1 as
      // its upper bound.
      if (s.empty()) s.push_back('x');
    }
    const CompileResult r = compileSource(s);
    // Counting LF + 1 includes a last line that has no LF, so a diagnostic on that line is still
    // in range.
    const auto lines = static_cast<std::uint32_t>(std::count(s.begin(), s.end(), '\n') + 1);
    if (r.ok()) {
      // A successful compile must give an image that validate() finds nothing wrong with.
      EXPECT_TRUE(validate(r.image).empty()) << s;
    } else {
      EXPECT_TRUE(r.image.empty());
      for (const Diagnostic& d : r.errors) {
        EXPECT_GE(d.pos.line, 1u) << d.message << "\n" << s;
        EXPECT_LE(d.pos.line, lines) << d.message << "\n" << s;
        EXPECT_GE(d.pos.column, 1u) << d.message << "\n" << s;
      }
    }
    // Stop at the first failing round so the log shows one mangled source instead of up to 3000.
    if (HasFailure()) return;
  }
}

// The one rule by which drift, drift-song and drift-pack tell a song source
// from a song image (and from a capture), and how much of a failed compile
// they report.
TEST(SongSourceRule, TellsSourcesFromImagesAndCaptures) {
  // Turns text into the byte vector that isSongSource() takes.
  const auto bytes = [](std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
  // A real compiled image, so its bytes and a prefix of them can be tested as non-sources.
  const std::vector<std::uint8_t> image = compileSource(H + "order 0\npattern 0\n00 | C-4 01 SetSpeed:6\n").image;
  ASSERT_FALSE(image.empty());
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool source;
  } cases[] = {
      {"a source", bytes(H + "order 0\n"), true},
      {"noise of text", bytes("hello"), true},
      {"empty", {}, false},
      {"an image", image, false},
      {"an image cut to its header", {image.begin(), image.begin() + 0x432}, false},
      {"a VGM capture", bytes(std::string("Vgm \x10\x20\x30\x40\x51\x01\x00\x00", 12)), false},
      {"a gzip file without low bytes", {0x1F, 0x8B, 0x08, 0x08, 0x44, 0x45, 0x46, 0x47, 0x04, 0x03}, false},
  };
  // Text counts as a source even without the header ("hello"), so that such a file gets compile
  // errors; empty input and each binary case do not.
  for (const auto& c : cases) EXPECT_EQ(isSongSource(c.bytes), c.source) << c.what;

  // A file that does not begin as a source gets its first error alone.
  const std::string notASong = "hello\nworld\nagain\n";
  // Three lines of text would otherwise fault on several lines, but a file that does not start as
  // a source is reported with its first error only.
  EXPECT_EQ(sourceErrors("f", notASong, compileSource(notASong).errors).size(), 1u);
  // A BOM, a comment and a blank line come before the header, so the file still counts as a
  // source; the two lines after the header should each give a message.
  const std::string bom = "\xEF\xBB\xBF# a comment\n\n" + H + "tempo 6\nspeed 3\norder 0\npattern 0\n";
  const auto messages = sourceErrors("f", bom, compileSource(bom).errors);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].rfind("f:4:1: ", 0), 0u) << messages[0];
}

}  // namespace
}  // namespace drift::song
