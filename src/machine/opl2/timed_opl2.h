// The chip fed with register writes stamped with virtual time: every write
// first renders the samples before the one its time falls in, then takes
// effect, so the sound is sample-exact whatever the caller's chunking.
//
// Time to samples: the write at t ns lands in sample chipSampleAt(t)
// (chip_clock.h), computed from t each time, so no rounding accumulates over
// any length of run. Writes come in time order; one stamped before the samples
// already rendered takes effect at once (it cannot reach the past).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "chip_clock.h"
#include "opl2.h"

namespace drift::opl2 {

class TimedOpl2 {
 public:
  // Receives the rendered samples in order, in pieces of up to kChunk.
  using Output = std::function<void(const std::int16_t* samples, std::size_t n)>;
  static constexpr std::size_t kChunk = 1024;

  explicit TimedOpl2(Output output = {}) : output_(std::move(output)) {}

  // Renders up to t's sample, then writes. Fits FmChip's register-write sink:
  //   fm.onRegisterWrite([&](const auto& w) { timed.write(w.time, w.reg, w.value); });
  void write(std::uint64_t ns, std::uint8_t reg, std::uint8_t value) {
    writeAtSample(chipclock::chipSampleAt(ns), reg, value);
  }
  void writeAtSample(std::uint64_t sample, std::uint8_t reg, std::uint8_t value) {
    renderToSample(sample);
    chip_.write(reg, value);
  }

  // Renders every sample before the one at t (or before `sample`).
  void renderTo(std::uint64_t ns) { renderToSample(chipclock::chipSampleAt(ns)); }
  void renderToSample(std::uint64_t sample) {
    while (chip_.sample() < sample) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, sample - chip_.sample()));
      chip_.render(buffer_, n, heard_);
      if (output_) output_(buffer_, n);
    }
  }

  // The status byte as a read at time t finds it (no samples are rendered).
  std::uint8_t readStatus(std::uint64_t ns) const {
    const std::uint64_t s = chipclock::chipSampleAt(ns);
    return chip_.statusAt(s > chip_.sample() ? s : chip_.sample());
  }

  // Channels in the output (bit c for channel c); the others still run.
  void setHeard(std::uint16_t mask) { heard_ = mask; }

  Opl2& chip() { return chip_; }
  const Opl2& chip() const { return chip_; }

 private:
  Opl2 chip_;
  Output output_;
  std::uint16_t heard_ = kAllChannels;
  std::int16_t buffer_[kChunk];
};

// The samples from power-on up to (not including) the one at `end` ns, of a
// chip given `writes` (records with time in ns, reg and value, in time order;
// FmChip::RegisterWrite is one).
template <class Write>
std::vector<std::int16_t> renderWrites(const std::vector<Write>& writes, std::uint64_t end,
                                       std::uint16_t heard = kAllChannels) {
  std::vector<std::int16_t> out;
  out.reserve(static_cast<std::size_t>(chipclock::chipSampleAt(end)));
  TimedOpl2 timed([&](const std::int16_t* s, std::size_t n) { out.insert(out.end(), s, s + n); });
  timed.setHeard(heard);
  for (const auto& w : writes) {
    if (w.time >= end) break;
    timed.write(w.time, w.reg, w.value);
  }
  timed.renderTo(end);
  return out;
}

}  // namespace drift::opl2
