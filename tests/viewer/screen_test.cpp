// The document window and the bottom limit.
#include <gtest/gtest.h>

#include <vector>

#include "document_block.h"
#include "machine.h"
#include "platform_emu.h"
#include "program_data.h"
#include "viewer.h"
#include "viewer_harness.h"

namespace drift::test {
namespace {

// A document of `length` bytes of 'x' followed by its terminator.
std::uint16_t limitForLength(std::size_t length) {
  std::vector<std::uint8_t> document(length, 'x');
  document.push_back(0);
  document.resize(document.size() + 160, ' ');
  return viewer::bottomLimitOf(document.data(), static_cast<std::uint16_t>(document.size()));
}

TEST(BottomLimit, FollowsTheRowsTheTerminatorReaches) {
  // The count includes the terminator; the reduction is 24 rows, applied from
  // 25 rows on.
  struct Case {
    std::size_t count;  // document bytes + terminator
    std::uint16_t limit;
  };
  const Case cases[] = {
      {1, 0},        {79, 0},      {80, 80},     {1999, 1920}, {2000, 80},
      {2079, 80},    {2080, 160},  {16562, 14640},
      {80 * 30 + 1, 80 * 6},  // exactly 30 full rows
      {80 * 30, 80 * 6},      // 30 rows less one byte: the terminator ends row 29
  };
  for (const auto& c : cases) {
    EXPECT_EQ(limitForLength(c.count - 1), c.limit) << "count " << c.count;
  }
}

TEST(BottomLimit, StopsAtTheEndOfWhatItMayRead) {
  const std::vector<std::uint8_t> noTerminator(2100, 'x');
  EXPECT_EQ(viewer::bottomLimitOf(noTerminator.data(), 2100), 2080 - 1920);
}

TEST(BottomLimit, BuiltInDocument) {
  ASSERT_EQ(viewer::documentBlockSize, 16816);
  viewer::programData = viewer::programDataOfBuild();
  EXPECT_EQ(viewer::computeBottomLimit(), 14640);
}

class WindowTest : public ::testing::Test {
 protected:
  machine::Machine machine_;
  platform::emu::Binding binding_{machine_};
  void SetUp() override { viewer::programData = viewer::programDataOfBuild(); }
};

TEST_F(WindowTest, TopLimitShowsTheEndOfTheMessageRegion) {
  viewer::renderWindow(-80);
  for (int column = 0; column < 80; ++column) {
    EXPECT_EQ(cellChar(machine_, 0, column), viewer::documentBlock[14 + column]) << column;
  }
  // The region ends with '$' CR LF, drawn as glyphs; the document follows.
  EXPECT_EQ(cellChar(machine_, 0, 77), '$');
  EXPECT_EQ(cellChar(machine_, 0, 78), 0x0D);
  EXPECT_EQ(cellChar(machine_, 0, 79), 0x0A);
  EXPECT_EQ(cellChar(machine_, 1, 0), viewer::documentBlock[94]);
}

TEST_F(WindowTest, EveryCellOfAllRowsIsWrittenWithAttributeOne) {
  viewer::renderWindow(0);
  for (int row = 0; row < 27; ++row) {
    for (int column = 0; column < 80; ++column) {
      ASSERT_EQ(cellAttr(machine_, row, column), 0x01) << row << "," << column;
      ASSERT_EQ(cellChar(machine_, row, column), viewer::documentBlock[94 + 80 * row + column]);
    }
  }
  // Nothing past the window is touched: the mode set's blank cell remains.
  EXPECT_EQ(cellChar(machine_, 27, 0), 0x20);
  EXPECT_EQ(cellAttr(machine_, 27, 0), 0x07);
}

TEST_F(WindowTest, BottomLimitShowsTheTerminatorRowLast) {
  viewer::renderWindow(14640);
  // Window row 24 is document row 207: its one space, the terminator, blanks.
  EXPECT_EQ(cellChar(machine_, 24, 0), ' ');
  EXPECT_EQ(cellChar(machine_, 24, 1), 0x00);
  for (int column = 2; column < 80; ++column) EXPECT_EQ(cellChar(machine_, 24, column), ' ');
  for (int column = 0; column < 80; ++column) {
    EXPECT_EQ(cellChar(machine_, 25, column), ' ');
    EXPECT_EQ(cellChar(machine_, 26, column), ' ');  // past the block: blanks
    EXPECT_EQ(cellAttr(machine_, 26, column), 0x01);
  }
  // Row 23 is the document's last full row.
  for (int column = 0; column < 80; ++column) {
    EXPECT_EQ(cellChar(machine_, 23, column), viewer::documentBlock[94 + 80 * 206 + column]);
  }
}

// The window is drawn as runs (blanks before the block, the block, blanks
// after it); every cell must match the per-cell rule, wherever the runs meet.
TEST_F(WindowTest, EveryCellFollowsTheBlockOrIsBlankAtAnyOffset) {
  const int size = viewer::documentBlockSize;
  for (const int offset : {-32768, -2300, -2254, -2253, -200, -95, -94, 0, size - 94 - 2160, size - 95, size - 94,
                           size - 93, 32767}) {
    viewer::renderWindow(static_cast<std::int16_t>(offset));
    for (int cell = 0; cell < 2160; ++cell) {
      const int at = 94 + offset + cell;
      const int expected = at >= 0 && at < size ? viewer::documentBlock[at] : ' ';
      ASSERT_EQ(cellChar(machine_, cell / 80, cell % 80), expected) << offset << " cell " << cell;
      ASSERT_EQ(cellAttr(machine_, cell / 80, cell % 80), 0x01) << offset << " cell " << cell;
    }
    EXPECT_EQ(cellAttr(machine_, 27, 0), 0x07) << offset;  // nothing past the window
  }
}

}  // namespace
}  // namespace drift::test
