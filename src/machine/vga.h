// VGA colour text mode, as a BIOS mode set 2 or 3 leaves the adapter (the two
// modes are identical on a VGA): 80 x 25 cells of 9 x 16 dots, 720 x 400 visible.
//
// Timing (28.322 MHz dot clock):
//   900 dots per line, 720 visible;  449 lines per frame, 400 visible;
//   70.086 frames per second;  vertical retrace from line 412 to line 414 (~64 us).
// Line L since power-on begins at floor(L * 450,000,000 / 14,161) ns; frame f is
// lines 449f .. 449f + 448 and its first visible line is line 449f. A frame's
// picture shows the registers and text memory as they stand when that line
// begins.
//
// Ports:
//   0x3D4/0x3D5  CRT controller index/data   (0x08 preset row scan, 0x09 max scan
//                line, 0x0A/0x0B cursor start/end, 0x0C/0x0D start address,
//                0x0E/0x0F cursor location, ...)
//   0x3C0/0x3C1  attribute controller (index/data flip-flop, reset by reading 0x3DA)
//   0x3C6        DAC pel mask;  0x3C7 read index;  0x3C8 write index;  0x3C9 data
//                (three 6-bit components per register, index advances after blue)
//   0x3C2/0x3CC  miscellaneous output write/read
//   0x3DA        input status 1: bit 3 vertical retrace, bit 0 display disabled
//                (horizontal or vertical blanking)
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "clock.h"
#include "memory.h"

namespace drift::machine {

class Vga {
 public:
  static constexpr int kWidth = 720;
  static constexpr int kHeight = 400;
  static constexpr std::uint64_t kDotsPerLine = 900;
  static constexpr std::uint64_t kVisibleDots = 720;
  static constexpr std::uint64_t kLinesPerFrame = 449;
  static constexpr std::uint64_t kVisibleLines = 400;
  static constexpr std::uint64_t kRetraceStartLine = 412;
  static constexpr std::uint64_t kRetraceEndLine = 414;
  // Line period = 900 / 28,322,000 s = 450,000,000 / 14,161 ns.
  static constexpr std::uint64_t kLineNum = 450'000'000;
  static constexpr std::uint64_t kLineDen = 14'161;
  static constexpr std::uint32_t kTextMemory = 0xB8000;

  static constexpr Nanos lineTime(std::uint64_t line) { return scaleFloor(line, kLineNum, kLineDen); }
  static constexpr Nanos frameTime(std::uint64_t frame) { return lineTime(frame * kLinesPerFrame); }
  // The line in progress at time t.
  static constexpr std::uint64_t lineAt(Nanos t) { return countAtOrAfter(t + 1, kLineNum, kLineDen) - 1; }
  static constexpr std::uint64_t frameAt(Nanos t) { return lineAt(t) / kLinesPerFrame; }

  explicit Vga(Memory& memory) : memory_(memory) {}

  // The state a BIOS mode set 2 or 3 leaves: registers, palettes, and (unless
  // keepMemory) text memory cleared to blank cells.
  void setTextMode(bool keepMemory);

  void write(std::uint16_t port, std::uint8_t value);
  std::uint8_t read(std::uint16_t port, Nanos now);
  // Input status 1 without its side effect (the attribute flip-flop reset).
  std::uint8_t status(Nanos now) const {
    if (now < statusFrom_ || now >= statusUntil_) findStatusSpan(now);
    return statusValue_;
  }
  // read(0x3DA, now): the status, and the attribute flip-flop reset.
  std::uint8_t readStatus(Nanos now) {
    attrFlipFlop_ = false;
    return status(now);
  }
  // The next time after `now` at which status() changes.
  Nanos nextStatusChange(Nanos now) const {
    if (now < statusFrom_ || now >= statusUntil_) findStatusSpan(now);
    return statusUntil_;
  }

  // The picture of `frame` from the state as it stands now, as 0x00RRGGBB
  // pixels, kWidth x kHeight, row by row. The frame number sets the blink phase.
  void render(std::uint32_t* pixels, std::uint64_t frame) const;

  // The picture as it would be with the preset row scan at 0, kTallHeight
  // lines: render() gives lines presetRowScan() .. presetRowScan() + kHeight - 1
  // of it, the same pixels. A display that scrolls by the preset row scan (a
  // glide) shows a moving window onto a picture that stands still.
  static constexpr int kMaxPresetRowScan = 31;
  static constexpr int kTallHeight = kHeight + kMaxPresetRowScan;
  void renderUnshifted(std::uint32_t* pixels, std::uint64_t frame) const;
  unsigned presetRowScan() const { return crtc_[0x08] & 0x1Fu; }
  // Grows whenever a register renderUnshifted() draws from changes value:
  // registerChanges() without those of the preset row scan.
  std::uint64_t unshiftedRegisterChanges() const { return registerChanges_ - presetChanges_; }
  // What renderUnshifted() takes from the frame number: the cursor's blink
  // phase while the cursor is enabled (bit 0) and the text's while blinking
  // is on (bit 1). Frames with the same value give the same unshifted picture.
  unsigned unshiftedPhase(std::uint64_t frame) const;

  // Grows whenever a register the picture is drawn from changes value: with
  // the video memory's change count and the blink phase it tells whether a
  // picture can differ from the last one.
  std::uint64_t registerChanges() const { return registerChanges_; }

  // The blink phase of `frame` as far as the picture shows it: frame / 16 (the
  // cursor's period) while the cursor is visible, frame / 32 (blinking text)
  // while blinking is on in the attribute mode control and some cell on the
  // screen has its blink bit set, otherwise 0. The cursor counts as visible
  // when it is enabled, its start line is not after its end line, and one of
  // its lines of a cell at the cursor location is on the screen; the display
  // must be on (palette address source set). A cell's glyph and colours are
  // not looked at: a blinking space still counts.
  std::uint64_t blinkPhase(std::uint64_t frame) const;

  std::uint8_t crtc(std::uint8_t index) const { return crtc_[index & 0x1F]; }
  std::uint8_t attribute(std::uint8_t index) const { return attr_[index & 0x1F]; }
  // DAC register as 6-bit red, green, blue.
  std::array<std::uint8_t, 3> dac(std::uint8_t index) const {
    return {dac_[index * 3], dac_[index * 3 + 1], dac_[index * 3 + 2]};
  }

 private:
  // The eight dots of each possible glyph row byte in a pair of colours.
  // Scan lines firstScan .. firstScan + lines - 1 of the frame's picture, with
  // the preset row scan counted in firstScan.
  void renderScans(std::uint32_t* pixels, std::uint64_t frame, unsigned firstScan, int lines) const;
  const std::uint32_t* dotRows(unsigned fgIndex, unsigned bgIndex, std::uint32_t fg, std::uint32_t bg) const;
  struct DotRows {
    bool valid = false;
    std::uint32_t fg = 0;
    std::uint32_t bg = 0;
    std::array<std::uint32_t, 256 * 8> rows;
  };
  mutable std::vector<DotRows> dotRowCache_;  // 256 slots once the first picture is drawn

  Memory& memory_;
  std::array<std::uint8_t, 32> crtc_{};
  std::uint8_t crtcIndex_ = 0;
  std::array<std::uint8_t, 32> attr_{};
  std::uint8_t attrIndex_ = 0x20;  // bit 5: palette address source (display on)
  bool attrFlipFlop_ = false;      // false: next 0x3C0 write is an index
  std::array<std::uint8_t, 256 * 3> dac_{};
  std::uint8_t dacWriteIndex_ = 0;
  std::uint8_t dacReadIndex_ = 0;
  std::uint8_t dacWritePhase_ = 0;
  std::uint8_t dacReadPhase_ = 0;
  std::uint8_t dacLatch_[3] = {};
  std::uint8_t pelMask_ = 0xFF;
  std::uint8_t misc_ = 0x67;
  std::uint64_t registerChanges_ = 0;
  std::uint64_t presetChanges_ = 0;  // of them, the preset row scan's

  // The span of time the input status last looked at lies in: its value
  // holds from statusFrom_ until statusUntil_ (its next change), so the
  // reads of a poll between two edges are answered without working out the
  // beam's position again.
  // statusEdge_ is where the beam is at statusUntil_.
  struct BeamPlace {
    std::uint64_t frameLine;  // the frame's first line since power-on
    unsigned line;            // the line within the frame
    unsigned column;          // the dot within the line
  };
  void findStatusSpan(Nanos now) const;
  mutable Nanos statusFrom_ = kNever;
  mutable Nanos statusUntil_ = 0;  // empty to begin with; at 0 the beam is at dot 0
  mutable BeamPlace statusEdge_{0, 0, 0};
  mutable std::uint8_t statusValue_ = 0;

  // What blinks on the screen, worked out again only when video memory or a
  // register has changed since.
  enum class Blink : std::uint8_t { kNothing, kText, kCursor };
  Blink visibleBlink() const;
  mutable bool blinkKnown_ = false;
  mutable std::uint64_t blinkVideoChanges_ = 0;
  mutable std::uint64_t blinkRegisterChanges_ = 0;
  mutable Blink blink_ = Blink::kNothing;
};

}  // namespace drift::machine
