#include "pic.h"

namespace drift::machine {

void Pic::reset(std::uint8_t vectorBase, std::uint8_t mask) {
  *this = Pic{};
  vectorBase_ = vectorBase;
  imr_ = mask;
}

// The command words as decoded ("-": ignored):
//
//   ICW1     | 7..5 | 4 | 3..2 | 1    | 0   |   to 0x20: starts initialisation;
//            | -    | 1 | -    | SNGL | IC4 |   SNGL 0: ICW3 follows; IC4 1: ICW4 follows
//
//   ICW2     | 7..3        | 2..0 |   to 0x21, next after ICW1: line n's
//            | vector base | -    |   vector is base + n (ICW3, ICW4: ignored)
//
//   OCW2     | 7..5    | 4..3 | 2..0 |   to 0x20; command 001: non-specific end
//            | command | 00   | line |   of interrupt, 011: specific, of `line`
//
//   OCW3     | 7..5 | 4..3 | 2 | 1  | 0   |   to 0x20; RR 1: RIS picks what 0x20
//            | -    | 01   | - | RR | RIS |   reads, 1 in-service, 0 request
//
//   OCW1     | 7..0                     |   to 0x21 outside initialisation
//            | mask: bit n masks line n |
void Pic::write(std::uint16_t port, std::uint8_t value) {
  if ((port & 1) == 0) {
    if (value & 0x10) {  // ICW1 starts initialisation
      irr_ = isr_ = imr_ = 0;
      readIsr_ = false;
      expectIcw3_ = (value & 0x02) == 0;  // cascade mode
      expectIcw4_ = (value & 0x01) != 0;
      initStep_ = 2;
    } else if ((value & 0x18) == 0x00) {
      endOfInterrupt(value);
    } else if ((value & 0x18) == 0x08) {  // OCW3
      if (value & 0x02) readIsr_ = (value & 0x01) != 0;
    }
    return;
  }
  switch (initStep_) {
    case 2:
      vectorBase_ = value & 0xF8;
      initStep_ = expectIcw3_ ? 3 : (expectIcw4_ ? 4 : 0);
      break;
    case 3:
      initStep_ = expectIcw4_ ? 4 : 0;
      break;
    case 4:
      initStep_ = 0;
      break;
    default:
      imr_ = value;
  }
}

std::uint8_t Pic::read(std::uint16_t port) const {
  if (port & 1) return imr_;
  return readIsr_ ? isr_ : irr_;
}

std::optional<int> Pic::pending() const {
  const std::uint8_t ready = irr_ & static_cast<std::uint8_t>(~imr_);
  if (ready == 0) return std::nullopt;
  for (int line = 0; line < 8; ++line) {
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << line);
    if (isr_ & bit) return std::nullopt;  // this or a higher priority is in service
    if (ready & bit) return line;
  }
  return std::nullopt;
}

std::uint8_t Pic::acknowledge(int line) {
  const std::uint8_t bit = static_cast<std::uint8_t>(1u << line);
  irr_ &= static_cast<std::uint8_t>(~bit);
  isr_ |= bit;
  return static_cast<std::uint8_t>(vectorBase_ + line);
}

void Pic::endOfInterrupt(std::uint8_t ocw2) {
  const std::uint8_t command = ocw2 >> 5;
  if (command == 0b001) {  // non-specific: the highest priority in service
    for (int line = 0; line < 8; ++line) {
      const std::uint8_t bit = static_cast<std::uint8_t>(1u << line);
      if (isr_ & bit) {
        isr_ &= static_cast<std::uint8_t>(~bit);
        return;
      }
    }
  } else if (command == 0b011) {  // specific: the line in bits 2-0
    isr_ &= static_cast<std::uint8_t>(~(1u << (ocw2 & 7)));
  }
}

}  // namespace drift::machine
