// The FM chip's clock and every conversion between virtual time (ns), the
// chip's own samples and the 44,100 Hz samples of a VGM file. The exact VGM
// round trip (a write at t ns written to a VGM, read back, and rendered in the
// chip sample t falls in) rests on these formulas being the same everywhere,
// so this is the one place they are written.
//
//   master clock     3,579,545 Hz (the PC's 14.318 MHz / 4)
//   chip sample      72 master clocks: 3,579,545 / 72 = 49,715.9 Hz, 20,114.2 ns
//   VGM sample       1 / 44,100 s, 22,675.7 ns
//
// Every conversion works from absolute counts with an exact product (128-bit
// once 64 bits cannot hold it), so no rounding accumulates over any length of
// run (2^64 ns is 584 years).
#pragma once

#include <cstdint>

namespace drift::chipclock {

inline constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
inline constexpr std::uint32_t kMasterClock = 3'579'545;  // Hz
inline constexpr std::uint32_t kClocksPerSample = 72;
inline constexpr double kSampleRate = static_cast<double>(kMasterClock) / kClocksPerSample;  // 49,715.9 Hz
inline constexpr std::uint32_t kVgmSampleRate = 44'100;

// floor(count * num / den) and ceil(count * num / den), exact for any 64-bit
// count and factors (the result must fit 64 bits). While the product fits 64
// bits (the counts of a run of days) it is taken in 64 bits: a division by a
// constant is then a multiply, where the 128-bit one is a library call, and
// the emulated PC converts times on every status read.
constexpr std::uint64_t scaleFloor(std::uint64_t count, std::uint64_t num, std::uint64_t den) {
  std::uint64_t product = 0;
  if (!__builtin_mul_overflow(count, num, &product)) return product / den;
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(count) * num / den);
}
constexpr std::uint64_t scaleCeil(std::uint64_t count, std::uint64_t num, std::uint64_t den) {
  std::uint64_t product = 0;
  if (!__builtin_mul_overflow(count, num, &product) && product <= ~std::uint64_t{0} - (den - 1)) {
    return (product + (den - 1)) / den;
  }
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(count) * num + den - 1) / den);
}

// The chip sample time t (ns since the chip's power-on) falls in:
// floor(t * 3,579,545 / (72 * 10^9)).
constexpr std::uint64_t chipSampleAt(std::uint64_t ns) {
  return scaleFloor(ns, kMasterClock, std::uint64_t{kClocksPerSample} * kNanosPerSecond);
}

// The first nanosecond of chip sample s: ceil(s * 72 * 10^9 / 3,579,545),
// the smallest t with chipSampleAt(t) == s.
constexpr std::uint64_t chipSampleStart(std::uint64_t s) {
  return scaleCeil(s, std::uint64_t{kClocksPerSample} * kNanosPerSecond, kMasterClock);
}

// The VGM sample (44,100 Hz) time t lies in: floor(t * 44,100 / 10^9). A VGM
// writer places a write at t in this sample; its waits are differences of
// these, so rounding never accumulates over a long capture.
constexpr std::uint64_t vgmSampleAt(std::uint64_t ns) { return scaleFloor(ns, kVgmSampleRate, kNanosPerSecond); }

// The chip sample VGM sample v begins in: floor(v * 3,579,545 / (72 * 44,100)).
constexpr std::uint64_t chipSampleOfVgm(std::uint64_t v) {
  return scaleFloor(v, kMasterClock, std::uint64_t{kClocksPerSample} * kVgmSampleRate);
}

// The nanosecond a VGM reader gives VGM sample v. The sample starts between
// two nanoseconds: its start rounded up, unless a chip sample begins within
// that rounding, then rounded down, so that chipSampleAt(vgmSampleTime(v)) ==
// chipSampleOfVgm(v): the write is heard in the chip sample its VGM sample
// begins in. Within a nanosecond of the true start, so vgmSampleAt() of it is
// v or v - 1.
constexpr std::uint64_t vgmSampleTime(std::uint64_t v) {
  const std::uint64_t up = scaleCeil(v, kNanosPerSecond, kVgmSampleRate);
  return chipSampleAt(up) == chipSampleOfVgm(v) ? up : up - 1;
}

// Where a write at t lies once written to a VGM and read back: the start of
// its VGM sample.
constexpr std::uint64_t vgmRoundTrip(std::uint64_t ns) { return vgmSampleTime(vgmSampleAt(ns)); }

}  // namespace drift::chipclock
