// TICKCHK.COM: run at the DOS prompt after drift has ended, it shows whether
// the machine's timer is back in the BIOS's hands. It counts display frames
// (vertical retraces, 70.086 per second in text mode) over 18 ticks of the
// BIOS time-of-day count at 0040:006C and prints
//
//     ticks T frames F count A B
//
// with A and B the whole 32-bit count (0040:006C and 0040:006E) as it starts
// and as it ends: from one run's B to the next run's A the count shows how
// much time DOS saw pass between them.
//
// At the BIOS rate (1,193,180 / 65,536 or / 65,535 per second) 18 ticks take
// 69.3 frames; at drift's 50 per second they would take 25, and with drift's
// handler still in place the count stands still, which ends the wait after
// 200 frames with T < 18. Both are counted in the emulated machine's own time,
// so a slow host does not change the figures.
#include "platform.h"

namespace {

constexpr uint16_t kBiosDataSegment = 0x0040;
constexpr uint16_t kTickCount = 0x006C;  // low word of the time-of-day count
constexpr uint16_t kTickCountHigh = 0x006E;
constexpr uint16_t kInputStatus = 0x3DA;
constexpr uint8_t kRetrace = 0x08;
constexpr uint16_t kTicksToCount = 18;
constexpr uint16_t kFrameLimit = 200;

void waitFrame() {
  while (platform::inByte(kInputStatus) & kRetrace) {
  }
  while (!(platform::inByte(kInputStatus) & kRetrace)) {
  }
}

uint16_t ticks() { return platform::peekWord(kBiosDataSegment, kTickCount); }

// The whole count: read with interrupts held off, so that no tick comes
// between its two words.
uint32_t wholeCount() {
  platform::disableInterrupts();
  const uint32_t count = platform::peekWord(kBiosDataSegment, kTickCount) |
                         static_cast<uint32_t>(platform::peekWord(kBiosDataSegment, kTickCountHigh)) << 16;
  platform::enableInterrupts();
  return count;
}

// Appends the decimal digits of `value` at `out`; returns the end.
uint8_t* putNumber(uint8_t* out, uint32_t value) {
  uint8_t digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<uint8_t>('0' + value % 10);
    value /= 10;
  } while (value);
  while (n) *out++ = digits[--n];
  return out;
}

uint8_t* putText(uint8_t* out, const char* text) {
  while (*text) *out++ = static_cast<uint8_t>(*text++);
  return out;
}

uint8_t line[64];

}  // namespace

extern "C" [[noreturn]] void comMain() {
  const uint32_t countAtStart = wholeCount();
  // Start on a tick edge, so that whole ticks are counted.
  uint16_t frames = 0;
  const uint16_t first = ticks();
  while (ticks() == first && frames < kFrameLimit) {
    waitFrame();
    ++frames;
  }
  const uint16_t start = ticks();
  uint16_t counted = 0;
  frames = 0;
  while (counted < kTicksToCount && frames < kFrameLimit) {
    waitFrame();
    ++frames;
    counted = static_cast<uint16_t>(ticks() - start);
  }
  uint8_t* out = putText(line, "ticks ");
  out = putNumber(out, counted);
  out = putText(out, " frames ");
  out = putNumber(out, frames);
  out = putText(out, " count ");
  out = putNumber(out, countAtStart);
  out = putText(out, " ");
  out = putNumber(out, wholeCount());
  out = putText(out, "\r\n$");
  platform::dosPrintString(line);
  platform::dosTerminate(0);
}
