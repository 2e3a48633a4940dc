// Intel 8259A programmable interrupt controller, the primary one of a PC/AT
// (interrupt lines 0..7, ports 0x20 and 0x21). Edge-triggered, fixed priority
// (line 0 highest), no secondary controller behind line 2.
//
//   port     | write                              | read
//   0x20     | ICW1, OCW2 or OCW3 (by bits 4-3)   | request register, or in-service
//            |                                    | register after OCW3 0x0B
//   0x21     | ICW2..ICW4 during initialisation,  | mask register
//            | else OCW1: the mask register       |
//
// The command words' bits are drawn beside their decoding, Pic::write (pic.cpp).
#pragma once

#include <cstdint>
#include <optional>

namespace drift::machine {

class Pic {
 public:
  void reset(std::uint8_t vectorBase, std::uint8_t mask);

  void write(std::uint16_t port, std::uint8_t value);
  std::uint8_t read(std::uint16_t port) const;

  // A device's interrupt line goes active (edge): latch the request.
  void raise(int line) { irr_ |= static_cast<std::uint8_t>(1u << line); }

  // The line the processor would be interrupted for now, if any: requested,
  // unmasked, and of higher priority than every line in service.
  std::optional<int> pending() const;
  // The processor acknowledges the line: in service from now, request cleared.
  // Returns the interrupt vector number.
  std::uint8_t acknowledge(int line);

  // Some line is requested and not masked (whether or not one in service blocks it).
  bool anyUnmaskedRequest() const { return (irr_ & ~imr_) != 0; }

  std::uint8_t mask() const { return imr_; }
  std::uint8_t inService() const { return isr_; }
  std::uint8_t requests() const { return irr_; }

 private:
  void endOfInterrupt(std::uint8_t ocw2);

  std::uint8_t irr_ = 0;
  std::uint8_t isr_ = 0;
  std::uint8_t imr_ = 0xFF;
  std::uint8_t vectorBase_ = 8;
  std::uint8_t initStep_ = 0;  // 0: ready; 2..4: expecting that ICW
  bool expectIcw3_ = false;
  bool expectIcw4_ = false;
  bool readIsr_ = false;
};

}  // namespace drift::machine
