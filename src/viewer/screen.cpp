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

void setColour(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
  platform::outByte(kDacWriteIndex, index);
  platform::outByte(kDacData, red);
  platform::outByte(kDacData, green);
  platform::outByte(kDacData, blue);
}

}  // namespace

void setupScreen() {
  platform::biosSetVideoMode(2);
  platform::outByte(kCrtcIndex, kCursorStart);
  platform::outByte(kCrtcData, kCursorHidden);
  setColour(0, 6, 0, 24);    // background: dark blue
  setColour(1, 16, 10, 61);  // text: bright blue
}

uint16_t computeBottomLimit() {
  // The search looks at no more than 65,535 bytes and never past the block.
  const DataBlock& block = programData.document;
  return bottomLimitOf(block.bytes + kMessageRegionSize, static_cast<uint16_t>(block.size - kMessageRegionSize));
}

uint16_t bottomLimitOf(const uint8_t* document, uint16_t available) {
  uint16_t count = 0;
  while (count < available) {
    const uint8_t byte = document[count];
    ++count;
    if (byte == 0) break;
  }
  const uint16_t rows = count / kRowBytes;
  uint16_t limit = static_cast<uint16_t>(rows * kRowBytes);
  // Reduce by 24 rows, not 25: the 25th screen row then holds the
  // terminator's row (or the blank row after it).
  if (limit >= 2000) limit = static_cast<uint16_t>(limit - 1920);
  return limit;
}

void renderWindow(int16_t windowOffset) {
  // Cells whose source lies outside the block show blanks: a run of blanks
  // before the block, the block's bytes, a run after it.
  const uint8_t* const documentBlock = programData.document.bytes;
  const int32_t documentBlockSize = programData.document.size;
  const int32_t source = static_cast<int32_t>(kMessageRegionSize) + windowOffset;
  const int32_t end = source + kWindowCells;
  const int32_t first = source < 0 ? 0 : source;
  const int32_t last = end > documentBlockSize ? documentBlockSize : end;
  const uint16_t blank = static_cast<uint16_t>(0x20 | (kTextAttribute << 8));
  const uint16_t before = static_cast<uint16_t>(first - source < kWindowCells ? first - source : kWindowCells);
  const uint16_t shown = static_cast<uint16_t>(last > first ? last - first : 0);
  platform::fillWords(kTextSegment, 0, blank, before);
  platform::pokeTextCells(kTextSegment, static_cast<uint16_t>(2 * before), shown ? documentBlock + first : documentBlock, shown,
                          kTextAttribute);
  platform::fillWords(kTextSegment, static_cast<uint16_t>(2 * (before + shown)), blank,
                      static_cast<uint16_t>(kWindowCells - before - shown));
}

}  // namespace viewer
