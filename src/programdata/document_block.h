// The DocumentBlock: exit message region, document, terminator and two blank
// rows. The built-in one is made at build time from the sources in data/;
// the host's converter (src/docconv) makes and checks others by this layout.
//
//   offset      size  content
//   0           94    exit message: three CR LF-ended lines (91 bytes), '$' at 91, CR LF
//   94          N     document: rows of 80 code page 437 bytes, no 0x00, last row may be partial
//   94 + N      1     0x00 terminator
//   95 + N      160   spaces: two blank rows
//
// A coloured document (DocumentFormat kind kColour) keeps the message region
// and puts cells in place of bytes: each cell a character byte and an
// attribute byte, as text video memory holds them:
//   offset      size     content
//   0           94       exit message, as above
//   94          160 * R  document: R rows of 80 cells (character, attribute)
//   94 + 160 R  320      two blank rows of cells (0x20, kColourBlankAttribute)
// Any byte may stand in a cell, so there is no terminator: the rows are
// counted from the block's size.
#pragma once

#include <stdint.h>

namespace viewer {

constexpr uint16_t kMessageRegionSize = 94;  // the document begins here
constexpr uint16_t kRowBytes = 80;

// The exit message region: the text of three lines, each ended by CR LF,
// then '$' (DOS ends the printed string there) and CR LF.
constexpr uint16_t kMessageLines = 3;
constexpr uint16_t kMessageDollar = 91;  // where the '$' stands
constexpr uint16_t kMessageTextBytes = kMessageDollar - 2 * kMessageLines;  // 85: the three lines' text
static_assert(kMessageDollar + 3 == kMessageRegionSize, "'$', CR, LF end the region");

// Behind the document: the 0x00 terminator and two blank rows of spaces.
constexpr uint16_t kTrailerBytes = 1 + 2 * kRowBytes;  // 161

// What a block's document holds, and how it is shown.
enum DocumentKind : uint8_t {
  kPlainDocument = 0,   // code page 437 bytes, shown in the program's two colours, attribute 0x01
  kColourDocument = 1,  // cells of character and attribute, shown in the VGA's standard colours
};
// DocumentFormat::flags
constexpr uint8_t kIceColours = 0x01;  // attribute bit 7 selects a bright background instead of blink

struct DocumentFormat {
  uint8_t kind;   // a DocumentKind
  uint8_t flags;  // kIceColours, for a coloured document only
};
constexpr DocumentFormat kPlainFormat = {kPlainDocument, 0};

// The coloured layout.
constexpr uint16_t kCellBytes = 2;
constexpr uint16_t kColourRowBytes = kRowBytes * kCellBytes;          // 160
constexpr uint8_t kColourBlankAttribute = 0x07;                        // light grey on black, as the mode set clears
constexpr uint16_t kColourTrailerBytes = 2 * kColourRowBytes;          // 320
// The rows of a coloured block of `size` bytes (at least the message region
// and the trailer).
constexpr uint16_t colourRowsOf(uint16_t size) {
  return static_cast<uint16_t>((size - kMessageRegionSize - kColourTrailerBytes) / kColourRowBytes);
}

extern const uint8_t documentBlock[];
extern const uint16_t documentBlockSize;  // N + 255

}  // namespace viewer
