// Helpers for the chip's tests: register set-ups for a plain tone and the
// measurements taken from the output.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "opl2.h"

namespace drift::opl2::test {

// The chip's sample rate.
inline constexpr double kRate = chipclock::kSampleRate;

inline std::uint8_t modSlot(int ch) { return static_cast<std::uint8_t>((ch / 3) * 8 + ch % 3); }
inline std::uint8_t carSlot(int ch) { return static_cast<std::uint8_t>(modSlot(ch) + 3); }

inline std::vector<std::int16_t> renderSamples(Opl2& chip, std::size_t n, std::uint16_t heard = kAllChannels) {
  std::vector<std::int16_t> out(n);
  chip.render(out.data(), n, heard);
  return out;
}

// A channel set to sound its carrier alone as a steady sine: waveform select
// enabled, the modulator never attacks (attack rate 0 keeps it silent), the
// carrier attacks at once and holds full level. Keyed on when `key`; the
// chip sees the key in the next sample's envelope step, so with `settle` the
// sample in which the key-on is written is rendered (and dropped) and the note
// sounds from the chip's next sample on.
struct Tone {
  int channel = 0;
  int fnum = 0x200;
  int block = 1;  // with F-number bit 9, key-scale rate 3: no rate change without KSR
  int mult = 1;
  std::uint8_t car20 = 0x20;  // EGT, plus the multiplier below
  std::uint8_t car40 = 0x00;
  std::uint8_t car60 = 0xF0;
  std::uint8_t car80 = 0x00;
  std::uint8_t carE0 = 0x00;
  bool key = true;
  bool settle = true;
};

inline void setTone(Opl2& chip, const Tone& t) {
  const int ch = t.channel;
  chip.write(0x01, 0x20);
  chip.write(static_cast<std::uint8_t>(0x20 + modSlot(ch)), 0x00);
  chip.write(static_cast<std::uint8_t>(0x40 + modSlot(ch)), 0x3F);
  chip.write(static_cast<std::uint8_t>(0x60 + modSlot(ch)), 0x00);
  chip.write(static_cast<std::uint8_t>(0x80 + modSlot(ch)), 0x00);
  chip.write(static_cast<std::uint8_t>(0x20 + carSlot(ch)), static_cast<std::uint8_t>(t.car20 | t.mult));
  chip.write(static_cast<std::uint8_t>(0x40 + carSlot(ch)), t.car40);
  chip.write(static_cast<std::uint8_t>(0x60 + carSlot(ch)), t.car60);
  chip.write(static_cast<std::uint8_t>(0x80 + carSlot(ch)), t.car80);
  chip.write(static_cast<std::uint8_t>(0xE0 + carSlot(ch)), t.carE0);
  chip.write(static_cast<std::uint8_t>(0xC0 + ch), 0x00);
  chip.write(static_cast<std::uint8_t>(0xA0 + ch), static_cast<std::uint8_t>(t.fnum & 0xFF));
  chip.write(static_cast<std::uint8_t>(0xB0 + ch),
             static_cast<std::uint8_t>((t.key ? 0x20 : 0) | (t.block << 2) | (t.fnum >> 8)));
  if (t.key && t.settle) chip.skip(1);
}

// Rising zero crossings, interpolated between samples: their times in samples.
inline std::vector<double> risingCrossings(const std::vector<std::int16_t>& s, std::size_t from = 0,
                                           std::size_t to = SIZE_MAX) {
  std::vector<double> t;
  to = std::min(to, s.size());
  for (std::size_t i = std::max<std::size_t>(from, 1); i < to; ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) t.push_back(static_cast<double>(i - 1) + -s[i - 1] / double(s[i] - s[i - 1]));
  }
  return t;
}

// The mean frequency (Hz) over whole cycles between the first and last
// rising crossing in [from, to).
inline double measuredFrequency(const std::vector<std::int16_t>& s, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  const auto t = risingCrossings(s, from, to);
  if (t.size() < 2) return 0;
  return (t.size() - 1) / (t.back() - t.front()) * kRate;
}

inline double dB(double ratio) { return 20.0 * std::log10(ratio); }

// FNV-1a (64-bit) over the samples as little-endian 16-bit words: the
// fingerprint a golden test keeps of a render (renderWrites in timed_opl2.h).
inline std::uint64_t fingerprint(const std::vector<std::int16_t>& samples) {
  std::uint64_t h = 0xCBF29CE484222325u;
  for (const std::int16_t s : samples) {
    const auto u = static_cast<std::uint16_t>(s);
    for (const std::uint8_t byte : {static_cast<std::uint8_t>(u & 0xFF), static_cast<std::uint8_t>(u >> 8)}) {
      h = (h ^ byte) * 0x100000001B3u;
    }
  }
  return h;
}

}  // namespace drift::opl2::test
