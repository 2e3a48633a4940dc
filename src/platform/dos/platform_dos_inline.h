// The DOS build's port and memory operations, inline (included by platform.h
// when DRIFT_PLATFORM_DOS is defined; see platform_dos.cpp for the segment
// register and 32-bit offset rules this code follows).
//
// The string moves take the target segment in ES and give the compiler's
// ES (= DS) back before the asm statement ends; the direction flag is clear,
// as the compiler's code keeps it.
#pragma once

namespace platform {

inline uint8_t inByte(uint16_t port) {
  uint8_t value;
  asm volatile("inb %w1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

inline void outByte(uint16_t port, uint8_t value) { asm volatile("outb %0, %w1" : : "a"(value), "Nd"(port)); }

// Offsets are zero-extended to 32 bits: the compiled code addresses memory
// with 32-bit registers, and real mode faults on any offset above 0xFFFF.
inline uint8_t peekByte(uint16_t segment, uint16_t offset) {
  uint8_t value;
  asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
               : "=q"(value)
               : "r"(segment), "r"(static_cast<uint32_t>(offset))
               : "memory");
  return value;
}

inline void pokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
  asm volatile("movw %w0, %%fs\n\tmovb %2, %%fs:(%1)"
               :
               : "r"(segment), "r"(static_cast<uint32_t>(offset)), "q"(value)
               : "memory");
}

// A word at offset 0xFFFF would cross the segment's end, which faults on a
// 386: it wraps to offset 0 instead, as on an 8086.
inline uint16_t peekWord(uint16_t segment, uint16_t offset) {
  if (offset == 0xFFFF) return static_cast<uint16_t>(peekByte(segment, offset) | (peekByte(segment, 0) << 8));
  uint16_t value;
  asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%2), %0"
               : "=r"(value)
               : "r"(segment), "r"(static_cast<uint32_t>(offset))
               : "memory");
  return value;
}

inline void pokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
  if (offset == 0xFFFF) {
    pokeByte(segment, offset, static_cast<uint8_t>(value));
    pokeByte(segment, 0, static_cast<uint8_t>(value >> 8));
    return;
  }
  asm volatile("movw %w0, %%fs\n\tmovw %w2, %%fs:(%1)"
               :
               : "r"(segment), "r"(static_cast<uint32_t>(offset)), "r"(value)
               : "memory");
}

// lodsb / stosw / loop: three instructions a cell.
inline void pokeTextCells(uint16_t segment, uint16_t offset, const uint8_t* characters, uint16_t count,
                          uint8_t attribute) {
  if (count == 0) return;
  uint32_t source = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(characters));
  uint32_t target = offset;
  uint32_t remaining = count;
  uint32_t cell = static_cast<uint32_t>(attribute) << 8;
  asm volatile(
      "pushw %%es\n\t"
      "movw %w4, %%es\n"
      "1:\n\t"
      "lodsb\n\t"
      "stosw\n\t"
      "loop 1b\n\t"
      "popw %%es"
      : "+S"(source), "+D"(target), "+c"(remaining), "+a"(cell)
      : "r"(segment)
      : "memory");
}

inline void fillWords(uint16_t segment, uint16_t offset, uint16_t value, uint16_t count) {
  uint32_t target = offset;
  uint32_t remaining = count;
  asm volatile(
      "pushw %%es\n\t"
      "movw %w3, %%es\n\t"
      "rep stosw\n\t"
      "popw %%es"
      : "+D"(target), "+c"(remaining)
      : "a"(value), "r"(segment)
      : "memory");
}

// rep movsw from DS:SI, the program's segment.
inline void copyWords(uint16_t segment, uint16_t offset, const uint8_t* cells, uint16_t count) {
  uint32_t source = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(cells));
  uint32_t target = offset;
  uint32_t remaining = count;
  asm volatile(
      "pushw %%es\n\t"
      "movw %w3, %%es\n\t"
      "rep movsw\n\t"
      "popw %%es"
      : "+S"(source), "+D"(target), "+c"(remaining)
      : "r"(segment)
      : "memory");
}

inline void readPortTimes(uint16_t port, uint16_t count) {
  if (count == 0) return;
  uint32_t remaining = count;
  asm volatile(
      "1:\n\t"
      "inb %w1, %%al\n\t"
      "loop 1b"
      : "+c"(remaining)
      : "d"(port)
      : "eax");
}

}  // namespace platform
