// The YM3812 (OPL2) FM synthesizer: nine channels of two operators, the
// rhythm section, the two timers and the status byte, rendered at the chip's
// own sample rate of 3,579,545 / 72 = 49,715.9 Hz. The chip never knows wall
// time: it makes samples when asked, and register writes act between samples.
//
// Registers: the map and every register's bits are drawn in opl2.cpp beside
// the code that decodes them (write(), writeOperator(), writeChannel(),
// writeRhythm()); the timers' 0x02-0x04 and the status byte in timers.h.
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

  // A register write between two samples: the chip has taken the envelope
  // steps of the next sample already (each sample's steps come before its
  // writes), and the write changes what that sample computes, which is
  // output one sample later (render).
  void write(std::uint8_t reg, std::uint8_t value);

  // The status byte as it reads before the next sample's output: timer
  // overflows up to and including the next sample's start count.
  std::uint8_t readStatus() const { return statusAt(sample_); }
  // The status byte at a later sample index (>= sample()), the chip left as
  // it is meanwhile: timers run without being rendered.
  std::uint8_t statusAt(std::uint64_t sampleIndex) const;

  // The next n samples. The chip's output in sample s is the mix it
  // computed in sample s - 1 (0 in sample 0): every change is heard one
  // sample after the sample whose state it changed. Channels whose bit in
  // `heard` is clear are computed all the same but left out of the mix (a
  // channel bit 0..8), as the mask stood when the sample was computed.
  void render(std::int16_t* out, std::size_t n, std::uint16_t heard = kAllChannels);
  // Advances n samples without output (the same state as render).
  void skip(std::size_t n);

  // Samples rendered since power-on: the index of the next sample.
  std::uint64_t sample() const { return sample_; }

  // The largest magnitude each channel's output reached since the last call
  // (before the mask of `render`), while peaks are tracked: for level
  // meters. Tracking costs time in every sample, so it is off until asked
  // for (a reset leaves it as it is).
  void trackPeaks(bool on) { trackPeaks_ = on; }
  std::array<std::uint16_t, kChannels> takeChannelPeaks();

  // For tests: every melodic channel through the one general sample loop (the
  // masks for FM, additive and muted voices, the full feedback chain) instead
  // of the loops for the common cases (all FM and heard; both operators
  // silent), which must give the same samples.
  void usePlainLoop(bool on) { plainLoop_ = on; }

  // Probes for tests and displays, as the next sample (sample()) computes
  // them before any further write: its envelope steps and key changes are
  // taken. Operator 0 is channel 0's modulator, 1 its carrier, ..., 2c the
  // modulator and 2c + 1 the carrier of channel c.
  std::uint16_t envelope(int op) const { return ops_[op].env; }
  // Envelope + total level + key-scale level + tremolo, capped at 511
  // (envelope units).
  std::uint16_t attenuation(int op) const { return ops_[op].att; }

  // The sample loop's view of a channel, for opl2.cpp's renderers (not for
  // callers): kept up to date by the register writes and envelope steps, and
  // the home of the channel's phases and feedback history. In each sample the
  // modulator is computed first; in FM its output (13 bits, in phase-index
  // units) offsets the carrier's phase. Feedback offsets the modulator's own
  // phase by the sum of its last two outputs shifted right by 9 - FB (FB 7:
  // up to +-4 pi). The masks let every channel run the same branch-free code.
  static constexpr std::uint32_t kSilentAtt = 12 << 8;  // kSilentLog of tables.h
  struct Voice {
    std::uint32_t modPhase = 0, modIncrement = 0, modAtt = kSilentAtt;  // phase 10.9, att8 (Operator)
    std::uint32_t carPhase = 0, carIncrement = 0, carAtt = kSilentAtt;
    const std::uint16_t* modWave = nullptr;
    const std::uint16_t* carWave = nullptr;
    std::int32_t history0 = 0, history1 = 0;  // the modulator's last two outputs, newest first
    // Feedback: (sum of the last two outputs) * feedbackScale >> 9, the
    // scale 2^FB (0 without feedback): the sum shifted right by 9 - FB.
    std::int32_t feedbackScale = 0;
    std::int32_t fmMask = -1;         // all ones for FM: the modulator reaches the carrier's phase, not the output
    std::int32_t heardMask = -1;      // all ones when the channel is in the mix (render's mask)
    std::int32_t peak = 0;            // the block's largest magnitude, when peaks are tracked
  };

  // The noise register at the start of the next sample (nextNoise below).
  std::uint32_t noise() const;

  // The noise register: 23 bits, 1 at power-on. It steps once per operator
  // slot, 36 times a sample, rhythm mode or not: each step shifts it right by
  // one and (bit 0 XOR bit 14) enters at bit 22, a maximal-length sequence of
  // period 2^23 - 1. The hi-hat plays its bit 0 after the sample's 13th step
  // (bit 13 of the sample's starting value), the snare after the 16th (bit
  // 16); renderRhythm in opl2.cpp.
  static constexpr std::uint32_t nextNoise(std::uint32_t r) { return (r >> 1) | (((r ^ (r >> 14)) & 1) << 22); }
  // Nine steps at once: the nine bits entering depend only on bits 0-22.
  static constexpr std::uint32_t nextNoise9(std::uint32_t r) {
    return (r >> 9) | (((r ^ (r >> 14)) & 0x1FF) << 14);
  }
  static constexpr std::uint32_t nextNoiseSample(std::uint32_t r) {
    return nextNoise9(nextNoise9(nextNoise9(nextNoise9(r))));
  }
  // The register n samples on (n * 36 steps), in about log2(n) steps.
  static std::uint32_t noiseAfterSamples(std::uint32_t r, std::uint64_t n);

 private:
  enum class Stage : std::uint8_t { Attack, Decay, Sustain, Release };

  // Key sources, ORed: the operator sounds while any is set.
  static constexpr std::uint8_t kKeyChannel = 1;
  static constexpr std::uint8_t kKeyRhythm = 2;
  static constexpr std::uint8_t kKeyCsm = 4;

  static constexpr std::uint64_t kNever = ~std::uint64_t{0};

  // Fixed-point formats of the hot fields (units in tables.h):
  //
  //   phase      | 31..19        | 18..9       | 8..0     |   10.9 fixed point in 1/1024 cycle:
  //              | whole cycles  | phase index | fraction |   bits 18-9 index the 1024-entry wave
  //                (dropped)                                   (plus modulation), 2^-19 cycle a unit
  //   increment  the same 10.9 format, added to phase every sample:
  //              ((fnum << block) >> 1) * mult2 >> 1 (updateIncrement)
  //   att8       | 11..8   | 7..0     |   4.8 fixed point in octaves of attenuation (log
  //              | octaves | fraction |   units, 1/256 octave = 0.0235 dB), capped at 3072
  //                                        = 12.0 (silent). Added to the wave entry's
  //                                        log-sine: the sum's octaves shift the output right,
  //                                        its fraction (complemented) indexes the exp ROM
  //   env, att   | 8..5    | 4..0     |   4.5 fixed point in octaves (envelope units, 1/32
  //              | octaves | fraction |   octave = 0.1875 dB), 0..511; att8 = att << 3
  struct Operator {
    // Hot: read by the sample loop (copied into its Voice; the phase lives there).
    std::uint32_t increment = 0;  // per sample, 10.9
    std::uint32_t att8 = kSilentAtt;  // total attenuation, 4.8 log units, capped at kSilentLog (3072)
    const std::uint16_t* wave = nullptr;  // waveTables() row in use

    // Envelope generator.
    std::uint16_t env = 511;  // envelope level, 4.5: 0 loudest, 511 silent
    std::uint16_t att = 511;  // env + total level * 4 + key-scale level + tremolo, capped at 511, 4.5
    Stage stage = Stage::Release;
    std::uint8_t key = 0;     // kKey* bits as written
    // The key as the envelope step last saw it. The chip samples the key bits
    // once a sample, in the envelope step, which comes before the sample's
    // writes: a write changes `key` at once but the stage only in the next
    // sample's step (sampleKeys), so an off and an on written within one
    // sample are never seen.
    bool keyed = false;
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
    std::uint16_t fnum = 0;  // 10 bits: f = fnum * 2^block * mult * 49,715.9 Hz / 2^20
    std::uint8_t block = 0;  // 3 bits: the octave, a left shift of fnum
    std::uint8_t feedback = 0;  // 3 bits
    bool additive = false;
  };

  std::uint32_t& phaseOf(int op) { return (op & 1) ? voices_[op >> 1].carPhase : voices_[op >> 1].modPhase; }


  void writeOperator(int op, std::uint8_t group, std::uint8_t value);
  void writeChannel(int ch, std::uint8_t group, std::uint8_t value);
  void writeRhythm(std::uint8_t value);
  // Takes timer 1's overflows up to sample_; in CSM mode an overflow keys
  // every operator on until the next sample.
  void settleTimer1();

  void setKey(int op, std::uint8_t source, bool on);
  void sampleKeys();
  void updateFrequency(int ch);         // increments, key-scale rate and level of both operators
  void updateIncrement(int op);         // the phase increment with vibrato
  void updateAttenuation(int op);       // att8 from envelope, levels and tremolo
  void updateWave(int op);
  int effectiveRate(const Operator& o) const;
  void scheduleEnvelope(int op, std::uint64_t from);
  void stepEnvelope(int op);
  void enterDecayOrSustain(Operator& o);
  void refreshNextEvent();
  void refreshModulation();

  // Applies what happens at the start of sample_, before its writes:
  // tremolo and vibrato positions, envelope steps, key changes, timer
  // overflows with CSM. Called once sample_ - 1 is computed.
  void runEvents();
  void renderBlock(std::int32_t* mix, std::size_t n, std::uint16_t heard);
  void renderRhythm(std::int32_t* mix, std::size_t n, std::uint16_t heard);
  void syncNoise();

  std::array<Operator, kOperators> ops_{};
  std::array<Channel, kChannels> channels_{};
  std::array<Voice, kChannels> voices_{};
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
  std::uint64_t nextModulation_ = kNever;  // the next sample whose tremolo or vibrato changes an operator
  std::uint32_t noise_ = 1;            // 23-bit noise register at the start of sample noiseSample_
  std::uint64_t noiseSample_ = 0;      // the noise register is brought up to date when it is played
  std::uint32_t lastCymbalPhase_ = 0;  // channel 8 carrier's phase counter in the sample before sample_
  std::int32_t held_ = 0;              // the mix computed for sample_ - 1, output with sample_ (render)
  std::uint64_t nextEvent_ = 0;        // earliest sample with something to apply
  std::uint64_t keySample_ = kNever;   // the next sample whose step sees a change of key bits
  std::array<std::uint16_t, kChannels> peaks_{};
  bool trackPeaks_ = false;
  bool plainLoop_ = false;
  const std::uint16_t* sine_;  // waveTables()[0]: the one wave with a negative half-wave
};

}  // namespace drift::opl2
