// The chip's fixed tables: the two ROMs of the operator's output stage and
// the small schedules of the phase and envelope generators, in the formats
// the chip uses them.
//
// Units used throughout:
//   log unit       1/256 of a factor of two in amplitude (0.0235 dB): the
//                  operator adds attenuations in this unit and turns the sum
//                  into a linear value once, through the exponential ROM.
//   envelope unit  8 log units = 0.1875 dB (nominally; exactly 2^(-1/32)).
//                  The envelope, total level (4 units a step: 0.75 dB),
//                  key-scale level and tremolo are all in this unit; their
//                  sum, capped at 511, is shifted left by 3 into log units.
//   phase index    1/1024 of a cycle (10 bits).
#pragma once

#include <array>
#include <cstdint>

namespace drift::opl2 {

// The quarter-wave logarithmic sine ROM: 256 entries of 12 bits,
//   logSin[i] = round(-log2(sin((i + 0.5) * pi / 512)) * 256),
// the attenuation of a sine's first quarter in log units (2137 at i = 0,
// 0 at i = 255). The half-sample offset keeps the ROM free of a zero and
// makes the quarter mirror exactly.
const std::array<std::uint16_t, 256>& logSinRom();

// The exponential ROM: 256 entries of 10 bits,
//   exp[i] = round((2^(i / 256) - 1) * 1024),
// the fraction of a power of two (0 at i = 0, 1018 at i = 255). A total
// attenuation L (log units) becomes the 13-bit magnitude
//   ((exp[~L & 0xFF] | 0x400) << 1) >> (L >> 8),
// 4084 at L = 0, 0 from L = 3072 on.
const std::array<std::uint16_t, 256>& expRom();

// Largest log attenuation that can give a non-zero magnitude, plus one: from
// here on the output stage shifts everything out.
inline constexpr std::uint32_t kSilentLog = 12 << 8;  // 3072

// The magnitude for every log attenuation 0..kSilentLog (the formula above
// evaluated once; the last entry, 0, stands for every larger attenuation).
const std::array<std::int16_t, kSilentLog + 1>& magnitudeTable();

// The operator's signed output for a wave entry plus an attenuation, in one
// look-up: entries [0, kOutputSpan) hold the magnitude for a log attenuation
// x (magnitudeTable, 0 from kSilentLog on), entries [kOutputSpan, 2 *
// kOutputSpan) its one's complement for the negative half-wave (-1 where the
// magnitude is 0). x runs to kSilentLog * 2: a wave entry's log attenuation
// is at most kSilentLog, and so is an operator's attenuation once capped
// (every attenuation from kSilentLog on gives 0 anyway).
inline constexpr std::uint32_t kOutputSpan = 2 * kSilentLog + 1;  // 6145
const std::array<std::int16_t, 2 * kOutputSpan>& outputTable();

// The four waveforms as 1024 phase-index entries each: the offset into
// outputTable of the entry's log attenuation (log-sine, or kSilentLog where
// the wave is silent), plus kOutputSpan on a negative half-wave.
// 0 sine; 1 half sine (second half silent); 2 absolute sine (both halves
// positive); 3 quarter sine (first and third quarters rising, the rest silent).
const std::array<std::array<std::uint16_t, 1024>, 4>& waveTables();

// The frequency multiplier, twice its value so that 0.5 stays whole:
// register values 0..15 multiply by 0.5, 1, 2, ..., 9, 10, 10, 12, 12, 15, 15.
inline constexpr std::array<std::uint8_t, 16> kMultiplierTimesTwo = {
    1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};

// Key-scale level ROM: the attenuation of the F-number's top four bits at
// block 8, in 0.75 dB steps (an octave is 8 steps at 6 dB/octave). The
// attenuation in envelope units is  max(0, rom * 4 - (8 - block) * 32),
// then shifted right by 1 (3 dB/oct), 2 (1.5 dB/oct) or 0 (6 dB/oct).
inline constexpr std::array<std::uint8_t, 16> kKeyScaleRom = {
    0, 32, 40, 45, 48, 51, 53, 55, 56, 58, 59, 60, 61, 62, 63, 64};

// Register bits 7-6 of 0x40-0x55 to the right shift of the key-scale
// attenuation; the bit order is the chip's (01 is 3 dB/oct, 10 is 1.5 dB/oct).
// kKeyScaleOff: no key-scale attenuation.
inline constexpr std::uint8_t kKeyScaleOff = 0xFF;
inline constexpr std::array<std::uint8_t, 4> kKeyScaleShift = {kKeyScaleOff, 1, 2, 0};

// Envelope schedule. An effective rate r = 4 * R + k (R = r >> 2, k = r & 3)
// steps the envelope as follows. Rates up to 47 run on the global envelope
// counter C, which counts samples from power-on but runs kEnvelopeCounterLag
// samples behind the sample index j (C = j - 4, modulo 2^64):
//   R = 0          never
//   R = 1..11      in slots every 2^(12 - R) samples (C a multiple of that);
//                  slot number (C >> (12 - R)) & 7 steps by 1 when
//                  kSlotStep[k] has that bit set: 4, 5, 6 or 7 slots of 8
// Rates 48-59 step every sample, on the sample index itself:
//   R = 12..14     by 2^(R - 13 + b), b = kSampleStepBit[k] bit
//                  ((j - 2) >> 1) & 3: each entry of the pattern holds for two
//                  samples. At R = 12 with b = 0 the step is a half: 1 on
//                  odd j only
//   R = 15         every sample by 4 (the attack is immediate instead, at
//                  the key-on alone)
// With it the datasheet's attack and decay times come out exactly in
// samples (rate 4: 69 slots of 2048 samples for the 35 attack steps).
inline constexpr std::array<std::uint8_t, 4> kSlotStep = {
    0b10101010,   // k = 0: slots 1, 3, 5, 7
    0b10111010,   // k = 1: slots 1, 3, 4, 5, 7
    0b11101110,   // k = 2: slots 1, 2, 3, 5, 6, 7
    0b11111110};  // k = 3: slots 1..7
// b for pattern entries 0..3 in bits 0..3.
inline constexpr std::array<std::uint8_t, 4> kSampleStepBit = {
    0b0000,   // k = 0: 0 0 0 0
    0b0001,   // k = 1: 1 0 0 0
    0b0101,   // k = 2: 1 0 1 0
    0b0111};  // k = 3: 1 1 1 0

// The envelope step of rate `rate` (48..63) in sample j; 0 where rate 48-51
// take no step.
constexpr int sampleStep(int rate, std::uint64_t j) {
  const int r = rate >> 2;
  if (r >= 15) return 4;
  const int b = (kSampleStepBit[rate & 3] >> (((j - 2) >> 1) & 3)) & 1;
  if (r == 12) return b ? 1 : static_cast<int>(j & 1);
  return 1 << (r - 13 + b);
}
inline constexpr std::uint64_t kEnvelopeCounterLag = 4;

}  // namespace drift::opl2
