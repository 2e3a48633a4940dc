// The OPL2 FM chip (YM3812) as the ISA bus sees it: the register file behind
// ports 0x388 and 0x389, the two timers and the status byte, and, when asked
// for, the chip's sound. Every accepted register write goes on, with its
// virtual time, to a sink (a recorder) in the order the chip received them.
//
//   port 0x388 write  address latch: the register the next data write goes to
//   port 0x389 write  data: register[latch] := value
//   port 0x388 read   status (reading changes nothing):
//                       bit 7  IRQ: timer 1 or timer 2 flag set
//                       bit 6  timer 1 flag (overflowed since the last reset)
//                       bit 5  timer 2 flag
//                       bits 4-0  0
//
// Timers (registers 0x02-0x04): the synthesizer's own model, opl2/timers.h,
// counted in the chip's samples (3,579,545 / 72 Hz): timer 1 in steps of 4
// samples (80.46 us), timer 2 in steps of 16 (321.8 us), on prescalers that
// run freely from power-on, a flag showing from the start of its overflow
// sample. The bus side keeps an instance of it whether or not sound is on, so
// the status a program reads never depends on who listens, and turns each
// flag's first sample into the first nanosecond of that sample after every
// timer write: a status read is two compares, however often the program
// reads it.
//
// Sound: off from power-on (nothing is synthesized, a write costs what it
// always did). enableSound() fits the synthesizer (opl2/timed_opl2.h); every
// register write from then on renders the samples before the write's own
// sample, then takes effect (sample-exact), and takeSamples() hands out what
// has been rendered, rendering up to the time asked first.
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

  FmChip();
  ~FmChip();
  FmChip(const FmChip&) = delete;
  FmChip& operator=(const FmChip&) = delete;

  void writeAddress(std::uint8_t value) { address_ = value; }
  void writeData(std::uint8_t value, Nanos now);
  std::uint8_t readStatus(Nanos now) const {
    // Read back to back as delays, millions of times in a song: two compares.
    const bool t1 = now >= flagFrom_[0];
    const bool t2 = now >= flagFrom_[1];
    return static_cast<std::uint8_t>((t1 || t2 ? 0x80 : 0) | (t1 ? 0x40 : 0) | (t2 ? 0x20 : 0));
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
