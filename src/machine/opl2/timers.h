// The chip's two timers and its status byte, counted in the chip's samples
// (72 master clocks, 20.11 us each). One model for everyone who asks: the
// synthesizer (Opl2, which also keys CSM from timer 1) and the emulated PC's
// bus side (FmChip in ../opl_ports.h), which answers the program's status
// reads without rendering a sample.
//
//   0x02     | 7..0           |   timer 1: steps of 4 samples (288 clocks, 80.46 us)
//            | timer 1 preset |
//
//   0x03     | 7..0           |   timer 2: steps of 16 samples (1152 clocks, 321.8 us)
//            | timer 2 preset |
//
//   0x04     | 7   | 6   | 5   | 4..2 | 1   | 0   |
//            | RST | MT1 | MT2 | -    | ST2 | ST1 |
//     RST 1: clear both flags, the other bits of the write ignored; MTn mask
//     timer n (its overflow sets no flag); STn 1: start timer n, 0: stop it
//
//   status   | 7   | 6   | 5   | 4..3 | 2..1 | 0 |   IRQ: FT1 or FT2; FTn: timer n
//   (read)   | IRQ | FT1 | FT2 | 0    | 1    | 0 |   overflowed since the last RST;
//     bits 2..1 always read 1 on the OPL2 (the OPL3 reads 0 there: the
//     way programs tell the two apart)
//
// The prescalers run freely from power-on: a timer started during sample P
// takes its first step at the next multiple of its step after P, and
// overflows 256 - preset steps after its start, flagged from the start of
// that sample; it then reloads the preset (one written meanwhile counts from
// that reload on). A masked timer's overflow sets no flag; a flag once set
// stays until the reset bit.
#pragma once

#include <cstdint>

namespace drift::opl2 {

class Timers {
 public:
  static constexpr std::uint64_t kNever = ~std::uint64_t{0};

  struct Timer {
    std::uint32_t stepSamples;
    std::uint8_t preset = 0;
    bool running = false;
    bool masked = false;
    bool flag = false;
    std::uint64_t nextOverflow = kNever;  // sample index at whose start it overflows
    std::uint64_t period() const { return std::uint64_t{stepSamples} * (256u - preset); }
    bool flagAt(std::uint64_t s) const { return flag || (running && !masked && s >= nextOverflow); }
    // The first sample from which the flag reads set as things stand (no
    // further write): 0 when it is set, kNever when it cannot be.
    std::uint64_t flagFrom() const { return flag ? 0 : running && !masked ? nextOverflow : kNever; }
    // Takes overflows up to and including sample s; reports whether one happened.
    bool settle(std::uint64_t s) {
      if (!running || s < nextOverflow) return false;
      if (!masked) flag = true;
      const std::uint64_t p = period();
      nextOverflow += ((s - nextOverflow) / p + 1) * p;
      return true;
    }
  };

  Timer timer1{4};
  Timer timer2{16};

  // Whether `reg` is one of the timer registers (0x02, 0x03, 0x04).
  static bool isTimerRegister(std::uint8_t reg) { return reg >= 0x02 && reg <= 0x04; }

  // A write of register 0x02, 0x03 or 0x04 during sample s (before its
  // output); other registers are ignored. Overflows up to s are taken first.
  void write(std::uint8_t reg, std::uint8_t value, std::uint64_t s) {
    timer1.settle(s);
    timer2.settle(s);
    switch (reg) {
      case 0x02:
        timer1.preset = value;  // from the next reload on
        break;
      case 0x03:
        timer2.preset = value;
        break;
      case 0x04:
        if (value & 0x80) {
          timer1.flag = false;
          timer2.flag = false;
          break;
        }
        control(timer1, (value & 0x40) != 0, (value & 0x01) != 0, s);
        control(timer2, (value & 0x20) != 0, (value & 0x02) != 0, s);
        break;
      default:
        break;
    }
  }

  // The status byte as a read during sample s finds it (s not before the
  // last write's sample).
  std::uint8_t statusAt(std::uint64_t s) const { return statusByte(timer1.flagAt(s), timer2.flagAt(s)); }

  // The status byte (drawn above) of the two flags.
  static constexpr std::uint8_t kStatusFixedBits = 0x06;
  static constexpr std::uint8_t statusByte(bool ft1, bool ft2) {
    return static_cast<std::uint8_t>((ft1 || ft2 ? 0x80 : 0) | (ft1 ? 0x40 : 0) | (ft2 ? 0x20 : 0) | kStatusFixedBits);
  }

 private:
  static void control(Timer& t, bool masked, bool start, std::uint64_t s) {
    t.masked = masked;
    if (start && !t.running) {
      const std::uint64_t firstStep = (s / t.stepSamples + 1) * t.stepSamples;
      t.nextOverflow = firstStep + t.period() - t.stepSamples;
    }
    t.running = start;
    if (!start) t.nextOverflow = kNever;
  }
};

}  // namespace drift::opl2
