// The OPL2 FM chip (YM3812) as the ISA bus sees it: the register file behind
// ports 0x388 and 0x389, the two timers and the status byte, and, when asked
// for, the chip's sound. Every accepted register write goes on, with its
// virtual time, to a sink (a recorder) in the order the chip received them.
//
//   port     | write                              | read
//   0x388    | address latch: the register the    | status byte (timers.h);
//            | next data write goes to            | reading changes nothing
//   0x389    | data: register[latch] := value     | 0xFF (write-only)
//
// The registers' bits are drawn where the synthesizer decodes them
// (opl2/opl2.cpp), the timers' 0x02-0x04 and the status in opl2/timers.h.
//
// Timers: the synthesizer's own model (opl2/timers.h), counted in chip
// samples on prescalers that run freely from power-on. The bus side keeps an
// instance of it whether or not sound is on, so the status a program reads
// never depends on who listens, and turns each flag's first sample into the
// first nanosecond of that sample after every timer write: a status read is
// two compares, however often the program reads it.
//
// Sound: off from power-on (nothing is synthesized, a write costs what it
// always did). enableSound() fits the synthesizer (opl2/timed_opl2.h); every
// register write from then on renders the samples before the write's own
// sample, then takes effect (sample-exact), and takeSamples() hands out what
// has been rendered, rendering up to the time asked first. Time to chip
// samples: chip_clock.h.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "chip_clock.h"
#include "clock.h"
#include "timers.h"

namespace drift::opl2 {
class TimedOpl2;
}

namespace drift::machine {

class FmChip {
 public:
  static constexpr std::uint16_t kAddressPort = 0x388;
  static constexpr std::uint16_t kDataPort = 0x389;
  // The chip's sample rate, 49,715.9 Hz (chip_clock.h).
  static constexpr double kSampleRate = chipclock::kSampleRate;

  struct RegisterWrite {
    Nanos time;
    std::uint8_t reg;
    std::uint8_t value;
  };
  using Sink = std::function<void(const RegisterWrite&)>;

  // Without the chip fitted the ports are empty: reads float high (0xFF),
  // writes go nowhere, as on a PC without an FM card.
  explicit FmChip(bool fitted = true);
  ~FmChip();
  FmChip(const FmChip&) = delete;
  FmChip& operator=(const FmChip&) = delete;

  // The bus side: 0x388 write latches the address, 0x389 write is data, 0x388
  // read is the status, 0x389 read 0xFF (write-only); nothing when not fitted.
  std::uint8_t readPort(std::uint16_t port, Nanos now) const {
    return fitted_ && port == kAddressPort ? readStatus(now) : 0xFF;
  }
  void writePort(std::uint16_t port, std::uint8_t value, Nanos now) {
    if (!fitted_) return;
    if (port == kAddressPort) {
      writeAddress(value);
    } else {
      writeData(value, now);
    }
  }
  // Fitted or taken away before the run.
  void setFitted(bool fitted) { fitted_ = fitted; }
  bool fitted() const { return fitted_; }

  void writeAddress(std::uint8_t value) { address_ = value; }
  void writeData(std::uint8_t value, Nanos now);
  std::uint8_t readStatus(Nanos now) const {
    // Read back to back as delays, millions of times in a song: two compares.
    return opl2::Timers::statusByte(now >= flagFrom_[0], now >= flagFrom_[1]);
  }

  // The last value written to each register (0 from power-on).
  std::uint8_t reg(std::uint8_t r) const { return registers_[r]; }
  std::uint8_t address() const { return address_; }
  // Receives every register write from now on (one sink; an empty one drops them).
  void onRegisterWrite(Sink sink) { sink_ = std::move(sink); }

  // The first nanosecond of chip sample s (kNever for the timers' never).
  static Nanos sampleStart(std::uint64_t s) {
    return s == opl2::Timers::kNever ? kNever : chipclock::chipSampleStart(s);
  }

  // Fits the synthesizer. Only before the first register write (it hears
  // every write from power-on): throws std::logic_error after one.
  void enableSound();
  bool soundEnabled() const { return synth_ != nullptr; }
  // Renders the samples before the one time `upTo` falls in, and appends to
  // `out` every sample not yet taken, from power-on on. Samples already
  // rendered for a later write are handed out too: ask up to the present.
  // Without sound enabled, appends nothing.
  void takeSamples(Nanos upTo, std::vector<std::int16_t>& out);

 private:
  void updateFlagTimes();

  bool fitted_;
  std::array<std::uint8_t, 256> registers_{};
  std::uint8_t address_ = 0;
  opl2::Timers timers_;
  // From when the status shows each timer's flag (ns): the start of the
  // sample timers_ gives, kept by updateFlagTimes() after every timer write.
  Nanos flagFrom_[2] = {kNever, kNever};
  bool written_ = false;
  Sink sink_;
  std::unique_ptr<opl2::TimedOpl2> synth_;
  std::vector<std::int16_t> rendered_;  // rendered, not yet taken
};

}  // namespace drift::machine
