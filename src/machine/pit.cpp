#include "pit.h"

namespace drift::machine {

namespace {
std::uint32_t periodOf(std::uint16_t count) { return count == 0 ? 65536u : count; }
}  // namespace

void Pit::reset(Nanos now) {
  *this = Pit{};
  running_ = true;
  periodStart_ = tickAtOrAfter(now);
}

void Pit::loadCount(Nanos now) {
  if (!running_) {
    // A count completed after a control byte is loaded at the next clock.
    period_ = periodOf(countRegister_);
    periodStart_ = firstTickAfter(now);
    running_ = true;
    countPending_ = false;
  } else if (mode_ == 0) {
    period_ = periodOf(countRegister_);
    periodStart_ = firstTickAfter(now);
  } else {
    countPending_ = true;  // rate generator and square wave: at the period's end
  }
}

// The control byte, port 0x43:
//
//   0x43     | 7..6    | 5..4   | 3..1 | 0   |
//            | channel | access | mode | BCD |
//     channel  only 0 is modelled (3 is read-back, ignored)
//     access   0 latch the count, 1 low byte, 2 high byte, 3 low then high
//     mode     0 interrupt on terminal count, 2 rate generator, 3 square wave;
//              6 and 7 act as 2 and 3; 1 and 5 need a gate edge and never fire
//     BCD      ignored: counts are binary
void Pit::write(std::uint16_t port, std::uint8_t value, Nanos now) {
  if (port == 0x43) {
    const std::uint8_t channel = value >> 6;
    if (channel != 0) return;
    const std::uint8_t access = (value >> 4) & 3;
    if (access == 0) {
      // A latch command while a latched count waits to be read is ignored.
      if (!latched_) {
        latch_ = currentCount(now);
        latched_ = true;
        readHigh_ = false;
      }
      return;
    }
    access_ = access;
    std::uint8_t mode = (value >> 1) & 7;
    if (mode >= 6) mode -= 4;
    mode_ = mode;
    running_ = false;
    countPending_ = false;
    writeHigh_ = false;
    readHigh_ = false;
    latched_ = false;
    return;
  }
  if (port != 0x40) return;
  switch (access_) {
    case 1:
      countRegister_ = value;
      loadCount(now);
      break;
    case 2:
      countRegister_ = static_cast<std::uint16_t>(value << 8);
      loadCount(now);
      break;
    default:
      if (!writeHigh_) {
        countRegister_ = (countRegister_ & 0xFF00) | value;
        writeHigh_ = true;
      } else {
        countRegister_ = static_cast<std::uint16_t>((countRegister_ & 0x00FF) | (value << 8));
        writeHigh_ = false;
        loadCount(now);
      }
  }
}

std::uint16_t Pit::currentCount(Nanos now) const {
  if (!running_) return countRegister_;
  // Clocks since the load, counting only those that have happened by now.
  const std::uint64_t tick = firstTickAfter(now) - 1;
  const std::uint64_t elapsed = tick > periodStart_ ? tick - periodStart_ : 0;
  const std::uint64_t left = elapsed >= period_ ? 0 : period_ - elapsed;
  if (mode_ == 3) {
    // Down by two per clock from the divisor, reloaded at each half period.
    const std::uint64_t count = left * 2 > period_ ? left * 2 - period_ : left * 2;
    return static_cast<std::uint16_t>(count & 0xFFFF);
  }
  return static_cast<std::uint16_t>(left & 0xFFFF);
}

std::uint8_t Pit::read(std::uint16_t port, Nanos now) {
  if (port != 0x40) return 0xFF;
  const std::uint16_t count = latched_ ? latch_ : currentCount(now);
  std::uint8_t result;
  if (access_ == 1) {
    result = static_cast<std::uint8_t>(count);
    latched_ = false;
  } else if (access_ == 2) {
    result = static_cast<std::uint8_t>(count >> 8);
    latched_ = false;
  } else if (!readHigh_) {
    result = static_cast<std::uint8_t>(count);
    readHigh_ = true;
  } else {
    result = static_cast<std::uint8_t>(count >> 8);
    readHigh_ = false;
    latched_ = false;
  }
  return result;
}

void Pit::periodEnded() {
  periodStart_ += period_;
  if (mode_ == 0) {
    running_ = false;  // one shot: the output stays high, no further interrupt
    return;
  }
  if (countPending_) {
    period_ = periodOf(countRegister_);
    countPending_ = false;
  }
}

}  // namespace drift::machine
