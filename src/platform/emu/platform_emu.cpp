#include "platform_emu.h"

#include "platform.h"

namespace platform {

namespace {
drift::machine::Machine* gMachine = nullptr;
drift::machine::Machine& machine() { return *gMachine; }
}  // namespace

namespace emu {

drift::machine::Machine* currentMachine() { return gMachine; }

Binding::Binding(drift::machine::Machine& machine) : previous_(gMachine) { gMachine = &machine; }
Binding::~Binding() { gMachine = previous_; }

std::uint8_t runProgram(drift::machine::Machine& machine, void (*entry)()) {
  Binding binding(machine);
  try {
    entry();
  } catch (const drift::machine::ProgramExit& exit) {
    return exit.code;
  }
  // The program's entry never returns on a PC; if it does, DOS would end it
  // with whatever was left in AL. Take 0.
  return 0;
}

}  // namespace emu

using drift::machine::Memory;

uint8_t inByte(uint16_t port) { return machine().in(port); }
void outByte(uint16_t port, uint8_t value) { machine().out(port, value); }

uint8_t peekByte(uint16_t segment, uint16_t offset) {
  return machine().memory().readByte(Memory::linear(segment, offset));
}
uint16_t peekWord(uint16_t segment, uint16_t offset) {
  // A word at offset 0xFFFF wraps within the segment, as on an 8086.
  const uint8_t low = peekByte(segment, offset);
  const uint8_t high = peekByte(segment, static_cast<uint16_t>(offset + 1));
  return static_cast<uint16_t>(low | (high << 8));
}
void pokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
  machine().memory().writeByte(Memory::linear(segment, offset), value);
}
void pokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
  pokeByte(segment, offset, static_cast<uint8_t>(value));
  pokeByte(segment, static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
}

void pokeTextCells(uint16_t segment, uint16_t offset, const uint8_t* characters, uint16_t count, uint8_t attribute) {
  for (uint16_t i = 0; i < count; ++i) {
    pokeWord(segment, static_cast<uint16_t>(offset + 2 * i), static_cast<uint16_t>(characters[i] | (attribute << 8)));
  }
}
void fillWords(uint16_t segment, uint16_t offset, uint16_t value, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) pokeWord(segment, static_cast<uint16_t>(offset + 2 * i), value);
}
void copyWords(uint16_t segment, uint16_t offset, const uint8_t* cells, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) {
    pokeWord(segment, static_cast<uint16_t>(offset + 2 * i), static_cast<uint16_t>(cells[2 * i] | (cells[2 * i + 1] << 8)));
  }
}
void readPortTimes(uint16_t port, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) inByte(port);
}

void disableInterrupts() { machine().setInterruptFlag(false); }
void enableInterrupts() { machine().setInterruptFlag(true); }

void biosSetVideoMode(uint8_t mode) { machine().biosSetVideoMode(mode); }

KeyCheck biosCheckKeystroke() {
  const auto result = machine().biosCheckKeystroke();
  return KeyCheck{static_cast<uint8_t>(result.available ? 1 : 0), result.key};
}

FarAddress interruptHandlerAddress(InterruptHandler handler) {
  const auto address = machine().registerNativeHandler(handler);
  return FarAddress{address.segment, address.offset};
}
FarAddress dosGetInterruptVector(uint8_t vector) {
  const auto address = machine().dosGetVector(vector);
  return FarAddress{address.segment, address.offset};
}
void dosSetInterruptVector(uint8_t vector, FarAddress handler) {
  machine().dosSetVector(vector, drift::machine::FarPointer{handler.segment, handler.offset});
}

void dosPrintString(const uint8_t* text) { machine().dosPrintString(text); }
void dosTerminate(uint8_t code) { machine().dosTerminate(code); }

}  // namespace platform
