// The run's sound path: the FM chip's samples through audio::ChipSound
// (libsoxr to the output rate, then the volume). What comes out is what the
// window plays and what --wav records, in both modes, so the same virtual
// run gives the same samples.
#pragma once

#include "chip_sound.h"

namespace drift::host {

// The rate the window asks the sound device for, and the rate of a headless
// --wav recording.
inline constexpr int kSoundRate = 48'000;
// Headless --rate: the rates a --wav recording may have. kChipWavRate, the
// chip's own rate to the nearest hertz, takes the chip's samples untouched.
inline constexpr int kMinWavRate = 8'000;
inline constexpr int kMaxWavRate = 192'000;
inline constexpr int kChipWavRate = 49'716;
// --volume: per cent of the chip's level; above 100 amplifies, clipping at
// the 16-bit limits.
inline constexpr int kDefaultVolume = 100;
inline constexpr int kMaxVolume = 200;

// SoundPath(outputRate, volumePercent); process(chip, out) appends the output
// for the chip's next samples, finish(out) what the converter still holds.
using SoundPath = audio::ChipSound;

}  // namespace drift::host
