// The operations the program uses to reach the machine. Plain functions; the
// implementation is chosen at link time: dos/ drives the real hardware of a PC
// under DOS, emu/ forwards to the emulated PC of src/machine.
//
// Freestanding: this header and its callers use no library beyond <stdint.h>.
#pragma once

#include <stdint.h>

namespace platform {

// I/O ports.
uint8_t inByte(uint16_t port);
void outByte(uint16_t port, uint8_t value);

// Memory anywhere in the first megabyte, as segment:offset.
uint8_t peekByte(uint16_t segment, uint16_t offset);
uint16_t peekWord(uint16_t segment, uint16_t offset);
void pokeByte(uint16_t segment, uint16_t offset, uint8_t value);
void pokeWord(uint16_t segment, uint16_t offset, uint16_t value);

// Text cells: count words from segment:offset on, word i being
// characters[i] | attribute << 8 (pokeTextCells), value (fillWords), or
// cells[2i] | cells[2i + 1] << 8 (copyWords: cells held as video memory
// holds them). The same writes as a loop of pokeWord; the DOS build makes
// each one string move. The range must not cross the segment's end.
void pokeTextCells(uint16_t segment, uint16_t offset, const uint8_t* characters, uint16_t count, uint8_t attribute);
void fillWords(uint16_t segment, uint16_t offset, uint16_t value, uint16_t count);
void copyWords(uint16_t segment, uint16_t offset, const uint8_t* cells, uint16_t count);

// count reads of a port whose value is not wanted (a device's wait).
void readPortTimes(uint16_t port, uint16_t count);

// The processor's maskable-interrupt flag.
void disableInterrupts();
void enableInterrupts();

// BIOS video service, interrupt 10h function 00h: set video mode.
void biosSetVideoMode(uint8_t mode);

// BIOS keyboard service, interrupt 16h function 01h: is a keystroke waiting?
// Neither waits nor removes it.
struct KeyCheck {
  uint8_t available;  // 1: a keystroke waits
  uint16_t key;       // its scan code << 8 | character; 0 when none waits
};
KeyCheck biosCheckKeystroke();

// Interrupt vectors. A handler is an ordinary function: the DOS build wraps it
// in a small entry stub that saves every register, loads the program's
// segments, switches to a private stack, calls the function and returns with
// iret; interruptHandlerAddress gives the address of that stub, the one to put
// into a vector. The processor enters a handler with maskable interrupts
// disabled; the handler must not enable them.
struct FarAddress {
  uint16_t segment;
  uint16_t offset;
};
using InterruptHandler = void (*)();
FarAddress interruptHandlerAddress(InterruptHandler handler);
// DOS interrupt 21h function 35h: get the handler address of an interrupt.
FarAddress dosGetInterruptVector(uint8_t vector);
// DOS interrupt 21h function 25h: set the handler address of an interrupt.
void dosSetInterruptVector(uint8_t vector, FarAddress handler);

// DOS interrupt 21h function 09h: write the bytes before the '$' to standard output.
void dosPrintString(const uint8_t* text);
// DOS interrupt 21h function 4Ch: end the program with a return code.
[[noreturn]] void dosTerminate(uint8_t code);

}  // namespace platform

// The DOS build defines the port and memory operations inline: they sit in
// the redraw's and the FM writes' inner loops.
#if defined(DRIFT_PLATFORM_DOS)
#include "dos/platform_dos_inline.h"
#endif
