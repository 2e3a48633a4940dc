// A coloured document: its cells in the window, its bottom limit, and the
// screen set-up and exit with and without iCE colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "docconv.h"
#include "document_block.h"
#include "machine.h"
#include "platform_emu.h"
#include "program_data.h"
#include "viewer.h"
#include "viewer_harness.h"

namespace drift::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The built-in message region and `rows` rows of cells in which no two
// neighbours are alike: characters and attributes run through every value
// (0x00, and attributes with bit 7, among them).
Bytes colourBlock(int rows) {
  Bytes cells;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < 80; ++column) {
      cells.push_back(static_cast<std::uint8_t>(row * 80 + column));
      cells.push_back(static_cast<std::uint8_t>(row * 7 + column * 3 + 0x35));
    }
  }
  const Bytes message(viewer::documentBlock, viewer::documentBlock + viewer::kMessageRegionSize);
  return docconv::assembleColourBlock(message, cells);
}

viewer::ProgramData colourData(const Bytes& block, std::uint8_t flags) {
  return {{block.data(), static_cast<std::uint16_t>(block.size())},
          viewer::programDataOfBuild().song,
          {viewer::kColourDocument, flags}};
}

class ColourWindow : public ::testing::Test {
 protected:
  machine::Machine machine_;
  platform::emu::Binding binding_{machine_};
  void TearDown() override { viewer::programData = viewer::programDataOfBuild(); }

  void use(const Bytes& block) { viewer::programData = colourData(block, 0); }
};

// Every cell of the window is the document's cell at windowOffset + i, or a
// blank cell (0x20, 0x07) where that lies before the document or past the
// block; the message region is no part of the document's cells.
TEST_F(ColourWindow, EveryCellIsTheDocumentsOrBlank) {
  struct Case {
    int rows;
    int offset;
  };
  const Case cases[] = {
      {40, -80},             // the top limit: a blank row above the document
      {40, 0},               //
      {40, 80 * 7},          //
      {40, 80 * 40 - 1920},  // the bottom limit
      {3, -80},              // a document shorter than the window
      {3, 0},                //
      {3, 240},              // its bottom limit: the trailer at the top, blanks past the block
  };
  for (const Case& c : cases) {
    const Bytes block = colourBlock(c.rows);
    use(block);
    const int blockCells = (static_cast<int>(block.size()) - viewer::kMessageRegionSize) / 2;
    machine_.biosSetVideoMode(2);
    machine_.memory().writeWord(machine::Vga::kTextMemory + 2 * 2160, 0x1234);  // just past the window
    viewer::renderWindow(static_cast<std::int16_t>(c.offset));
    for (int i = 0; i < viewer::kWindowCells; ++i) {
      const int cell = c.offset + i;
      const bool inside = cell >= 0 && cell < blockCells;
      const int at = viewer::kMessageRegionSize + 2 * cell;
      ASSERT_EQ(cellChar(machine_, i / 80, i % 80), inside ? block[at] : 0x20)
          << c.rows << " rows, offset " << c.offset << ", cell " << i;
      ASSERT_EQ(cellAttr(machine_, i / 80, i % 80), inside ? block[at + 1] : 0x07)
          << c.rows << " rows, offset " << c.offset << ", cell " << i;
    }
    EXPECT_EQ(machine_.memory().readWord(machine::Vga::kTextMemory + 2 * 2160), 0x1234) << "written past the window";
  }
}

TEST_F(ColourWindow, BottomLimitIsThatOfAsManyFullPlainRows) {
  struct Case {
    int rows;
    std::uint16_t limit;
  };
  const Case cases[] = {{0, 0},     {1, 80},       {24, 1920},          {25, 80},
                        {26, 160},  {40, 1280},    {407, 80 * 407 - 1920}};
  for (const Case& c : cases) {
    const Bytes block = colourBlock(c.rows);
    use(block);
    EXPECT_EQ(viewer::computeBottomLimit(), c.limit) << c.rows << " rows";
    // A plain document of as many full rows stops at the same place.
    Bytes plain(static_cast<std::size_t>(80 * c.rows), 'x');
    plain.push_back(0);
    plain.resize(plain.size() + 160, ' ');
    EXPECT_EQ(viewer::bottomLimitOf(plain.data(), static_cast<std::uint16_t>(plain.size())), c.limit);
  }
}

// The program from start-up to Esc: the standard colours stay; with iCE
// colours blinking is off while the document shows, and the mode set at exit
// brings it back.
TEST(ColourProgram, IceColoursTurnBlinkingOffUntilTheExit) {
  const Bytes block = colourBlock(30);
  struct Case {
    std::uint8_t flags;
    std::uint8_t modeWhileShown;
  };
  for (const Case c : {Case{0, 0x0C}, Case{viewer::kIceColours, 0x04}}) {
    const viewer::ProgramData data = colourData(block, c.flags);
    viewer::chooseProgramData(&data);
    const auto shown = runViewer({}, 3);
    const auto ended = runViewer({{5, {0x01}}}, 100);
    viewer::chooseProgramData(nullptr);
    SCOPED_TRACE(c.flags);

    const auto& vga = shown->machine.vga();
    EXPECT_EQ(vga.attribute(0x10), c.modeWhileShown);
    EXPECT_EQ(vga.dac(0), (std::array<std::uint8_t, 3>{0, 0, 0}));
    EXPECT_EQ(vga.dac(1), (std::array<std::uint8_t, 3>{0, 0, 42}));
    EXPECT_EQ(shown->frames[2].scroll.bottomLimit, 80 * 30 - 1920);
    for (int column = 0; column < 80; ++column) {
      EXPECT_EQ(cellChar(shown->machine, 0, column), block[94 + 2 * column]);
      EXPECT_EQ(cellAttr(shown->machine, 0, column), block[95 + 2 * column]);
    }
    const auto traffic = shown->traffic();
    EXPECT_EQ(std::count_if(traffic.begin(), traffic.end(),
                            [](const std::string& line) { return line.rfind("out 3c8", 0) == 0; }),
              0)
        << "no colour register programmed";

    ASSERT_TRUE(ended->ended);
    EXPECT_EQ(ended->machine.vga().attribute(0x10), 0x0C);
    EXPECT_EQ(ended->console, std::string(reinterpret_cast<const char*>(viewer::documentBlock), 91));
  }
}

}  // namespace
}  // namespace drift::test
