// The platform operations on a real PC under DOS: inline assembly, compiled
// with g++ -m16 into the .COM image (see start.S for what that code assumes).
// The port and memory operations are in platform_dos_inline.h.
//
// Segment registers: the compiler relies on DS = ES = SS and never uses FS or
// GS. Far memory goes through FS; a service that returns a segment in ES or
// needs one in DS gets the register back before the asm statement ends.
//
// BIOS and DOS services may change any general register (some BIOSes use
// 32-bit registers without saving their upper halves): each call declares all
// of them clobbered and saves EBP itself.
#include "platform.h"

extern "C" {
// The C++ function the interrupt entry stub calls (start.S).
platform::InterruptHandler drift_interrupt_handler;
void drift_interrupt_entry();
}

namespace platform {

void disableInterrupts() { asm volatile("cli" : : : "memory"); }
void enableInterrupts() { asm volatile("sti" : : : "memory"); }

// Interrupt 10h, AH = 00h, AL = mode.
void biosSetVideoMode(uint8_t mode) {
  uint32_t ax = mode;
  asm volatile(
      "pushl %%ebp\n\t"
      "pushw %%ds\n\t"
      "pushw %%es\n\t"
      "int $0x10\n\t"
      "popw %%es\n\t"
      "popw %%ds\n\t"
      "popl %%ebp"
      : "+a"(ax)
      :
      : "ebx", "ecx", "edx", "esi", "edi", "memory", "cc");
}

// Interrupt 16h, AH = 01h: ZF clear and AX = the key when one waits.
KeyCheck biosCheckKeystroke() {
  uint32_t ax = 0x0100;
  uint8_t available;
  asm volatile(
      "pushl %%ebp\n\t"
      "pushw %%ds\n\t"
      "pushw %%es\n\t"
      "int $0x16\n\t"
      "setnz %b1\n\t"
      "popw %%es\n\t"
      "popw %%ds\n\t"
      "popl %%ebp"
      : "+a"(ax), "=c"(available)
      :
      : "ebx", "edx", "esi", "edi", "memory", "cc");
  return KeyCheck{available, static_cast<uint16_t>(available ? ax : 0)};
}

// One entry stub serves the program: it calls the handler given last. The
// program installs one handler (the timer's).
FarAddress interruptHandlerAddress(InterruptHandler handler) {
  drift_interrupt_handler = handler;
  uint16_t codeSegment;
  asm("movw %%cs, %0" : "=r"(codeSegment));
  return FarAddress{codeSegment, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&drift_interrupt_entry))};
}

// Interrupt 21h, AH = 35h, AL = vector: the handler in ES:BX.
FarAddress dosGetInterruptVector(uint8_t vector) {
  uint32_t ax = 0x3500u | vector;
  uint32_t segment;
  uint32_t offset;
  asm volatile(
      "pushl %%ebp\n\t"
      "pushw %%ds\n\t"
      "pushw %%es\n\t"
      "int $0x21\n\t"
      "movw %%es, %%ax\n\t"
      "popw %%es\n\t"
      "popw %%ds\n\t"
      "popl %%ebp"
      : "+a"(ax), "=b"(offset)
      :
      : "ecx", "edx", "esi", "edi", "memory", "cc");
  segment = ax;
  return FarAddress{static_cast<uint16_t>(segment), static_cast<uint16_t>(offset)};
}

// Interrupt 21h, AH = 25h, AL = vector, DS:DX = the handler.
void dosSetInterruptVector(uint8_t vector, FarAddress handler) {
  uint32_t ax = 0x2500u | vector;
  uint32_t dx = handler.offset;
  uint32_t bx = handler.segment;
  asm volatile(
      "pushl %%ebp\n\t"
      "pushw %%ds\n\t"
      "pushw %%es\n\t"
      "movw %%bx, %%ds\n\t"
      "int $0x21\n\t"
      "popw %%es\n\t"
      "popw %%ds\n\t"
      "popl %%ebp"
      : "+a"(ax), "+d"(dx), "+b"(bx)
      :
      : "ecx", "esi", "edi", "memory", "cc");
}

// Interrupt 21h, AH = 09h, DS:DX = the text; DS is the image's segment, where
// every pointer of the program points.
void dosPrintString(const uint8_t* text) {
  uint32_t ax = 0x0900;
  uint32_t dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(text));
  asm volatile(
      "pushl %%ebp\n\t"
      "pushw %%ds\n\t"
      "pushw %%es\n\t"
      "int $0x21\n\t"
      "popw %%es\n\t"
      "popw %%ds\n\t"
      "popl %%ebp"
      : "+a"(ax), "+d"(dx)
      :
      : "ebx", "ecx", "esi", "edi", "memory", "cc");
}

// Interrupt 21h, AH = 4Ch, AL = the return code. DOS does not come back.
void dosTerminate(uint8_t code) {
  asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4C00u | code)) : "memory");
  __builtin_unreachable();
}

}  // namespace platform

// The compiler may turn loops into calls of these four, even freestanding.
extern "C" {

void* memset(void* destination, int value, unsigned int count) {
  uint8_t* d = static_cast<uint8_t*>(destination);
  while (count--) *d++ = static_cast<uint8_t>(value);
  return destination;
}

void* memcpy(void* destination, const void* source, unsigned int count) {
  uint8_t* d = static_cast<uint8_t*>(destination);
  const uint8_t* s = static_cast<const uint8_t*>(source);
  while (count--) *d++ = *s++;
  return destination;
}

void* memmove(void* destination, const void* source, unsigned int count) {
  uint8_t* d = static_cast<uint8_t*>(destination);
  const uint8_t* s = static_cast<const uint8_t*>(source);
  if (d < s) {
    while (count--) *d++ = *s++;
  } else {
    while (count--) d[count] = s[count];
  }
  return destination;
}

int memcmp(const void* a, const void* b, unsigned int count) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  for (; count; --count, ++x, ++y) {
    if (*x != *y) return *x < *y ? -1 : 1;
  }
  return 0;
}

}  // extern "C"
