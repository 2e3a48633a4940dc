#include "vga.h"

#include <algorithm>
#include <cstring>

#include "vga_font.h"

namespace drift::machine {

namespace {

// Register values of the standard 80 x 25 colour text mode.
constexpr std::uint8_t kTextCrtc[25] = {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00,
                                        0x4F, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x9C, 0x8E,
                                        0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};
constexpr std::uint8_t kTextAttributes[21] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14,
                                              0x07, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D,
                                              0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00};

// Dots: dot D since power-on begins at floor(D * 500,000 / 14,161) ns.
constexpr std::uint64_t kDotNum = 500'000;
constexpr std::uint64_t kDotDen = 14'161;
constexpr Nanos dotTime(std::uint64_t dot) { return scaleFloor(dot, kDotNum, kDotDen); }
constexpr std::uint64_t dotAt(Nanos t) { return countAtOrAfter(t + 1, kDotNum, kDotDen) - 1; }

constexpr std::uint8_t kCursorOff = 0x20;

}  // namespace

void Vga::setTextMode(bool keepMemory) {
  ++registerChanges_;
  crtc_.fill(0);
  std::copy(std::begin(kTextCrtc), std::end(kTextCrtc), crtc_.begin());
  attr_.fill(0);
  std::copy(std::begin(kTextAttributes), std::end(kTextAttributes), attr_.begin());
  attrIndex_ = 0x20;
  attrFlipFlop_ = false;
  misc_ = 0x67;
  pelMask_ = 0xFF;
  // The 64 colours of the EGA in the first DAC registers: bits 0-2 give two
  // thirds of blue, green, red; bits 3-5 add one third.
  dac_.fill(0);
  for (int i = 0; i < 64; ++i) {
    const auto level = [i](int high, int low) {
      return static_cast<std::uint8_t>(((i >> high) & 1) * 42 + ((i >> low) & 1) * 21);
    };
    dac_[i * 3 + 0] = level(2, 5);
    dac_[i * 3 + 1] = level(1, 4);
    dac_[i * 3 + 2] = level(0, 3);
  }
  dacWriteIndex_ = dacReadIndex_ = 0;
  dacWritePhase_ = dacReadPhase_ = 0;
  if (!keepMemory) {
    for (std::uint32_t a = kTextMemory; a < kTextMemory + 0x8000; a += 2) memory_.writeWord(a, 0x0720);
  }
}

void Vga::write(std::uint16_t port, std::uint8_t value) {
  // Count only changes of what the picture is drawn from: rewriting a register
  // with its value (the preset row scan every frame) leaves the picture as it is.
  const auto set = [this](std::uint8_t& reg, std::uint8_t v) {
    if (reg != v) ++registerChanges_;
    reg = v;
  };
  switch (port) {
    case 0x3D4:
      crtcIndex_ = value & 0x1F;
      break;
    case 0x3D5:
      // Registers 0-7 are locked while bit 7 of register 0x11 is set (except
      // the overflow register's line compare bit).
      if (crtcIndex_ < 8 && (crtc_[0x11] & 0x80)) {
        if (crtcIndex_ == 7) set(crtc_[7], static_cast<std::uint8_t>((crtc_[7] & ~0x10) | (value & 0x10)));
        break;
      }
      if (crtcIndex_ == 0x08 && crtc_[0x08] != value) ++presetChanges_;
      set(crtc_[crtcIndex_], value);
      break;
    case 0x3C0:
      if (!attrFlipFlop_) {
        set(attrIndex_, value & 0x3F);
      } else if ((attrIndex_ & 0x1F) < 21) {
        set(attr_[attrIndex_ & 0x1F], value);
      }
      attrFlipFlop_ = !attrFlipFlop_;
      break;
    case 0x3C2:
      set(misc_, value);
      break;
    case 0x3C6:
      set(pelMask_, value);
      break;
    case 0x3C7:
      dacReadIndex_ = value;
      dacReadPhase_ = 0;
      break;
    case 0x3C8:
      dacWriteIndex_ = value;
      dacWritePhase_ = 0;
      break;
    case 0x3C9:
      dacLatch_[dacWritePhase_] = value & 0x3F;
      if (++dacWritePhase_ == 3) {
        for (int i = 0; i < 3; ++i) set(dac_[dacWriteIndex_ * 3 + i], dacLatch_[i]);
        dacWritePhase_ = 0;
        ++dacWriteIndex_;
      }
      break;
    default:
      break;
  }
}

std::uint8_t Vga::read(std::uint16_t port, Nanos now) {
  switch (port) {
    case 0x3D4:
      return crtcIndex_;
    case 0x3D5:
      return crtc_[crtcIndex_];
    case 0x3C0:
      return attrIndex_;
    case 0x3C1:
      return attr_[attrIndex_ & 0x1F];
    case 0x3C6:
      return pelMask_;
    case 0x3C8:
      return dacWriteIndex_;
    case 0x3C9: {
      const std::uint8_t v = dac_[dacReadIndex_ * 3 + dacReadPhase_];
      if (++dacReadPhase_ == 3) {
        dacReadPhase_ = 0;
        ++dacReadIndex_;
      }
      return v;
    }
    case 0x3CC:
      return misc_;
    case 0x3DA:
      return readStatus(now);
    default:
      return 0xFF;
  }
}

void Vga::findStatusSpan(Nanos now) const {
  // A poll jumps from edge to edge: at the last span's end the beam is at its
  // edge, known without working the dot out of the time.
  BeamPlace at = statusEdge_;
  if (now != statusUntil_) {
    const std::uint64_t dot = dotAt(now);
    const std::uint64_t absoluteLine = dot / kDotsPerLine;
    const std::uint64_t line = absoluteLine % kLinesPerFrame;
    at = {absoluteLine - line, static_cast<unsigned>(line), static_cast<unsigned>(dot % kDotsPerLine)};
  }
  std::uint8_t value = 0;
  if (at.line >= kRetraceStartLine && at.line < kRetraceEndLine) value |= 0x08;
  if (at.line >= kVisibleLines || at.column >= kVisibleDots) value |= 0x01;
  BeamPlace next{at.frameLine, 0, 0};
  if (at.line < kVisibleLines) {
    if (at.column < kVisibleDots) {
      next = {at.frameLine, at.line, kVisibleDots};  // horizontal blanking begins
    } else if (at.line + 1 < kVisibleLines) {
      next.line = at.line + 1;  // the next visible line begins
    } else {
      next.line = kRetraceStartLine;
    }
  } else if (at.line < kRetraceStartLine) {
    next.line = kRetraceStartLine;
  } else if (at.line < kRetraceEndLine) {
    next.line = kRetraceEndLine;
  } else {
    next.frameLine = at.frameLine + kLinesPerFrame;  // the next frame's first line
  }
  statusFrom_ = now;
  statusUntil_ = dotTime((next.frameLine + next.line) * kDotsPerLine + next.column);
  statusEdge_ = next;
  statusValue_ = value;
}

std::uint64_t Vga::blinkPhase(std::uint64_t frame) const {
  if (!blinkKnown_ || blinkVideoChanges_ != memory_.videoChanges() || blinkRegisterChanges_ != registerChanges_) {
    blink_ = visibleBlink();
    blinkKnown_ = true;
    blinkVideoChanges_ = memory_.videoChanges();
    blinkRegisterChanges_ = registerChanges_;
  }
  switch (blink_) {
    case Blink::kCursor:
      return frame >> 4;
    case Blink::kText:
      return frame >> 5;
    case Blink::kNothing:
      break;
  }
  return 0;
}

Vga::Blink Vga::visibleBlink() const {
  if ((attrIndex_ & 0x20) == 0) return Blink::kNothing;  // no picture at all
  // The same walk over the screen's text rows as render() makes.
  const unsigned cellHeight = (crtc_[0x09] & 0x1F) + 1u;
  const unsigned start = (crtc_[0x0C] << 8) | crtc_[0x0D];
  const unsigned pitch = crtc_[0x13] * 2u;
  const unsigned cursor = (crtc_[0x0E] << 8) | crtc_[0x0F];
  const unsigned cursorStart = crtc_[0x0A] & 0x1F;
  const unsigned cursorEnd = crtc_[0x0B] & 0x1F;
  const bool cursorEnabled = !(crtc_[0x0A] & kCursorOff) && cursorStart <= cursorEnd;
  const bool textBlinks = (attr_[0x10] & 0x08) != 0;
  const std::uint8_t* text = memory_.data() + kTextMemory;
  const unsigned firstScan = presetRowScan();
  const unsigned lastScan = presetRowScan() + kHeight - 1;
  bool blinkingCell = false;
  for (unsigned row = firstScan / cellHeight; row <= lastScan / cellHeight; ++row) {
    // The lines of this row's cells that are on the screen.
    const unsigned rowScan = row * cellHeight;
    const unsigned firstLine = std::max(rowScan, firstScan) - rowScan;
    const unsigned lastLine = std::min(rowScan + cellHeight - 1, lastScan) - rowScan;
    const bool cursorLinesShown = cursorEnabled && cursorStart <= lastLine && cursorEnd >= firstLine;
    for (unsigned column = 0; column < 80; ++column) {
      const unsigned address = (start + row * pitch + column) & 0x3FFF;
      if (cursorLinesShown && address == cursor) return Blink::kCursor;
      if (textBlinks && (text[address * 2 + 1] & 0x80)) blinkingCell = true;
    }
  }
  return blinkingCell ? Blink::kText : Blink::kNothing;
}

const std::uint32_t* Vga::dotRows(unsigned fgIndex, unsigned bgIndex, std::uint32_t fg, std::uint32_t bg) const {
  if (dotRowCache_.empty()) dotRowCache_.resize(256);
  // One slot per pair of attribute colours, remade when the DAC has given
  // either colour another value since.
  DotRows& entry = dotRowCache_[fgIndex << 4 | bgIndex];
  if (!entry.valid || entry.fg != fg || entry.bg != bg) {
    entry.valid = true;
    entry.fg = fg;
    entry.bg = bg;
    for (unsigned bits = 0; bits < 256; ++bits) {
      for (unsigned dot = 0; dot < 8; ++dot) entry.rows[8 * bits + dot] = (bits & (0x80u >> dot)) ? fg : bg;
    }
  }
  return entry.rows.data();
}

void Vga::render(std::uint32_t* pixels, std::uint64_t frame) const {
  renderScans(pixels, frame, presetRowScan(), kHeight);
}

void Vga::renderUnshifted(std::uint32_t* pixels, std::uint64_t frame) const {
  renderScans(pixels, frame, 0, kTallHeight);
}

unsigned Vga::unshiftedPhase(std::uint64_t frame) const {
  const bool cursorEnabled = !(crtc_[0x0A] & kCursorOff) && (crtc_[0x0A] & 0x1F) <= (crtc_[0x0B] & 0x1F);
  const bool blinkEnabled = (attr_[0x10] & 0x08) != 0;
  return (cursorEnabled ? static_cast<unsigned>((frame >> 4) & 1) : 0u) |
         (blinkEnabled ? static_cast<unsigned>((frame >> 5) & 1) << 1 : 0u);
}

void Vga::renderScans(std::uint32_t* pixels, std::uint64_t frame, unsigned firstScan, int lines) const {
  // Colour of each of the 16 attribute colours: palette register -> DAC.
  const std::uint8_t mode = attr_[0x10];
  const std::uint8_t colorSelect = attr_[0x14];
  std::uint32_t rgb[16];
  for (int c = 0; c < 16; ++c) {
    std::uint8_t index = attr_[c] & 0x3F;
    if (mode & 0x80) {
      index = static_cast<std::uint8_t>((index & 0x0F) | ((colorSelect & 0x03) << 4));
    }
    index = static_cast<std::uint8_t>((index | ((colorSelect & 0x0C) << 4)) & pelMask_);
    const auto to8 = [](std::uint8_t v) { return static_cast<std::uint32_t>((v * 255 + 31) / 63); };
    rgb[c] = (to8(dac_[index * 3]) << 16) | (to8(dac_[index * 3 + 1]) << 8) | to8(dac_[index * 3 + 2]);
  }
  if ((attrIndex_ & 0x20) == 0) {
    // Palette address source cleared: the attribute controller shows no picture.
    std::fill(pixels, pixels + kWidth * lines, 0u);
    return;
  }

  const unsigned cellHeight = (crtc_[0x09] & 0x1F) + 1u;
  const unsigned start = (crtc_[0x0C] << 8) | crtc_[0x0D];
  const unsigned pitch = crtc_[0x13] * 2u;  // cells per row
  const unsigned cursor = (crtc_[0x0E] << 8) | crtc_[0x0F];
  const unsigned cursorStart = crtc_[0x0A] & 0x1F;
  const unsigned cursorEnd = crtc_[0x0B] & 0x1F;
  const bool cursorShown = !(crtc_[0x0A] & kCursorOff) && ((frame >> 4) & 1) == 0;
  const bool blinkEnabled = (mode & 0x08) != 0;
  const bool blinkOff = ((frame >> 5) & 1) != 0;
  const bool lineGraphics = (mode & 0x04) != 0;
  const std::uint8_t* text = memory_.data() + kTextMemory;

  // What a text row's cells need for each of their scan lines, decoded once
  // per row rather than once per line.
  struct Cell {
    const std::uint8_t* glyph;
    const std::uint32_t* rows;  // the 256 possible dot rows in the cell's colours
    std::uint32_t fg;
    std::uint32_t bg;
    std::uint8_t ninth;    // 1: the ninth dot repeats the eighth
    std::uint8_t cursor;   // 1: the cursor is on this cell
  };
  Cell cells[80];
  unsigned decodedRow = ~0u;

  for (int y = 0; y < lines; ++y) {
    const unsigned scan = firstScan + static_cast<unsigned>(y);
    const unsigned row = scan / cellHeight;
    const unsigned line = scan % cellHeight;
    if (row != decodedRow) {
      decodedRow = row;
      for (unsigned column = 0; column < 80; ++column) {
        const unsigned address = (start + row * pitch + column) & 0x3FFF;
        const std::uint8_t ch = text[address * 2];
        const std::uint8_t at = text[address * 2 + 1];
        unsigned fg = at & 0x0F;
        unsigned bg = at >> 4;
        if (blinkEnabled) {
          bg &= 7;
          if ((at & 0x80) && blinkOff) fg = bg;
        }
        cells[column] = {kVgaFont8x16[ch], dotRows(fg, bg, rgb[fg], rgb[bg]), rgb[fg], rgb[bg],
                         static_cast<std::uint8_t>(lineGraphics && ch >= 0xC0 && ch <= 0xDF),
                         static_cast<std::uint8_t>(cursorShown && address == cursor)};
      }
    }
    const bool cursorLine = line >= cursorStart && line <= cursorEnd;
    std::uint32_t* out = pixels + y * kWidth;
    for (const Cell& cell : cells) {
      unsigned bits = line < 16 ? cell.glyph[line] : 0u;
      if (cell.cursor && cursorLine) bits = 0xFF;
      std::memcpy(out, cell.rows + 8 * bits, 8 * sizeof(std::uint32_t));
      // The ninth dot repeats the eighth for the line-drawing characters.
      out[8] = (cell.ninth & bits & 1) ? cell.fg : cell.bg;
      out += 9;
    }
  }
}

}  // namespace drift::machine
