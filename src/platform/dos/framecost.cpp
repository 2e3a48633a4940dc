// FRAMECST.COM: what one display frame of drift costs on this machine, for
// choosing a DOSBox cycles setting or judging a real PC. It times, with the
// interval timer (1,193,180 counts per second, channel 0 latched), the
// program's own window redraw at 40 offsets, of a plain document and of a
// coloured one (the built-in block's bytes taken as cells: a coloured
// redraw copies whole windows of them), and 3,000 sequencer ticks of the
// built-in song (polled, so the FM chip plays them much too fast), and prints
//
//     redraw U us, coloured C us, tick max V us, tick mean W us
//
// A frame lasts 14,268 us. The heaviest frame redraws the window and runs a
// row tick; when both fit, scrolling keeps every frame. Interrupts are off
// while it measures (some seconds: the BIOS clock falls behind by that much);
// the timer is left as the BIOS sets it.
#include "platform.h"
#include "player.h"
#include "program_data.h"
#include "viewer.h"

namespace {

constexpr uint16_t kTimerControl = 0x43;
constexpr uint16_t kTimerData = 0x40;

// Channel 0's count: it falls from 65,536 and wraps, so the difference of two
// readings less than 55 ms apart is the time between them.
uint16_t timerCount() {
  platform::outByte(kTimerControl, 0x00);  // latch channel 0
  const uint8_t low = platform::inByte(kTimerData);
  const uint8_t high = platform::inByte(kTimerData);
  return static_cast<uint16_t>(low | (high << 8));
}

void setTimer(uint8_t control) {
  platform::outByte(kTimerControl, control);
  platform::outByte(kTimerData, 0);
  platform::outByte(kTimerData, 0);
}

uint32_t microseconds(uint32_t counts) { return counts * 1000 / 1193; }

uint8_t line[80];
uint8_t* put(uint8_t* out, const char* text) {
  while (*text) *out++ = static_cast<uint8_t>(*text++);
  return out;
}
uint8_t* put(uint8_t* out, uint32_t value) {
  uint8_t digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<uint8_t>('0' + value % 10);
    value /= 10;
  } while (value);
  while (n) *out++ = digits[--n];
  return out;
}

player::PlayerWorkArea workArea;

// The dearest of 40 window redraws, one a row from the document's top.
uint32_t redrawCost() {
  uint32_t most = 0;
  for (int16_t offset = 0; offset < 40 * 80; offset = static_cast<int16_t>(offset + 80)) {
    const uint16_t before = timerCount();
    viewer::renderWindow(offset);
    const uint32_t spent = static_cast<uint16_t>(before - timerCount());
    if (spent > most) most = spent;
  }
  return most;
}

}  // namespace

extern "C" [[noreturn]] void comMain() {
  // FRAMECST.COM has no program entry: the data are resolved here.
  viewer::programData = viewer::programDataOfBuild();
  platform::disableInterrupts();
  setTimer(0x34);  // rate generator, full count: one clean count-down
  const uint32_t redraw = redrawCost();
  viewer::programData.format = {viewer::kColourDocument, 0};
  const uint32_t colourRedraw = redrawCost();
  viewer::programData.format = viewer::kPlainFormat;
  player::resetPlayerGlobals();
  player::playerInstall(player::SongImage{viewer::programData.song.bytes, viewer::programData.song.size}, workArea, 1);
  constexpr uint32_t kTicks = 3000;
  uint32_t tickMax = 0;
  uint32_t tickSum = 0;
  for (uint32_t i = 0; i < kTicks; ++i) {
    const uint16_t before = timerCount();
    player::playerTick(player::playerGlobals.songImage, workArea);
    const uint32_t spent = static_cast<uint16_t>(before - timerCount());
    tickSum += spent;
    if (spent > tickMax) tickMax = spent;
  }
  player::playerUninstall();
  setTimer(0x36);  // the BIOS's square wave, 65,536 counts
  platform::enableInterrupts();

  platform::biosSetVideoMode(3);
  uint8_t* out = put(line, "redraw ");
  out = put(out, microseconds(redraw));
  out = put(out, " us, coloured ");
  out = put(out, microseconds(colourRedraw));
  out = put(out, " us, tick max ");
  out = put(out, microseconds(tickMax));
  out = put(out, " us, tick mean ");
  out = put(out, microseconds(tickSum / kTicks));
  out = put(out, " us\r\n$");
  platform::dosPrintString(line);
  platform::dosTerminate(0);
}
