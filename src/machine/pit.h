// Intel 8253/8254 programmable interval timer, channel 0 (the system timer on
// interrupt line 0). Input clock 1,193,180 Hz; ports 0x40 (channel 0 data) and
// 0x43 (control). Channels 1 and 2 (refresh, speaker) are not modelled.
//
// The control byte at 0x43 is drawn beside its decoding, Pit::write (pit.cpp).
//
// Time is kept as whole input-clock ticks since power-on; tick k happens at
// floor(k * 10^9 / 1,193,180) ns. A count written after a control byte (or
// in mode 0 at any time) is loaded at the first tick after the write, L; that
// tick does not count down, so the count reads N at L, N - 1 at L + 1, ... and
// the output raises line 0 at tick L + N, N + 1 ticks after the write (and in
// modes 2 and 3 again every N ticks, reloading N at the same tick: the count
// never reads 0 there). In modes 2 and 3 a count written while the counter
// runs takes effect at the end of the running period; a control byte stops
// the counter until a new count is complete.
#pragma once

#include <cstdint>

#include "clock.h"

namespace drift::machine {

class Pit {
 public:
  static constexpr std::uint64_t kInputHz = 1'193'180;

  static constexpr Nanos tickTime(std::uint64_t tick) {
    return scaleFloor(tick, kNanosPerSecond, kInputHz);
  }
  static constexpr std::uint64_t tickAtOrAfter(Nanos t) {
    return countAtOrAfter(t, kNanosPerSecond, kInputHz);
  }
  // The first tick strictly after t: where a count written at t is loaded.
  static constexpr std::uint64_t firstTickAfter(Nanos t) { return tickAtOrAfter(t + 1); }

  // Power-on state as the BIOS leaves it: mode 3, count 0 (65,536), running.
  void reset(Nanos now);

  void write(std::uint16_t port, std::uint8_t value, Nanos now);
  std::uint8_t read(std::uint16_t port, Nanos now);

  // When the output next raises interrupt line 0, or kNever.
  Nanos nextInterrupt() const { return running_ ? tickTime(periodStart_ + period_) : kNever; }
  // Called at that time: start the next period (with a count written meanwhile).
  void periodEnded();

  std::uint8_t mode() const { return mode_; }
  std::uint32_t divisor() const { return period_; }

 private:
  std::uint16_t currentCount(Nanos now) const;
  void loadCount(Nanos now);

  std::uint8_t mode_ = 3;
  std::uint8_t access_ = 3;
  bool running_ = false;
  bool writeHigh_ = false;      // next data byte of a low/high pair is the high one
  bool readHigh_ = false;
  bool latched_ = false;
  std::uint16_t latch_ = 0;
  std::uint16_t countRegister_ = 0;
  bool countPending_ = false;   // a new count waits for the end of the period
  std::uint32_t period_ = 65536;
  std::uint64_t periodStart_ = 0;  // input-clock tick at which the period began
};

}  // namespace drift::machine
