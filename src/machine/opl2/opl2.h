// The YM3812 (OPL2) FM synthesizer: nine channels of two operators, the
// rhythm section, the two timers and the status byte, rendered at the chip's
// own sample rate of 3,579,545 / 72 = 49,715.9 Hz. The chip never knows wall
// time: it makes samples when asked, and register writes act between samples.
//
// Register map (addresses the chip decodes; every other address is ignored):
//   0x01        bit 5 waveform-select enable (off: every operator plays a
//               sine whatever 0xE0-0xF5 hold); bits 7-6, 4-0 test, ignored
//   0x02        timer 1 preset (steps of 4 samples, 80.5 us)
//   0x03        timer 2 preset (steps of 16 samples, 321.8 us)
//   0x04        bit 7 reset both flags (the other bits of the write are ignored);
//               bit 6 mask timer 1, bit 5 mask timer 2; bit 1 start timer 2,
//               bit 0 start timer 1
//   0x08        bit 7 CSM (timer 1 overflow keys every operator on, then off
//               one sample later); bit 6 note select (the F-number bit that
//               key-scale rate uses: 0 bit 9, 1 bit 8)
//   Operator groups, 0x20-0x35 / 0x40-0x55 / 0x60-0x75 / 0x80-0x95 / 0xE0-0xF5:
//   the low five bits select the operator; 0-5, 8-13, 16-21 are used, 6, 7,
//   14, 15 are not. Offset o is channel (o >> 3) * 3 + (o & 7) % 3, the
//   modulator for (o & 7) < 3, the carrier otherwise.
//     0x20+o    bit 7 AM (tremolo), 6 VIB (vibrato), 5 EGT (1: hold the
//               sustain level until key-off; 0: go on at the release rate),
//               4 KSR (key-scale rate), bits 3-0 frequency multiplier
//     0x40+o    bits 7-6 key-scale level (00 none, 10 1.5, 01 3, 11 6 dB/oct),
//               bits 5-0 total level (attenuation in 0.75 dB steps)
//     0x60+o    bits 7-4 attack rate, 3-0 decay rate
//     0x80+o    bits 7-4 sustain level (3 dB steps; 15 is 93 dB), 3-0 release rate
//     0xE0+o    bits 1-0 waveform (0 sine, 1 half, 2 absolute, 3 quarter)
//   Channel groups, c = 0..8:
//     0xA0+c    F-number bits 7-0
//     0xB0+c    bit 5 key on, bits 4-2 block, bits 1-0 F-number bits 9-8
//     0xC0+c    bits 3-1 modulator feedback, bit 0 connection (0 FM, 1 additive)
//   0xBD        bit 7 tremolo depth (1: 4.8 dB, 0: 1 dB), bit 6 vibrato depth
//               (1: 14 cents, 0: 7 cents), bit 5 rhythm mode, bits 4-0 key on
//               of bass drum, snare, tom-tom, cymbal, hi-hat
//
// Status byte: bit 7 IRQ (either flag), bit 6 timer 1 flag, bit 5 timer 2
// flag, bits 4-0 zero.
//
// Output: one signed 16-bit sample per chip sample, the plain sum of the
// channels' digital outputs clipped to -32768..32767. An operator's output is
// 13-bit signed (magnitude up to 4084; the negative half-wave is the one's
// complement, so a silent operator outputs 0 or -1); a channel outputs its
// carrier (FM) or both operators (additive); in rhythm mode the bass drum,
// hi-hat + snare and tom-tom + cymbal channels count twice. One sample unit
// is one unit of the chip's output; a full-level single channel peaks at
// +-4084 (-18 dBFS).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "chip_clock.h"
#include "timers.h"

namespace drift::opl2 {

// The clock (3,579,545 Hz, 72 clocks a sample) is chip_clock.h's.
using chipclock::kClocksPerSample;
using chipclock::kMasterClock;
inline constexpr int kChannels = 9;
inline constexpr int kOperators = 18;
inline constexpr std::uint16_t kAllChannels = 0x1FF;

class Opl2 {
 public:
  Opl2();

  // Power-on state: every register 0, every envelope at its maximum
  // attenuation, phases, counters and timers 0. Output: exactly 0.
  void reset();

  // A register write between two samples (before the next one rendered).
  void write(std::uint8_t reg, std::uint8_t value);

  // The status byte as it reads before the next sample's output: timer
  // overflows up to and including the next sample's start count.
  std::uint8_t readStatus() const { return statusAt(sample_); }
  // The status byte at a later sample index (>= sample()), the chip left as
  // it is meanwhile: timers run without being rendered.
  std::uint8_t statusAt(std::uint64_t sampleIndex) const;

  // The next n samples. Channels whose bit in `heard` is clear are computed
  // all the same but left out of the mix (a channel bit 0..8).
  void render(std::int16_t* out, std::size_t n, std::uint16_t heard = kAllChannels);
  // Advances n samples without output (the same state as render).
  void skip(std::size_t n);

  // Samples rendered since power-on: the index of the next sample.
  std::uint64_t sample() const { return sample_; }

  // The largest magnitude each channel's output reached since the last call
  // (before the mask of `render`): for level meters.
  std::array<std::uint16_t, kChannels> takeChannelPeaks();

  // Probes for tests and displays. Operator 0 is channel 0's modulator, 1 its
  // carrier, ..., 2c the modulator and 2c + 1 the carrier of channel c.
  std::uint16_t envelope(int op) const { return ops_[op].env; }
  // Envelope + total level + key-scale level + tremolo, capped at 511
  // (envelope units).
  std::uint16_t attenuation(int op) const { return ops_[op].att; }

 private:
  enum class Stage : std::uint8_t { Attack, Decay, Sustain, Release };

  // Key sources, ORed: the operator sounds while any is set.
  static constexpr std::uint8_t kKeyChannel = 1;
  static constexpr std::uint8_t kKeyRhythm = 2;
  static constexpr std::uint8_t kKeyCsm = 4;

  static constexpr std::uint64_t kNever = ~std::uint64_t{0};

  struct Operator {
    // Hot: read by the sample loop.
    std::uint32_t phase = 0;      // accumulator in 2^-19 cycles; bits 18-9 are the phase index
    std::uint32_t increment = 0;  // per sample, same unit
    std::uint32_t att8 = 12 << 8;   // total attenuation in log units, capped at 3072 (silent from there)
    const std::uint16_t* wave = nullptr;  // waveTables() row in use

    // Envelope generator.
    std::uint16_t env = 511;  // 9 bits, envelope units: 0 loudest, 511 silent
    std::uint16_t att = 511;  // env + levels + tremolo, capped at 511, envelope units
    Stage stage = Stage::Release;
    std::uint8_t key = 0;     // kKey* bits
    std::uint64_t nextStep = kNever;  // sample index of the next envelope step

    // Registers, unpacked.
    bool am = false, vib = false, egt = false, ksr = false;
    std::uint8_t multTimesTwo = 1;
    std::uint8_t kslShift = 0xFF;
    std::uint8_t totalLevel = 0;  // 6 bits
    std::uint8_t attackRate = 0, decayRate = 0, sustainLevel = 0, releaseRate = 0;  // 4 bits each
    std::uint8_t waveform = 0;     // register value, 2 bits
    // Derived from the channel's F-number and block.
    std::uint8_t keyScaleRate = 0;  // block * 2 + note-select bit, before the KSR shift
    std::uint16_t keyScaleLevel = 0;  // envelope units
  };

  struct Channel {
    std::uint16_t fnum = 0;  // 10 bits
    std::uint8_t block = 0;  // 3 bits
    std::uint8_t feedback = 0;  // 3 bits
    bool additive = false;
    // The modulator's last two outputs, for feedback: [0] newest.
    std::int32_t history[2] = {0, 0};
  };


  void writeOperator(int op, std::uint8_t group, std::uint8_t value);
  void writeChannel(int ch, std::uint8_t group, std::uint8_t value);
  void writeRhythm(std::uint8_t value);
  // Takes timer 1's overflows up to sample_; in CSM mode an overflow keys
  // every operator on until the next sample.
  void settleTimer1();

  void setKey(int op, std::uint8_t source, bool on);
  void updateFrequency(int ch);         // increments, key-scale rate and level of both operators
  void updateIncrement(int op);         // the phase increment with vibrato
  void updateAttenuation(int op);       // att8 from envelope, levels and tremolo
  void updateWave(int op);
  int effectiveRate(const Operator& o) const;
  void scheduleEnvelope(int op, std::uint64_t from);
  void stepEnvelope(int op);
  void enterDecayOrSustain(Operator& o);
  void refreshNextEvent();

  // Applies what happens at the start of sample_: timer overflows with CSM,
  // tremolo and vibrato positions, envelope steps.
  void runEvents();
  void renderBlock(std::int32_t* mix, std::size_t n, std::uint16_t heard);
  void renderRhythm(std::int32_t* mix, std::size_t n, std::uint16_t heard);
  void advanceNoise(std::size_t n);

  std::array<Operator, kOperators> ops_{};
  std::array<Channel, kChannels> channels_{};
  Timers timers_;  // registers 0x02-0x04 and the status (timers.h)
  bool waveSelect_ = false;
  bool csm_ = false;
  bool noteSelect_ = false;
  bool deepTremolo_ = false;
  bool deepVibrato_ = false;
  bool rhythm_ = false;
  bool csmKeyed_ = false;  // CSM keyed every operator at the last overflow
  std::uint8_t rhythmKeys_ = 0;

  std::uint64_t sample_ = 0;           // the global sample counter: index of the next sample
  std::uint8_t tremolo_ = 0;           // current tremolo attenuation, envelope units
  std::uint8_t vibratoPos_ = 0;        // 0..7
  std::uint32_t noise_ = 1;            // 23-bit noise shift register
  std::uint64_t nextEvent_ = 0;        // earliest sample with something to apply
  std::array<std::uint16_t, kChannels> peaks_{};
};

}  // namespace drift::opl2
