// The emulated PC's BIOS: power-on state, the timer and keyboard interrupt
// handlers, and the video services the program and DOS use.
#include <algorithm>

#include "machine.h"

namespace drift::machine {

namespace {

// Entry points of the BIOS's handlers in segment 0xF000, where an IBM PC/AT
// BIOS has them.
constexpr std::uint16_t kTimerEntry = 0xFEA5;
constexpr std::uint16_t kKeyboardEntry = 0xE987;
constexpr std::uint16_t kIretEntry = 0xFF53;

constexpr std::uint32_t kTicksPerDay = 0x1800B0;

// Characters of scan codes 0x00..0x39 (scan code set 1), without and with shift.
constexpr char kPlain[0x3A + 1] =
    "\0\x1b"
    "1234567890-=\x08\t"
    "qwertyuiop[]\r\0"
    "asdfghjkl;'`\0\\"
    "zxcvbnm,./\0*\0 ";
constexpr char kShifted[0x3A + 1] =
    "\0\x1b"
    "!@#$%^&*()_+\x08\0"
    "QWERTYUIOP{}\r\0"
    "ASDFGHJKL:\"~\0|"
    "ZXCVBNM<>?\0*\0 ";
// Keypad 0x47..0x53 with Num Lock on.
constexpr char kKeypad[] = "789-456+1230.";

std::uint32_t bdaAddress(std::uint16_t offset) { return Memory::linear(bda::kSegment, offset); }

}  // namespace

void Machine::biosPowerOn() {
  memory_.clear();
  for (int vector = 0; vector < 256; ++vector) {
    memory_.writeWord(vector * 4u, kIretEntry);
    memory_.writeWord(vector * 4u + 2, kBiosSegment);
  }
  memory_.writeWord(8 * 4, kTimerEntry);
  memory_.writeWord(9 * 4, kKeyboardEntry);
  memory_.writeWord(bdaAddress(bda::kKeyHead), bda::kKeyBuffer);
  memory_.writeWord(bdaAddress(bda::kKeyTail), bda::kKeyBuffer);
  memory_.writeWord(bdaAddress(bda::kKeyBufferStart), bda::kKeyBuffer);
  memory_.writeWord(bdaAddress(bda::kKeyBufferEnd), bda::kKeyBuffer + 32);
  biosSetMode(3);
  // Timer, keyboard and cascade lines open, as a BIOS leaves them for DOS.
  pic_.reset(8, 0xB8);
  pit_.reset(now_);
  keyboard_.reset();
  schedule(kFrameStart, Vga::frameTime(Vga::frameAt(now_)));
  schedule(kTimer, pit_.nextInterrupt());
  schedule(kKeyboard, keyboard_.nextArrival());
}

bool Machine::runBiosHandler(std::uint16_t offset) {
  switch (offset) {
    case kTimerEntry:
      biosTimerTick();
      return true;
    case kKeyboardEntry:
      biosKeyboardIrq();
      return true;
    default:
      return false;  // a bare return from interrupt
  }
}

void Machine::biosTimerTick() {
  std::uint32_t ticks = memory_.readWord(bdaAddress(bda::kTimerCount)) |
                        (std::uint32_t{memory_.readWord(bdaAddress(bda::kTimerCount + 2))} << 16);
  if (++ticks >= kTicksPerDay) {
    ticks = 0;
    memory_.writeByte(bdaAddress(bda::kTimerRollover), 1);
  }
  memory_.writeWord(bdaAddress(bda::kTimerCount), static_cast<std::uint16_t>(ticks));
  memory_.writeWord(bdaAddress(bda::kTimerCount + 2), static_cast<std::uint16_t>(ticks >> 16));
  callVector(0x1C);  // the user timer hook
  pic_.write(0x20, 0x20);
}

void Machine::biosKeyboardIrq() {
  const std::uint8_t byte = readKeyboardData();
  pic_.write(0x20, 0x20);
  std::uint8_t flags3 = memory_.readByte(bdaAddress(bda::kKeyboardFlags3));
  if (byte == 0xE0) {
    memory_.writeByte(bdaAddress(bda::kKeyboardFlags3), flags3 | 0x02);
    return;
  }
  const bool extended = (flags3 & 0x02) != 0;
  memory_.writeByte(bdaAddress(bda::kKeyboardFlags3), flags3 & ~0x02);

  const bool release = (byte & 0x80) != 0;
  const std::uint8_t code = byte & 0x7F;
  std::uint8_t flags = memory_.readByte(bdaAddress(bda::kShiftFlags));
  std::uint8_t held = memory_.readByte(bdaAddress(bda::kShiftFlags2));
  const auto setBit = [](std::uint8_t& v, std::uint8_t bit, bool on) {
    v = static_cast<std::uint8_t>(on ? (v | bit) : (v & ~bit));
  };

  // Shift, Ctrl and Alt are states; the lock keys toggle once per press.
  std::uint8_t modifier = 0;
  std::uint8_t toggle = 0;
  switch (code) {
    case 0x2A: modifier = extended ? 0 : 0x02; break;
    case 0x36: modifier = extended ? 0 : 0x01; break;
    case 0x1D: modifier = 0x04; break;
    case 0x38: modifier = 0x08; break;
    case 0x46: toggle = 0x10; break;
    case 0x45: toggle = 0x20; break;
    case 0x3A: toggle = 0x40; break;
    default: break;
  }
  if (modifier) {
    setBit(flags, modifier, !release);
  } else if (toggle) {
    if (!release && !(held & toggle)) flags ^= toggle;
    setBit(held, toggle, !release);
  }
  memory_.writeByte(bdaAddress(bda::kShiftFlags), flags);
  memory_.writeByte(bdaAddress(bda::kShiftFlags2), held);
  if (release || modifier || toggle || (flags & 0x08)) return;

  const bool shift = (flags & 0x03) != 0;
  const bool ctrl = (flags & 0x04) != 0;
  std::uint8_t ch = 0;
  if (extended) {
    if (code == 0x1C) ch = 0x0D;       // keypad Enter
    else if (code == 0x35) ch = '/';   // keypad slash
  } else if (code >= 0x47 && code <= 0x53) {
    const bool numLock = (flags & 0x20) != 0;
    const char c = kKeypad[code - 0x47];
    if (numLock != shift || c == '-' || c == '+') ch = static_cast<std::uint8_t>(c);
  } else if (code < 0x3A) {
    ch = static_cast<std::uint8_t>(shift ? kShifted[code] : kPlain[code]);
    const bool letter = (ch | 0x20) >= 'a' && (ch | 0x20) <= 'z';
    if (letter && (flags & 0x40)) ch ^= 0x20;  // Caps Lock
    if (ctrl) {
      if (letter) ch = static_cast<std::uint8_t>((ch | 0x20) - 'a' + 1);
      else if (code == 0x1C) ch = 0x0A;
      else if (code == 0x0E) ch = 0x7F;
      else if (code == 0x1A) ch = 0x1B;
      else if (code == 0x1B) ch = 0x1D;
      else if (code == 0x2B) ch = 0x1C;
      else if (code == 0x07) ch = 0x1E;
      else if (code == 0x0C) ch = 0x1F;
      else if (code != 0x01 && code != 0x39) ch = 0;
    }
  }
  // Only keys that carry a character go into the buffer.
  if (ch != 0) biosStoreKey(static_cast<std::uint16_t>((code << 8) | ch));
}

void Machine::biosStoreKey(std::uint16_t key) {
  const std::uint16_t start = memory_.readWord(bdaAddress(bda::kKeyBufferStart));
  const std::uint16_t end = memory_.readWord(bdaAddress(bda::kKeyBufferEnd));
  const std::uint16_t head = memory_.readWord(bdaAddress(bda::kKeyHead));
  const std::uint16_t tail = memory_.readWord(bdaAddress(bda::kKeyTail));
  std::uint16_t next = static_cast<std::uint16_t>(tail + 2);
  if (next >= end) next = start;
  if (next == head) return;  // full: the key is lost (a real BIOS beeps)
  memory_.writeWord(bdaAddress(tail), key);
  memory_.writeWord(bdaAddress(bda::kKeyTail), next);
}

void Machine::biosSetMode(std::uint8_t mode) {
  const bool keepMemory = (mode & 0x80) != 0;
  mode &= 0x7F;
  if (mode != 2 && mode != 3) return;  // only the 80-column colour text modes exist here
  vga_.setTextMode(keepMemory);
  memory_.writeByte(bdaAddress(bda::kVideoMode), mode);
  memory_.writeWord(bdaAddress(bda::kColumns), 80);
  memory_.writeWord(bdaAddress(bda::kPageSize), 0x1000);
  memory_.writeWord(bdaAddress(bda::kPageStart), 0);
  for (int page = 0; page < 8; ++page) memory_.writeWord(bdaAddress(bda::kCursorPos + 2 * page), 0);
  memory_.writeWord(bdaAddress(bda::kCursorType), 0x0607);
  memory_.writeByte(bdaAddress(bda::kActivePage), 0);
  memory_.writeWord(bdaAddress(bda::kCrtcPort), 0x3D4);
  memory_.writeByte(bdaAddress(bda::kRows), 24);
  memory_.writeWord(bdaAddress(bda::kCharHeight), 16);
}

void Machine::biosTeletype(std::uint8_t ch) {
  const std::uint16_t position = memory_.readWord(bdaAddress(bda::kCursorPos));
  int row = position >> 8;
  int column = position & 0xFF;
  const auto cell = [](int r, int c) { return Vga::kTextMemory + 2u * (80u * r + c); };
  switch (ch) {
    case 0x07:
      break;
    case 0x08:
      if (column > 0) --column;
      break;
    case 0x0D:
      column = 0;
      break;
    case 0x0A:
      ++row;
      break;
    default:
      memory_.writeByte(cell(row, column), ch);
      if (++column == 80) {
        column = 0;
        ++row;
      }
  }
  if (row == 25) {
    for (int r = 0; r < 24; ++r) {
      for (int c = 0; c < 80; ++c) memory_.writeWord(cell(r, c), memory_.readWord(cell(r + 1, c)));
    }
    for (int c = 0; c < 80; ++c) memory_.writeWord(cell(24, c), 0x0720);
    row = 24;
  }
  memory_.writeWord(bdaAddress(bda::kCursorPos), static_cast<std::uint16_t>((row << 8) | column));
  const std::uint16_t location = static_cast<std::uint16_t>(row * 80 + column);
  vga_.write(0x3D4, 0x0E);
  vga_.write(0x3D5, static_cast<std::uint8_t>(location >> 8));
  vga_.write(0x3D4, 0x0F);
  vga_.write(0x3D5, static_cast<std::uint8_t>(location));
}

}  // namespace drift::machine
