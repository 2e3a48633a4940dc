// Virtual time of the emulated PC.
//
// One clock drives every device: an unsigned count of nanoseconds since power-on.
// Device periods that are not whole nanoseconds (the VGA frame, the timer's input
// clock, the FM chip's sample clock) are scheduled from exact rational formulas
// over absolute counts, so rounding never accumulates: event k of a device with
// period num/den ns lies at floor(k * num / den).
#pragma once

#include <cstdint>

#include "chip_clock.h"

namespace drift::machine {

using Nanos = std::uint64_t;

inline constexpr Nanos kNever = ~Nanos{0};
using chipclock::kNanosPerSecond;

// Cost of one I/O port access: about one ISA bus cycle.
inline constexpr Nanos kPortAccessCost = 1'000;

// floor(count * num / den) without overflow for any count a run can reach.
using chipclock::scaleFloor;

// Smallest count whose scaled time is at or after t: the inverse of scaleFloor
// (count >= t * den / num, rounded up).
constexpr std::uint64_t countAtOrAfter(Nanos t, std::uint64_t num, std::uint64_t den) {
  return chipclock::scaleCeil(t, den, num);
}

}  // namespace drift::machine
