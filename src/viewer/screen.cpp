// Text screen set-up, the bottom limit and the document window.
#include "document_block.h"
#include "platform.h"
#include "program_data.h"
#include "viewer.h"

namespace viewer {

ProgramData programData;

namespace {

constexpr uint16_t kCrtcIndex = 0x3D4;
constexpr uint16_t kCrtcData = 0x3D5;
constexpr uint16_t kDacWriteIndex = 0x3C8;
constexpr uint16_t kDacData = 0x3C9;
constexpr uint8_t kCursorStart = 0x0A;
constexpr uint8_t kCursorHidden = 0x2D;  // bit 5: cursor off; bits 4-0: start line 13

// The attribute controller: one port for index and data by turns (a
// flip-flop that reading the input status resets to index), the data read
// at another.
//   index byte: bits 4-0 register, bit 5 palette address source (set: the
//               display stays on)
//   mode control (0x10): bit 3 set: attribute bit 7 blinks the character;
//               clear: it selects one of 16 background colours
constexpr uint16_t kInputStatus = 0x3DA;
constexpr uint16_t kAttributeWrite = 0x3C0;
constexpr uint16_t kAttributeRead = 0x3C1;
constexpr uint8_t kModeControlIndex = 0x10 | 0x20;
constexpr uint8_t kBlinkEnable = 0x08;

constexpr uint16_t kPlainBlank = static_cast<uint16_t>(0x20 | (kTextAttribute << 8));
constexpr uint16_t kColourBlank = static_cast<uint16_t>(0x20 | (kColourBlankAttribute << 8));

void setColour(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
  platform::outByte(kDacWriteIndex, index);
  platform::outByte(kDacData, red);
  platform::outByte(kDacData, green);
  platform::outByte(kDacData, blue);
}

bool colourDocument() { return programData.format.kind == kColourDocument; }

// The limit of a document of `rows` rows, the last of them the row the
// window stops at: reduced by 24 rows, not 25, so that the 25th screen row
// holds that last row.
uint16_t limitOfRows(uint16_t rows) {
  uint16_t limit = static_cast<uint16_t>(rows * kRowBytes);
  if (limit >= 2000) limit = static_cast<uint16_t>(limit - 1920);
  return limit;
}

}  // namespace

void setupScreen() {
  platform::biosSetVideoMode(2);
  platform::outByte(kCrtcIndex, kCursorStart);
  platform::outByte(kCrtcData, kCursorHidden);
  if (!colourDocument()) {
    setColour(0, 6, 0, 24);    // background: dark blue
    setColour(1, 16, 10, 61);  // text: bright blue
    return;
  }
  // A coloured document keeps the standard colours of the mode set. With
  // iCE colours, attribute bit 7 gives a bright background instead of
  // blinking, until the mode set at exit brings blinking back.
  if (programData.format.flags & kIceColours) {
    platform::inByte(kInputStatus);
    platform::outByte(kAttributeWrite, kModeControlIndex);
    const uint8_t mode = platform::inByte(kAttributeRead);
    platform::outByte(kAttributeWrite, static_cast<uint8_t>(mode & ~kBlinkEnable));
  }
}

uint16_t computeBottomLimit() {
  const DataBlock& block = programData.document;
  // A coloured document of R rows stops where a plain one of R full rows
  // does: the first row of its trailer, like the plain one's terminator row,
  // is the last on the screen.
  if (colourDocument()) {
    // colourRowsOf, in unsigned arithmetic: a shorter division on DOS.
    return limitOfRows(static_cast<uint16_t>(block.size - kMessageRegionSize - kColourTrailerBytes) / kColourRowBytes);
  }
  // The search looks at no more than 65,535 bytes and never past the block.
  return bottomLimitOf(block.bytes + kMessageRegionSize, static_cast<uint16_t>(block.size - kMessageRegionSize));
}

uint16_t bottomLimitOf(const uint8_t* document, uint16_t available) {
  uint16_t count = 0;
  while (count < available) {
    const uint8_t byte = document[count];
    ++count;
    if (byte == 0) break;
  }
  return limitOfRows(count / kRowBytes);
}

void renderWindow(int16_t windowOffset) {
  // Cells whose source lies outside the document show blanks: a run of
  // blanks before it, its cells, a run after it. A plain document's cells
  // are the block's bytes from the message region on (the top row shows the
  // region's end), each in the one attribute; a coloured document's are the
  // cells behind the message region, copied as they are.
  const uint8_t* source = programData.document.bytes;
  int32_t units = programData.document.size;
  int32_t start = static_cast<int32_t>(kMessageRegionSize) + windowOffset;
  uint16_t blank = kPlainBlank;
  const bool colour = colourDocument();
  if (colour) {
    source += kMessageRegionSize;
    units = static_cast<uint16_t>(programData.document.size - kMessageRegionSize) / kCellBytes;
    start = windowOffset;
    blank = kColourBlank;
  }
  const int32_t end = start + kWindowCells;
  const int32_t first = start < 0 ? 0 : start;
  const int32_t last = end > units ? units : end;
  const uint16_t before = static_cast<uint16_t>(first - start < kWindowCells ? first - start : kWindowCells);
  const uint16_t shown = static_cast<uint16_t>(last > first ? last - first : 0);
  const uint16_t shownAt = static_cast<uint16_t>(2 * before);
  const uint8_t* const from = shown ? source + (first << colour) : source;
  platform::fillWords(kTextSegment, 0, blank, before);
  if (colour) {
    platform::copyWords(kTextSegment, shownAt, from, shown);
  } else {
    platform::pokeTextCells(kTextSegment, shownAt, from, shown, kTextAttribute);
  }
  platform::fillWords(kTextSegment, static_cast<uint16_t>(2 * (before + shown)), blank,
                      static_cast<uint16_t>(kWindowCells - before - shown));
}

}  // namespace viewer
