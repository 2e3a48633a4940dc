// ATTRCHK.COM: run at the DOS prompt after a coloured intro has ended, it
// shows whether blinking is back: it reads the attribute controller's mode
// control register (index 0x10; bit 3 set: attribute bit 7 blinks, as the
// BIOS's text mode sets it; clear: bright backgrounds, iCE colours) and prints
//
//     mode control HH
//
// in hexadecimal. The index is written with bit 5 set, so the display stays
// on.
#include "platform.h"

namespace {

constexpr uint16_t kInputStatus = 0x3DA;  // reading it resets the index/data flip-flop
constexpr uint16_t kAttributeWrite = 0x3C0;
constexpr uint16_t kAttributeRead = 0x3C1;

uint8_t line[] = "mode control HH\r\n$";

uint8_t hexDigit(uint8_t value) { return static_cast<uint8_t>(value < 10 ? '0' + value : 'A' + value - 10); }

}  // namespace

extern "C" [[noreturn]] void comMain() {
  platform::inByte(kInputStatus);
  platform::outByte(kAttributeWrite, 0x10 | 0x20);
  const uint8_t mode = platform::inByte(kAttributeRead);
  platform::inByte(kInputStatus);  // the flip-flop back at the index, as the BIOS expects it
  line[13] = hexDigit(mode >> 4);
  line[14] = hexDigit(mode & 0x0F);
  platform::dosPrintString(line);
  platform::dosTerminate(0);
}
