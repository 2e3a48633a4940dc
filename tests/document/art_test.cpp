// Coloured art as a document (art.h): what ANSi escape sequences and
// BinaryText cells draw, what SAUCE says of width and iCE colours, what is
// noted, cut and refused, and that hostile bytes end in a picture or a
// refusal.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "art.h"
#include "docconv.h"

namespace {

using namespace drift::docconv;

struct Cell {
  int x, y;
  char character;
  std::uint8_t attribute;
};

std::pair<char, int> cellAt(const Art& art, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * 80 + static_cast<std::size_t>(x)) * 2;
  if (at + 1 >= art.cells.size()) return {'?', -1};
  return {static_cast<char>(art.cells[at]), art.cells[at + 1]};
}

std::size_t rowsOf(const Art& art) { return art.cells.size() / 160; }

std::string notesOf(const Art& art) {
  std::string out;
  for (const std::string& note : art.notes) out += note + "\n";
  return out;
}

// A SAUCE record (after the end-of-file byte) saying the data type, file
// type, width and flags.
std::string sauce(int dataType, int fileType, int width, int flags, std::uint32_t fileSize = 0) {
  std::string record = "SAUCE00" + std::string("Art title") + std::string(26, ' ') + "Artist" + std::string(14, ' ') +
                       std::string(20, ' ') + "20261213";
  record.resize(128, '\0');
  for (int k = 0; k < 4; ++k) record[90 + k] = static_cast<char>(fileSize >> (8 * k));
  record[94] = static_cast<char>(dataType);
  record[95] = static_cast<char>(fileType);
  record[96] = static_cast<char>(width & 0xFF);
  record[97] = static_cast<char>(width >> 8);
  record[105] = static_cast<char>(flags);
  return "\x1A" + record;
}

// Each sequence alone, then combined: the cells it must draw.
TEST(Ansi, SequencesDrawTheirCells) {
  const struct {
    std::string source;
    std::vector<Cell> cells;
    std::size_t rows;
  } cases[] = {
      {"AB", {{0, 0, 'A', 0x07}, {1, 0, 'B', 0x07}, {2, 0, ' ', 0x07}}, 1},
      // ANSI's colour order is not VGA's: red is VGA 4, blue VGA 1, ...
      {"\x1B[30mA\x1B[31mB\x1B[32mC\x1B[33mD\x1B[34mE\x1B[35mF\x1B[36mG\x1B[37mH",
       {{0, 0, 'A', 0x00}, {1, 0, 'B', 0x04}, {2, 0, 'C', 0x02}, {3, 0, 'D', 0x06},
        {4, 0, 'E', 0x01}, {5, 0, 'F', 0x05}, {6, 0, 'G', 0x03}, {7, 0, 'H', 0x07}}, 1},
      {"\x1B[40mA\x1B[41mB\x1B[42mC\x1B[43mD\x1B[44mE\x1B[45mF\x1B[46mG\x1B[47mH",
       {{0, 0, 'A', 0x07}, {1, 0, 'B', 0x47}, {2, 0, 'C', 0x27}, {3, 0, 'D', 0x67},
        {4, 0, 'E', 0x17}, {5, 0, 'F', 0x57}, {6, 0, 'G', 0x37}, {7, 0, 'H', 0x77}}, 1},
      {"\x1B[1;34mA\x1B[22mB", {{0, 0, 'A', 0x09}, {1, 0, 'B', 0x01}}, 1},
      {"\x1B[5;47;30mA\x1B[25mB", {{0, 0, 'A', 0xF0}, {1, 0, 'B', 0x70}}, 1},
      {"\x1B[1;5;31;44mA\x1B[mB\x1B[1;5;31;44m\x1B[0mC\x1B[31;44m\x1B[39mD\x1B[49mE\x1B[;1mF",
       {{0, 0, 'A', 0x9C}, {1, 0, 'B', 0x07}, {2, 0, 'C', 0x07}, {3, 0, 'D', 0x17}, {4, 0, 'E', 0x07},
        {5, 0, 'F', 0x0F}}, 1},
      // Cursor moves: forward, down (the column kept), back, up (stopping at
      // the edges), position (1-based, default 1;1), save and restore.
      {"\x1B[3CX", {{0, 0, ' ', 0x07}, {3, 0, 'X', 0x07}}, 1},
      {"A\x1B[2BX", {{1, 2, 'X', 0x07}, {0, 1, ' ', 0x07}}, 3},
      {"ABC\x1B[2DX", {{0, 0, 'A', 0x07}, {1, 0, 'X', 0x07}, {2, 0, 'C', 0x07}}, 1},
      {"\x1B[3;3H\x1B[AX\x1B[9AY\x1B[9DZ", {{2, 1, 'X', 0x07}, {3, 0, 'Y', 0x07}, {0, 0, 'Z', 0x07}}, 2},
      {"\x1B[5;10HX\x1B[2;4fY\x1B[HZ\x1B[0;0fW", {{9, 4, 'X', 0x07}, {3, 1, 'Y', 0x07}, {0, 0, 'W', 0x07}}, 5},
      {"\x1B[200CX\x1B[1;200HY", {{79, 0, 'Y', 0x07}}, 1},
      {"\x1B[s\x1B[3;3HX\x1B[uY", {{2, 2, 'X', 0x07}, {0, 0, 'Y', 0x07}}, 3},
      // CR, LF (a new line at column 1), tab stops, wrap at 80, 0x1A.
      {"AB\rC\nD\r\nE", {{0, 0, 'C', 0x07}, {1, 0, 'B', 0x07}, {0, 1, 'D', 0x07}, {0, 2, 'E', 0x07}}, 3},
      {"A\tB\t\tC", {{8, 0, 'B', 0x07}, {24, 0, 'C', 0x07}}, 1},
      {std::string(80, 'A') + "B", {{79, 0, 'A', 0x07}, {0, 1, 'B', 0x07}}, 2},
      {std::string(80, 'A') + "\r\nB", {{0, 2, 'B', 0x07}}, 3},
      {"A\x1A" "B\r\nC", {{0, 0, 'A', 0x07}, {1, 0, ' ', 0x07}}, 1},
      // Other control bytes are their glyphs.
      {"\x01\x08\x07\x1F", {{0, 0, '\x01', 0x07}, {1, 0, '\x08', 0x07}, {2, 0, '\x07', 0x07}, {3, 0, '\x1F', 0x07}}, 1},
      // Erase in line: to the end, from the start, all, in the attribute of
      // the moment; rows not drawn grow only when the blank shows.
      {"\x1B[44mXYZ\x1B[2D\x1B[K", {{0, 0, 'X', 0x17}, {1, 0, ' ', 0x17}, {79, 0, ' ', 0x17}}, 1},
      {"ABCD\x1B[2D\x1B[1K", {{0, 0, ' ', 0x07}, {2, 0, ' ', 0x07}, {3, 0, 'D', 0x07}}, 1},
      {"ABCD\x1B[2D\x1B[41m\x1B[2K", {{0, 0, ' ', 0x47}, {79, 0, ' ', 0x47}}, 1},
      {"A\r\n\x1B[K\r\n\x1B[42m\x1B[K", {{0, 2, ' ', 0x27}, {0, 1, ' ', 0x07}}, 3},
      {"AB\x1B[44m\x1B[2KC", {{0, 0, ' ', 0x17}, {1, 0, ' ', 0x17}, {2, 0, 'C', 0x17}, {79, 0, ' ', 0x17}}, 1},
      // Erase in display: 2 clears what was drawn and homes; 0 to the end,
      // 1 from the start.
      {"AB\r\nCD\x1B[2JX", {{0, 0, 'X', 0x07}, {1, 0, ' ', 0x07}}, 1},
      {"AB\r\nCD\x1B[H\x1B[44m\x1B[JX", {{0, 0, 'X', 0x17}, {1, 0, ' ', 0x17}, {0, 1, ' ', 0x17}, {79, 1, ' ', 0x17}}, 2},
      {"AB\r\nCD\r\nEF\x1B[2;2H\x1B[J", {{0, 0, 'A', 0x07}, {1, 0, 'B', 0x07}, {0, 1, 'C', 0x07}, {1, 1, ' ', 0x07},
                                       {0, 2, ' ', 0x07}}, 3},
      {"AB\r\nCD\r\nEF\x1B[2;1H\x1B[1J", {{1, 0, ' ', 0x07}, {0, 1, ' ', 0x07}, {1, 1, 'D', 0x07}, {0, 2, 'E', 0x07}}, 3},
      // Sequences not understood are skipped whole, the text around them kept.
      {"\x1B[?7hA\x1B[6nB\x1B(BC\x1B[=1hD\x1B" "7E\x1B[7mF\x1B[1 qG\x1B[38:5:1mH\x1B[1?hI",
       {{0, 0, 'A', 0x07}, {1, 0, 'B', 0x07}, {2, 0, 'C', 0x07}, {3, 0, 'D', 0x07}, {4, 0, 'E', 0x07},
        {5, 0, 'F', 0x07}, {6, 0, 'G', 0x07}, {7, 0, 'H', 0x07}, {8, 0, 'I', 0x07}, {9, 0, ' ', 0x07}}, 1},
      // Hostile: cut short, huge numbers, a control byte inside a sequence.
      {"A\x1B[", {{0, 0, 'A', 0x07}}, 1},
      {"A\x1B[12;", {{0, 0, 'A', 0x07}}, 1},
      {"A\x1B", {{0, 0, 'A', 0x07}}, 1},
      {"A\x1B[3\r\nB", {{0, 1, 'B', 0x07}}, 2},
      {"\x1B[99999999BX\x1B[99999999AY\x1B[99999999CZ\x1B[99999999DV\x1B[4294967297mU",
       {{1, 0, 'Y', 0x07}, {79, 0, 'Z', 0x07}, {0, 1, 'V', 0x07}, {1, 1, 'U', 0x07}}, 2},
      {"\x1B[99999999;99999999HW" + std::string(200, 'w') + "\x1B[HA", {{0, 0, 'A', 0x07}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.source));
    const Art art = convertAnsi(c.source, "a.ans");
    EXPECT_EQ(rowsOf(art), c.rows);
    for (const Cell& cell : c.cells) {
      EXPECT_EQ(cellAt(art, cell.x, cell.y), std::make_pair(cell.character, int{cell.attribute}))
          << "at column " << cell.x + 1 << " row " << cell.y + 1;
    }
    EXPECT_FALSE(art.iceColours);
  }
}

// One note counts the sequences skipped, naming their kinds; others
// leave no note.
TEST(Ansi, SkippedSequencesAreCountedInOneNote) {
  const Art art = convertAnsi("\x1B[?7h\x1B[?7hA\x1B[6n\x1B(B\x1B[7m\x1B[1;31m", "s.ans");
  ASSERT_EQ(art.notes.size(), 1u) << notesOf(art);
  EXPECT_EQ(art.notes[0], "s.ans: note: 5 escape sequence(s) skipped, not understood: ESC[?...h (2), ESC (B (1), "
                          "ESC[...n (1), ESC[7m (1)");
  EXPECT_EQ(convertAnsi("\x1B[2J\x1B[1;44mA\x1B[0m\r\n", "s.ans").notes, std::vector<std::string>{});
}

// The SAUCE width wraps the text; a picture wider than 80 columns is cut
// with a note (an error when strict), but only where the cut held something.
TEST(Ansi, SauceWidthWrapsAndWiderIsCut) {
  const Art narrow = convertAnsi(std::string(41, 'A') + sauce(1, 1, 40, 0), "n.ans");
  EXPECT_EQ(cellAt(narrow, 0, 1), std::make_pair('A', 0x07));
  EXPECT_EQ(cellAt(narrow, 40, 0), std::make_pair(' ', 0x07));
  EXPECT_EQ(narrow.sauce->title, "Art title");
  EXPECT_EQ(convertAnsi(std::string(81, 'A') + sauce(1, 1, 0, 0), "z.ans").cells.size(), 2u * 160);

  const std::string wide = std::string(100, 'A') + "B" + sauce(1, 1, 100, 0);
  const Art cut = convertAnsi(wide, "w.ans");
  EXPECT_EQ(rowsOf(cut), 2u);
  EXPECT_EQ(cellAt(cut, 0, 1), std::make_pair('B', 0x07));
  EXPECT_EQ(notesOf(cut), "w.ans: note: the picture is wider than 80 columns: 20 cell(s) past column 80 are cut, the first in row 1\n");
  EXPECT_THROW(convertAnsi(wide, "w.ans", {.strict = true}), SourceError);
  // Blank cells past column 80 lose nothing.
  const Art blank = convertAnsi(std::string(80, 'A') + std::string(20, ' ') + "B" + sauce(1, 1, 100, 0), "b.ans",
                                {.strict = true});
  EXPECT_EQ(blank.notes, std::vector<std::string>{});
}

TEST(Ansi, IceColoursComeFromSauce) {
  const struct {
    std::string trailer;
    bool ice;
  } cases[] = {
      {"", false},
      {sauce(1, 1, 80, 0), false},
      {sauce(1, 1, 80, 1), true},
      {sauce(1, 1, 80, 0x13), true},
      {sauce(5, 40, 0, 1), true},
      {sauce(2, 0, 0, 1), false},  // a bitmap's flags mean nothing of the kind
  };
  for (const auto& c : cases) {
    const Art art = convertAnsi("\x1B[5;41mX" + c.trailer, "i.ans");
    EXPECT_EQ(art.iceColours, c.ice) << ::testing::PrintToString(c.trailer);
    EXPECT_EQ(cellAt(art, 0, 0), std::make_pair('X', 0xC7));
  }
}

// Rows past what a coloured block holds are cut with a note, an error when
// strict; rows of nothing past them are no loss.
TEST(Ansi, RowsPastTheCapAreCut) {
  std::string tall;
  for (int row = 0; row < 500; ++row) tall += "row\r\n";
  const Art art = convertAnsi(tall, "t.ans");
  EXPECT_EQ(rowsOf(art), kMaxColourRows);
  EXPECT_EQ(notesOf(art), "t.ans: note: the picture is shown up to row 407, the most drift holds in colour; rows 408 to 500 are left out\n");
  try {
    convertAnsi(tall, "t.ans", {.strict = true});
    FAIL() << "not refused";
  } catch (const SourceError& e) {
    EXPECT_STREQ(e.what(), "t.ans:0x07F3: error: the picture grows past 407 rows, the most drift holds in colour");
  }
  EXPECT_EQ(convertAnsi("A" + std::string(600, '\n') + "\x1B[999B   ", "e.ans", {.strict = true}).notes.size(), 0u);
}

TEST(Ansi, NothingToShowIsRefused) {
  const struct {
    std::string source;
    const char* message;
  } cases[] = {
      {"", "e.ans: error: the file is empty"},
      {sauce(1, 1, 80, 0).substr(1), "e.ans: error: holds no picture, only a SAUCE record"},
      {"\x1A" "ABC", "e.ans: error: holds no picture before its end-of-file byte (0x1A)"},
      {"\x1B[2J\x1B[1;1H\r\n", "e.ans: error: holds no picture: nothing in it is drawn"},
  };
  for (const auto& c : cases) {
    try {
      convertAnsi(c.source, "e.ans");
      ADD_FAILURE() << "not refused: " << ::testing::PrintToString(c.source);
    } catch (const SourceError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// BinaryText: cells as they are, as wide as SAUCE says (160 without it),
// cut to 80 columns with a note where the cut held something.
TEST(BinaryText, WidthFromSauceAndTheCut) {
  const auto cells = [](std::size_t count, char character, char attribute) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += std::string{character, attribute};
    return out;
  };
  const std::string twoRows = cells(80, 'a', '\x1F') + cells(80, 'b', '\x2E') + cells(80, 'c', '\x4F') +
                              cells(80, ' ', '\x00');
  const struct {
    std::string source;
    std::size_t rows;
    std::vector<Cell> cells;
    const char* notes;
  } cases[] = {
      // No record: 160 columns; the right half of the first row is cut.
      {twoRows, 2, {{0, 0, 'a', 0x1F}, {0, 1, 'c', 0x4F}},
       "b.bin: note: the picture is wider than 80 columns: 80 cell(s) past column 80 are cut, the first in row 1\n"},
      // FileType 40: 80 columns.
      {twoRows + sauce(5, 40, 0, 0), 4, {{0, 1, 'b', 0x2E}, {0, 3, ' ', 0x00}}, ""},
      // FileType 20: 40 columns; the odd end-of-file byte before the record left out.
      {cells(41, 'x', '\x07') + sauce(5, 20, 0, 0), 2, {{39, 0, 'x', 0x07}, {40, 0, ' ', 0x07}, {0, 1, 'x', 0x07}}, ""},
      // The record's file size, when given, bounds the data.
      {cells(3, 'y', '\x70') + "\x1A\x1A" + sauce(5, 40, 0, 0, 6), 1, {{2, 0, 'y', 0x70}, {3, 0, ' ', 0x07}}, ""},
      // Without a record, whole rows of 80 but not of 160 cells are 80 wide.
      {cells(240, 'w', '\x07'), 3, {{79, 0, 'w', 0x07}, {0, 2, 'w', 0x07}}, ""},
      // An odd byte without a record is half a cell.
      {cells(2, 'z', '\x07') + "q", 1, {{1, 0, 'z', 0x07}, {2, 0, ' ', 0x07}},
       "b.bin: note: holds an odd number of bytes; the last, half a cell, is left out\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.size());
    const Art art = convertBinaryText(c.source, "b.bin");
    EXPECT_EQ(rowsOf(art), c.rows);
    for (const Cell& cell : c.cells) {
      EXPECT_EQ(cellAt(art, cell.x, cell.y), std::make_pair(cell.character, int{cell.attribute}))
          << "at column " << cell.x + 1 << " row " << cell.y + 1;
    }
    EXPECT_EQ(notesOf(art), c.notes);
  }
  EXPECT_THROW(convertBinaryText(twoRows, "b.bin", {.strict = true}), SourceError);
  EXPECT_TRUE(convertBinaryText(twoRows + sauce(5, 40, 0, 1), "b.bin").iceColours);
  // 160 columns whose right half is blank: nothing lost, strict or not.
  EXPECT_EQ(convertBinaryText(cells(80, 'a', 7) + cells(80, ' ', 7), "b.bin", {.strict = true}).notes.size(), 0u);
  EXPECT_THROW(convertBinaryText("", "b.bin"), SourceError);
  EXPECT_THROW(convertBinaryText("q", "b.bin"), SourceError);
}

TEST(Art, FormatByNameOrSauce) {
  const struct {
    const char* name;
    std::string bytes;
    std::optional<ArtFormat> format;
  } cases[] = {
      {"pic.ans", "hello", ArtFormat::kAnsi},
      {"PIC.ANS", "hello", ArtFormat::kAnsi},
      {"pic.Bin", std::string(160, 'h'), ArtFormat::kBinaryText},
      {"pic.txt", "hello" + sauce(1, 1, 80, 0), ArtFormat::kAnsi},
      {"pic", "hello" + sauce(5, 40, 0, 0), ArtFormat::kBinaryText},
      {"pic.nfo", "hello" + sauce(1, 0, 80, 0), std::nullopt},  // ASCII: plain text
      {"pic.txt", "\x1B[31mhello", std::nullopt},
      {"ans", "hello", std::nullopt},
      // A .bin without a record saying BinaryText: whole rows of 80 cells, or
      // any other binary file.
      {"rows.bin", std::string(320, '\x07'), ArtFormat::kBinaryText},
      {"rows.bin", std::string(160, '\x07') + sauce(1, 0, 0, 0), ArtFormat::kBinaryText},
      {"prog.bin", "\x7F" "ELF\x02\x01\x01\x00\x00\x00", std::nullopt},
      {"prog.bin", std::string(1024, '\x07'), std::nullopt},
      {"short.bin", "ab" + sauce(5, 40, 0, 0), ArtFormat::kBinaryText},
  };
  for (const auto& c : cases) EXPECT_EQ(artFormatOf(c.name, c.bytes), c.format) << c.name;
}

}  // namespace
