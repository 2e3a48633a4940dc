// The FM chip's sound as it is heard: the chip's samples at its own rate
// (kChipRate, 3,579,545 / 72 = 49,715.9 Hz) converted to an output rate by
// Resampler (libsoxr), then scaled by a gain: the volume, and an optional
// fade-out. The drift window, drift --wav and drift-song's render and play
// all take their samples from here, so the same chip samples give the same
// output samples wherever they are played or written.
//
// Output sample k is the k-th sample the converter gives out (the converter
// holds a few milliseconds back until more input, or finish(), comes). The
// gain is applied as samples are taken, so a fade set while converted
// samples wait to be taken still reaches them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "chip_clock.h"
#include "resampler.h"

namespace drift::audio {

inline constexpr double kChipRate = chipclock::kSampleRate;

// Scales each sample by percent / 100, rounded to nearest (halves away from
// zero), clipped to -32768..32767.
void applyVolume(std::span<std::int16_t> samples, int percent);

// How many output samples ChipSound gives in all, once finished, for
// `chipSamples` of the chip's samples at a whole output rate: chipSamples x
// outputRate / kChipRate rounded to nearest, the length libsoxr makes. Never
// a tie: that would need 2 x chipSamples x outputRate x 72, an even number, to
// be an odd multiple of 3,579,545. Silence stays silence through the
// converter, the volume and the fade, so this many zeros are the whole output
// of a silent input: a run without the chip writes them without converting.
std::uint64_t convertedLength(std::uint64_t chipSamples, int outputRate);

class ChipSound {
 public:
  // Throws std::runtime_error when libsoxr refuses the rate. An output rate
  // equal to kChipRate passes the chip's samples through unconverted.
  explicit ChipSound(double outputRate, int volumePercent = 100);

  double outputRate() const { return resampler_.outputRate(); }

  // Converts the chip's next samples; their output waits to be taken.
  void convert(std::span<const std::int16_t> chip);
  // The chip's samples have ended: what the converter holds back is ready too.
  void finish();
  // Output samples converted and not yet taken.
  std::size_t ready() const { return ready_.size() - readyFrom_; }
  // Appends the next n output samples (n <= ready()) to `out`, gain applied.
  void take(std::size_t n, std::vector<std::int16_t>& out);
  // Output samples taken so far.
  std::uint64_t taken() const { return taken_; }

  // convert() then take() of everything ready; finish(out): finish() then
  // the same.
  void process(std::span<const std::int16_t> chip, std::vector<std::int16_t>& out);
  void finish(std::vector<std::int16_t>& out);

  // From output sample `start` on, the gain falls from 1 to 0 over `length`
  // samples along a quadratic curve (sample * remaining^2 / length^2, rounded
  // toward zero: smooth at the end, about -6 dB at 30 %), and the samples
  // from start + length on are 0. Samples already taken keep their gain.
  void setFade(std::uint64_t start, std::uint64_t length);

 private:
  // Scales out[first..] (output samples from taken_ on) and counts them taken.
  void applyGain(std::vector<std::int16_t>& out, std::size_t first);

  Resampler resampler_;
  int volume_;
  std::vector<std::int16_t> ready_;  // converted, from readyFrom_ on not yet taken
  std::size_t readyFrom_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t fadeStart_ = ~std::uint64_t{0};
  std::uint64_t fadeLength_ = 0;
};

}  // namespace drift::audio
