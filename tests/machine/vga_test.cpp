// VGA registers through the ports, the BIOS mode set, and the picture drawn
// from text memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "machine.h"
#include "test_util.h"
#include "vga_font.h"

namespace drift::machine {
namespace {

using test::putCell;
using test::setCrtc;
using test::setDac;
using Rgb = std::array<std::uint8_t, 3>;

constexpr std::uint32_t kBlack = 0x000000;
constexpr std::uint32_t kBlue = 0x0000AA;
constexpr std::uint32_t kBrown = 0xAA5500;
constexpr std::uint32_t kGrey = 0xAAAAAA;

std::uint32_t pixel(const std::vector<std::uint32_t>& p, int x, int y) { return p[y * Vga::kWidth + x]; }

void setAttribute(Machine& m, std::uint8_t index, std::uint8_t value) {
  m.in(0x3DA);
  m.out(0x3C0, static_cast<std::uint8_t>(index | 0x20));
  m.out(0x3C0, value);
}

class ModeSet : public ::testing::TestWithParam<std::uint8_t> {};

TEST_P(ModeSet, RestoresTheTextModeState) {
  Machine m;
  // Leave the adapter in a changed state first.
  for (std::uint32_t a = Vga::kTextMemory; a < Vga::kTextMemory + 0x8000; ++a) m.memory().writeByte(a, 0x5A);
  setCrtc(m, 0x08, 9);
  setCrtc(m, 0x0A, 0x2D);
  setCrtc(m, 0x0C, 0x12);
  setDac(m, 1, 1, 2, 3);
  setDac(m, 0x14, 4, 5, 6);
  m.in(0x3DA);
  m.out(0x3C0, 0x30);  // mode control: blinking off (iCE colours)
  m.out(0x3C0, 0x04);
  m.out(0x3C0, 0x03);  // palette register 3 elsewhere (the display off meanwhile)
  m.out(0x3C0, 0x3F);
  m.out(0x3C0, 0x20);

  m.biosSetVideoMode(GetParam());

  for (std::uint32_t a = Vga::kTextMemory; a < Vga::kTextMemory + 0x8000; a += 2) {
    ASSERT_EQ(m.memory().readWord(a), 0x0720) << std::hex << a;
  }
  EXPECT_EQ(m.vga().crtc(0x08), 0);     // preset row scan
  EXPECT_EQ(m.vga().crtc(0x09), 0x4F);  // 16 scan lines per row
  EXPECT_EQ(m.vga().crtc(0x0A), 0x0D);  // cursor start, shown
  EXPECT_EQ(m.vga().crtc(0x0B), 0x0E);
  EXPECT_EQ(m.vga().crtc(0x0C), 0);  // start address
  EXPECT_EQ(m.vga().crtc(0x0D), 0);
  // The 64 EGA colours in the DAC; the attribute palette maps colour 6 to
  // brown (DAC 0x14) and colours 8-15 to the bright ones.
  EXPECT_EQ(m.vga().dac(0), (Rgb{0, 0, 0}));
  EXPECT_EQ(m.vga().dac(1), (Rgb{0, 0, 42}));
  EXPECT_EQ(m.vga().dac(7), (Rgb{42, 42, 42}));
  EXPECT_EQ(m.vga().dac(0x14), (Rgb{42, 21, 0}));
  EXPECT_EQ(m.vga().dac(0x38), (Rgb{21, 21, 21}));
  EXPECT_EQ(m.vga().dac(0x3F), (Rgb{63, 63, 63}));
  EXPECT_EQ(m.vga().dac(0x40), (Rgb{0, 0, 0}));
  // The attribute palette: 0-5, brown at 0x14, 7, and the bright 0x38-0x3F;
  // blinking on, 9-dot line graphics, the display on.
  const std::uint8_t palette[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                    0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
  for (std::uint8_t i = 0; i < 16; ++i) EXPECT_EQ(m.vga().attribute(i), palette[i]) << int{i};
  EXPECT_EQ(m.vga().attribute(0x10), 0x0C);
  EXPECT_EQ(m.memory().readByte(Memory::linear(bda::kSegment, bda::kVideoMode)), GetParam());
  // What the screen shows of the 16 colours, each as a full block.
  const std::uint32_t colours[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                                     0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  for (int c = 0; c < 16; ++c) putCell(m, 2, c, 0xDB, static_cast<std::uint8_t>(c));
  const auto p = m.picture();
  for (int c = 0; c < 16; ++c) EXPECT_EQ(p[(2 * 16 + 5) * Vga::kWidth + 9 * c + 3], colours[c]) << "colour " << c;
}

INSTANTIATE_TEST_SUITE_P(Modes2And3, ModeSet, ::testing::Values(2, 3));

TEST(VgaRegisters, ModeSetWithBit7KeepsTextMemory) {
  Machine m;
  putCell(m, 3, 4, 'x', 0x1E);
  setCrtc(m, 0x08, 5);
  m.biosSetVideoMode(0x82);
  EXPECT_EQ(m.memory().readWord(test::cellAddress(3, 4)), 0x1E00 | 'x');
  EXPECT_EQ(m.vga().crtc(0x08), 0);
  EXPECT_EQ(m.memory().readByte(Memory::linear(bda::kSegment, bda::kVideoMode)), 2);
}

TEST(VgaRegisters, DacTakesSixBitComponentsAndAdvances) {
  Machine m;
  m.out(0x3C8, 5);
  m.out(0x3C9, 0xFF);  // only the low six bits count
  m.out(0x3C9, 0x41);
  EXPECT_EQ(m.vga().dac(5), (Rgb{42, 0, 42})) << "changes only with the third component";
  m.out(0x3C9, 2);
  EXPECT_EQ(m.vga().dac(5), (Rgb{63, 1, 2}));
  // The index moved on to the next register.
  m.out(0x3C9, 7);
  m.out(0x3C9, 8);
  m.out(0x3C9, 9);
  EXPECT_EQ(m.vga().dac(6), (Rgb{7, 8, 9}));
  EXPECT_EQ(m.in(0x3C8), 7);
  // A new write index starts a new register from its red component.
  m.out(0x3C8, 10);
  m.out(0x3C9, 11);
  m.out(0x3C8, 20);
  setDac(m, 20, 1, 1, 1);
  EXPECT_EQ(m.vga().dac(20), (Rgb{1, 1, 1}));
  EXPECT_EQ(m.vga().dac(10), (Rgb{0, 42, 21}));

  // Reading back through the read index.
  m.out(0x3C7, 5);
  std::vector<int> read;
  for (int i = 0; i < 6; ++i) read.push_back(m.in(0x3C9));
  EXPECT_EQ(read, (std::vector<int>{63, 1, 2, 7, 8, 9}));
}

TEST(VgaRegisters, CrtcIndexAndData) {
  Machine m;
  setCrtc(m, 0x0C, 0x12);
  setCrtc(m, 0x08, 7);
  EXPECT_EQ(m.vga().crtc(0x0C), 0x12);
  EXPECT_EQ(m.vga().crtc(0x08), 7);
  EXPECT_EQ(m.in(0x3D4), 0x08);
  EXPECT_EQ(m.in(0x3D5), 7);
  // The horizontal timing registers 0-7 are write-protected in text mode
  // (bit 7 of register 0x11), apart from the line compare bit of 7.
  setCrtc(m, 0x00, 0x12);
  EXPECT_EQ(m.vga().crtc(0x00), 0x5F);
  setCrtc(m, 0x11, 0x0E);
  setCrtc(m, 0x00, 0x12);
  EXPECT_EQ(m.vga().crtc(0x00), 0x12);
}

// ---- picture ----------------------------------------------------------------------

// Rows 0-25 filled with distinct characters and colours.
void fillRows(Machine& m, int firstSourceRow, int rows) {
  for (int r = 0; r < rows; ++r) {
    const int source = firstSourceRow + r;
    for (int c = 0; c < 80; ++c) {
      putCell(m, r, c, static_cast<std::uint8_t>(0x21 + (source * 7 + c) % 0xDE),
              static_cast<std::uint8_t>(0x10 * (source % 7) + 1 + (source + c) % 15));
    }
  }
}

TEST(VgaPicture, PresetRowScanMovesThePictureUp) {
  Machine m;
  setCrtc(m, 0x0A, 0x2D);  // no cursor
  fillRows(m, 0, 26);
  const auto unscrolled = m.picture();
  // Row 25 as the top row of another screen: its lines 0..15 as they look.
  Machine other;
  setCrtc(other, 0x0A, 0x2D);
  fillRows(other, 25, 1);
  const auto row25 = other.picture();

  for (int p : {1, 7, 15}) {
    setCrtc(m, 0x08, static_cast<std::uint8_t>(p));
    const auto scrolled = m.picture();
    for (int y = 0; y < Vga::kHeight; ++y) {
      // Top screen line = scan line p of row 0; the bottom p lines show row 25.
      const auto& source = y + p < Vga::kHeight ? unscrolled : row25;
      const int sourceY = y + p < Vga::kHeight ? y + p : y + p - Vga::kHeight;
      for (int x = 0; x < Vga::kWidth; ++x) {
        ASSERT_EQ(pixel(scrolled, x, y), pixel(source, x, sourceY)) << "p=" << p << " x=" << x << " y=" << y;
      }
    }
  }
}

// The picture at any preset row scan is a window onto the unshifted picture,
// whatever the cell height, the start address, the cursor and blinking text
// (both at every phase); and the unshifted picture changes with the frame only
// where its phase does.
TEST(VgaPicture, UnshiftedPictureHoldsThePictureAtEveryPresetRowScan) {
  Machine m;
  fillRows(m, 0, 28);
  putCell(m, 26, 5, 'B', 0x9E);  // blinking, below the first screen
  constexpr unsigned kCursor = 25 * 80 + 7;  // on the row that slides in
  setCrtc(m, 0x0E, kCursor >> 8);
  setCrtc(m, 0x0F, kCursor & 0xFF);
  setCrtc(m, 0x0C, 0);
  setCrtc(m, 0x0D, 80);  // start a row further on; the next rows wrap nowhere
  std::vector<std::uint32_t> tall(static_cast<std::size_t>(Vga::kWidth) * Vga::kTallHeight);
  std::vector<std::uint32_t> previous;
  unsigned previousPhase = ~0u;
  for (const std::uint8_t maxScan : {0x4F, 0x47, 0x52}) {  // cells 16, 8 and 19 lines high
    setCrtc(m, 0x09, maxScan);
    const std::uint64_t base = (m.frame() / 64 + 1) * 64;
    for (std::uint64_t frame : {0, 16, 33, 48, 63}) {
      m.advanceTo(Machine::frameStartTime(base + frame));
      m.vga().renderUnshifted(tall.data(), m.frame());
      const unsigned phase = m.vga().unshiftedPhase(m.frame());
      if (phase == previousPhase) {
        EXPECT_EQ(tall, previous) << "frame " << m.frame();
      }
      previous = tall;
      previousPhase = phase;
      for (unsigned preset = 0; preset <= Vga::kMaxPresetRowScan; ++preset) {
        setCrtc(m, 0x08, static_cast<std::uint8_t>(preset));
        const auto picture = m.picture();
        ASSERT_TRUE(std::equal(picture.begin(), picture.end(), tall.begin() + preset * Vga::kWidth))
            << "max scan " << int{maxScan} << ", frame " << m.frame() << ", preset " << preset;
      }
    }
    previousPhase = ~0u;
  }
  // The cursor hidden and blinking off: no phase at all.
  setCrtc(m, 0x0A, 0x2D);
  m.in(0x3DA);
  m.out(0x3C0, 0x30);
  m.out(0x3C0, 0x04);
  EXPECT_EQ(m.vga().unshiftedPhase(m.frame()), 0u);
}

TEST(VgaPicture, UnshiftedChangesLeaveOutThePresetRowScan) {
  Machine m;
  const auto all = m.vga().registerChanges();
  const auto unshifted = m.vga().unshiftedRegisterChanges();
  setCrtc(m, 0x08, 5);
  EXPECT_NE(m.vga().registerChanges(), all);
  EXPECT_EQ(m.vga().unshiftedRegisterChanges(), unshifted);
  setCrtc(m, 0x0D, 80);
  EXPECT_NE(m.vga().unshiftedRegisterChanges(), unshifted);
}

// The ninth dot column repeats the eighth only for the line-drawing
// characters 0xC0-0xDF, so that horizontal lines join across cells.
TEST(VgaPicture, NinthDotRepeatsTheEighthForLineDrawing) {
  struct Case {
    std::uint8_t ch;
    bool extends;
    bool eighthLit;  // the glyph lights its eighth column somewhere
  };
  const Case cases[] = {{0xC4, true, true},   {0xC0, true, true},   {0xCD, true, true},
                        {0xDB, true, true},   {0xDF, true, true},   {0xB1, false, true},
                        {0xB2, false, true},  {0xB3, false, false}, {'A', false, false}};
  Machine m;
  setCrtc(m, 0x0A, 0x2D);
  for (const Case& c : cases) {
    putCell(m, 0, 0, c.ch, 0x07);
    putCell(m, 0, 1, c.ch, 0x07);
    const auto p = m.picture();
    bool eighthLit = false;
    for (int line = 0; line < 16; ++line) {
      const bool eighth = kVgaFont8x16[c.ch][line] & 1;
      eighthLit |= eighth;
      ASSERT_EQ(pixel(p, 7, line), eighth ? kGrey : kBlack);
      EXPECT_EQ(pixel(p, 8, line), c.extends && eighth ? kGrey : kBlack)
          << std::hex << "char 0x" << int{c.ch} << " line " << std::dec << line;
    }
    EXPECT_EQ(eighthLit, c.eighthLit) << std::hex << int{c.ch};
  }

  // '─' twice: one unbroken line 18 dots long.
  putCell(m, 0, 0, 0xC4, 0x07);
  putCell(m, 0, 1, 0xC4, 0x07);
  const auto p = m.picture();
  int line = 0;
  while (kVgaFont8x16[0xC4][line] != 0xFF) ++line;
  for (int x = 0; x < 18; ++x) EXPECT_EQ(pixel(p, x, line), kGrey) << x;

  // With the line graphics bit of the attribute mode control cleared, no
  // character gets the ninth dot.
  m.in(0x3DA);  // attribute controller flip-flop to index
  m.out(0x3C0, 0x30);
  m.out(0x3C0, 0x08);
  EXPECT_EQ(pixel(m.picture(), 8, line), kBlack);
}

TEST(VgaPicture, CursorBlinksAndHides) {
  Machine m;
  putCell(m, 2, 3, ' ', 0x07);
  setCrtc(m, 0x0E, 0);
  setCrtc(m, 0x0F, 2 * 80 + 3);
  const int x = 3 * 9;
  const int y = 2 * 16;
  const auto cursorLines = [&] {
    const auto p = m.picture();
    std::vector<int> lines;
    for (int line = 0; line < 16; ++line) {
      if (pixel(p, x, y + line) == kGrey) lines.push_back(line);
      EXPECT_EQ(pixel(p, x + 8, y + line), kBlack) << "the cursor covers eight dots";
    }
    return lines;
  };
  ASSERT_EQ(m.frame(), 0u);
  EXPECT_EQ(cursorLines(), (std::vector<int>{13, 14}));
  // Off for 16 frames, then on again.
  m.advanceTo(Machine::frameStartTime(16));
  EXPECT_TRUE(cursorLines().empty());
  m.advanceTo(Machine::frameStartTime(32));
  EXPECT_EQ(cursorLines(), (std::vector<int>{13, 14}));
  // Bit 5 of the cursor start register hides it.
  setCrtc(m, 0x0A, 0x2D);
  EXPECT_TRUE(cursorLines().empty());
}

TEST(VgaPicture, ColoursComeFromTheDacThroughTheAttributePalette) {
  Machine m;
  setCrtc(m, 0x0A, 0x2D);
  putCell(m, 0, 0, 0xDB, 0x16);  // full block: colour 6 on colour 1
  putCell(m, 0, 1, ' ', 0x16);
  EXPECT_EQ(pixel(m.picture(), 0, 0), kBrown);
  EXPECT_EQ(pixel(m.picture(), 9, 0), kBlue);

  // Six-bit DAC levels to eight-bit pixels: 0 -> 0, 63 -> 255.
  setDac(m, 0x14, 63, 32, 0);
  setDac(m, 1, 6, 0, 24);
  EXPECT_EQ(pixel(m.picture(), 0, 0), 0xFF8200u);
  EXPECT_EQ(pixel(m.picture(), 9, 0), 0x180061u);

  // Palette register 6 now points at DAC 0x3F.
  m.in(0x3DA);
  m.out(0x3C0, 0x06);
  m.out(0x3C0, 0x3F);
  m.out(0x3C0, 0x20);  // palette address source back on: the picture returns
  EXPECT_EQ(m.vga().attribute(6), 0x3F);
  EXPECT_EQ(pixel(m.picture(), 0, 0), 0xFFFFFFu);
}

// Attribute bit 7: with blinking on (the mode set's), a background of 8
// colours and the character blinking, shown in the background's colour in
// the off half of the 32-frame period; with it off (iCE colours), a bright
// background and no blinking.
TEST(VgaPicture, AttributeBit7BlinksOrBrightensTheBackground) {
  struct Case {
    std::uint8_t attribute;
    std::uint32_t blinkOnFg, blinkOnBg, blinkHiddenFg;  // blinking on: first half, and second
    std::uint32_t iceFg, iceBg;                          // blinking off
  };
  const Case cases[] = {
      {0x1E, 0xFFFF55, 0x0000AA, 0xFFFF55, 0xFFFF55, 0x0000AA},  // no bit 7: the same throughout
      {0x9E, 0xFFFF55, 0x0000AA, 0x0000AA, 0xFFFF55, 0x5555FF},
      {0xF0, 0x000000, 0xAAAAAA, 0xAAAAAA, 0x000000, 0xFFFFFF},
      {0x8F, 0xFFFFFF, 0x000000, 0x000000, 0xFFFFFF, 0x555555},
      {0xC4, 0xAA0000, 0xAA0000, 0xAA0000, 0xAA0000, 0xFF5555},
  };
  // 0xDD, the left half block: ink in dots 0-3, paper in 4-7 on every line.
  ASSERT_EQ(kVgaFont8x16[0xDD][8], 0xF0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int{c.attribute});
    Machine m;
    setCrtc(m, 0x0A, 0x2D);
    putCell(m, 3, 10, 0xDD, c.attribute);
    const auto colours = [&m](std::uint64_t frame) {
      m.advanceTo(Machine::frameStartTime(frame));
      const auto p = m.picture();
      return std::array<std::uint32_t, 2>{pixel(p, 90 + 1, 3 * 16 + 8), pixel(p, 90 + 6, 3 * 16 + 8)};
    };
    EXPECT_EQ(colours(64), (std::array<std::uint32_t, 2>{c.blinkOnFg, c.blinkOnBg}));
    EXPECT_EQ(colours(96), (std::array<std::uint32_t, 2>{c.blinkHiddenFg, c.blinkOnBg}));
    setAttribute(m, 0x10, 0x04);
    EXPECT_EQ(colours(128), (std::array<std::uint32_t, 2>{c.iceFg, c.iceBg}));
    EXPECT_EQ(colours(160), (std::array<std::uint32_t, 2>{c.iceFg, c.iceBg}));
  }
}

TEST(VgaPicture, BlankWhileThePaletteIsBeingLoaded) {
  Machine m;
  putCell(m, 0, 0, 0xDB, 0x0F);
  m.in(0x3DA);
  m.out(0x3C0, 0x01);  // index with bit 5 clear: the palette is the CPU's
  const auto p = m.picture();
  for (std::uint32_t v : p) ASSERT_EQ(v, kBlack);
  m.out(0x3C0, 0x01);  // data for palette register 1
  m.out(0x3C0, 0x20);
  EXPECT_EQ(pixel(m.picture(), 0, 0), 0xFFFFFFu);
}

TEST(VgaPicture, VersionMovesWithEverythingThePictureIsDrawnFrom) {
  Machine m;
  const auto version = m.pictureVersion();
  putCell(m, 0, 0, 0x20, 0x07);  // the value it already holds: the picture stays
  EXPECT_EQ(m.pictureVersion(), version);
  putCell(m, 24, 79, 'x', 0x07);
  const auto afterText = m.pictureVersion();
  EXPECT_NE(afterText, version);
  setCrtc(m, 0x08, 3);
  const auto afterRegister = m.pictureVersion();
  EXPECT_NE(afterRegister, afterText);
  m.advanceTo(Machine::frameStartTime(m.frame() + 16));  // the blink phase moves on
  EXPECT_NE(m.pictureVersion(), afterRegister);
}


// The version follows the blink phase exactly when something on the screen
// blinks: at each 16-frame step it moves if and only if the picture changes.
TEST(VgaPicture, BlinkPhaseCountsOnlyWhileSomethingVisibleBlinks) {
  constexpr std::uint8_t kHidden = 0x2D;  // cursor off
  struct Case {
    const char* what;
    void (*setUp)(Machine&);
    int changes;  // of the three 16-frame steps from a frame that is a multiple of 32
  };
  const Case cases[] = {
      {"cursor after the mode set", [](Machine&) {}, 3},
      {"cursor hidden, nothing blinks", [](Machine& m) { setCrtc(m, 0x0A, kHidden); }, 0},
      {"blinking cell", [](Machine& m) {
         setCrtc(m, 0x0A, kHidden);
         putCell(m, 24, 79, 'A', 0x87);
       }, 1},
      {"blinking cell, blink off in the mode control", [](Machine& m) {
         setCrtc(m, 0x0A, kHidden);
         putCell(m, 24, 79, 'A', 0x87);
         setAttribute(m, 0x10, 0x04);
       }, 0},
      {"blinking cell below the screen", [](Machine& m) {
         setCrtc(m, 0x0A, kHidden);
         putCell(m, 25, 0, 'A', 0x87);
       }, 0},
      {"blinking cell in the row the preset row scan brings in", [](Machine& m) {
         setCrtc(m, 0x0A, kHidden);
         putCell(m, 25, 0, 0xDB, 0x87);  // a full block: its top line shows
         setCrtc(m, 0x08, 1);
       }, 1},
      {"cursor start after its end", [](Machine& m) { setCrtc(m, 0x0A, 0x0F); }, 0},
      {"cursor below the screen", [](Machine& m) {
         setCrtc(m, 0x0E, (80 * 25) >> 8);
         setCrtc(m, 0x0F, (80 * 25) & 0xFF);
       }, 0},
      {"cursor lines scrolled off the top", [](Machine& m) { setCrtc(m, 0x08, 15); }, 0},
      {"cursor lines in the bottom row the preset brings in", [](Machine& m) {
         setCrtc(m, 0x08, 15);
         setCrtc(m, 0x0E, (80 * 25) >> 8);
         setCrtc(m, 0x0F, (80 * 25) & 0xFF);
       }, 3},
      {"display off", [](Machine& m) {
         m.in(0x3DA);
         m.out(0x3C0, 0x00);
       }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m;
    c.setUp(m);
    std::uint64_t frame = 64;
    m.advanceTo(Machine::frameStartTime(frame));
    auto version = m.pictureVersion();
    auto picture = m.picture();
    int changes = 0;
    for (int step = 0; step < 3; ++step) {
      frame += 16;
      m.advanceTo(Machine::frameStartTime(frame));
      const bool moved = m.pictureVersion() != version;
      const bool changed = m.picture() != picture;
      EXPECT_EQ(moved, changed) << "frame " << frame;
      changes += moved;
      version = m.pictureVersion();
      picture = m.picture();
    }
    EXPECT_EQ(changes, c.changes);
  }
}

TEST(VgaPicture, VersionMovesWhenTheLastBlinkingThingGoes) {
  Machine m;  // the cursor blinks
  m.advanceTo(Machine::frameStartTime(1000));
  const auto version = m.pictureVersion();
  setCrtc(m, 0x0A, 0x2D);
  EXPECT_NE(m.pictureVersion(), version);
}

}  // namespace
}  // namespace drift::machine
