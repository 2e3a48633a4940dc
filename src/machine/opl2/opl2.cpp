#include "opl2.h"

#include <algorithm>
#include <cstdlib>

#include "tables.h"

namespace drift::opl2 {

namespace {

// Samples rendered at once into the 32-bit mix buffer on the stack.
constexpr std::size_t kBlock = 256;

// Tremolo: a triangle of 210 positions, one every 64 samples (13,440 samples,
// 3.70 Hz). Position p gives the level p for p <= 105, 210 - p after; the
// attenuation is level >> 2 (up to 26 units, 4.875 dB) when deep, level >> 4
// (up to 6 units, 1.125 dB) otherwise.
constexpr std::uint64_t kTremoloStep = 64;
constexpr std::uint32_t kTremoloPositions = 210;
// Vibrato: eight positions, one every 1024 samples (8,192 samples, 6.07 Hz).
constexpr int kVibratoShift = 10;

std::uint8_t tremoloAt(std::uint64_t s, bool deep) {
  const auto p = static_cast<std::uint32_t>((s / kTremoloStep) % kTremoloPositions);
  const std::uint32_t level = p <= 105 ? p : kTremoloPositions - p;
  return static_cast<std::uint8_t>(level >> (deep ? 2 : 4));
}

// Operator index (channel * 2 + 0 modulator / 1 carrier) for the low five bits
// of an operator register address; -1 for the addresses the chip skips:
//
//   offset o   | 0 1 2 | 3 4 5 | 8 9 10 | 11 12 13 | 16 17 18 | 19 20 21 | 6 7 14 15 22..31 |
//   channel    | 0 1 2 | 0 1 2 | 3 4 5  | 3 4 5    | 6 7 8    | 6 7 8    | ignored          |
//   operator   | mod   | car   | mod    | car      | mod      | car      |                  |
int operatorAt(std::uint8_t offset) {
  const int i = offset & 7;
  const int group = offset >> 3;
  if (i >= 6 || group >= 3) return -1;
  return (group * 3 + i % 3) * 2 + i / 3;
}

// One operator's output for a phase index (modulation already added) and a
// total attenuation in log units (capped at kSilentLog): the wave entry's log
// attenuation plus the operator's, through the exponential stage,
// complemented on the negative half-wave (both in outputTable).
inline std::int32_t operatorOut(const std::uint16_t* wave, std::uint32_t index, std::uint32_t att8,
                                const std::int16_t* outputs) {
  return outputs[wave[index & 1023] + att8];
}

}  // namespace

Opl2::Opl2() : sine_(waveTables()[0].data()) { reset(); }

void Opl2::reset() {
  ops_ = {};
  channels_ = {};
  voices_ = {};
  timers_ = Timers{};
  waveSelect_ = csm_ = noteSelect_ = deepTremolo_ = deepVibrato_ = rhythm_ = csmKeyed_ = false;
  rhythmKeys_ = 0;
  sample_ = 0;
  noise_ = 1;
  noiseSample_ = 0;
  lastCymbalPhase_ = 0;
  held_ = 0;
  peaks_ = {};
  for (int op = 0; op < kOperators; ++op) {
    updateWave(op);
    updateAttenuation(op);
  }
  keySample_ = kNever;
  refreshModulation();
  refreshNextEvent();  // sample 0's events: none
}

// ---------------------------------------------------------------------------
// Registers
//
// The address map; every address not listed is ignored:
//
//   0x01                        wave-select enable        below
//   0x02, 0x03, 0x04            timers                    timers.h
//   0x08                        CSM, note select          below
//   0x20-0x35  0x40-0x55  0x60-0x75  0x80-0x95  0xE0-0xF5
//                               operators                 writeOperator()
//   0xA0-0xA8  0xB0-0xB8  0xC0-0xC8
//                               channels 0-8              writeChannel()
//   0xBD                        depths, rhythm            writeRhythm()
//
//   0x01     | 7..6 | 5   | 4..0 |   WSE 1: the operators play the waveform of
//            | test | WSE | test |   0xE0+o; 0: every one a sine. test: ignored
//
//   0x08     | 7   | 6   | 5..0 |   CSM 1: timer 1's overflow keys every operator
//            | CSM | NTS | -    |   on, off one sample later. NTS: the F-number
//                                   bit key-scale rate takes: 0 bit 9, 1 bit 8

void Opl2::write(std::uint8_t reg, std::uint8_t value) {
  switch (reg & 0xE0) {
    case 0x00:
      switch (reg) {
        case 0x01: {
          const bool enable = (value & 0x20) != 0;
          if (enable != waveSelect_) {
            waveSelect_ = enable;
            for (int op = 0; op < kOperators; ++op) updateWave(op);
          }
          break;
        }
        case 0x02:
        case 0x03:
        case 0x04:
          // Timer 1's overflows up to now first: in CSM mode they key notes.
          settleTimer1();
          timers_.write(reg, value, sample_);
          if (csm_ && timers_.timer1.running) nextEvent_ = std::min(nextEvent_, timers_.timer1.nextOverflow);
          break;
        case 0x08:
          csm_ = (value & 0x80) != 0;
          if (noteSelect_ != ((value & 0x40) != 0)) {
            noteSelect_ = (value & 0x40) != 0;
            for (int ch = 0; ch < kChannels; ++ch) updateFrequency(ch);
          }
          if (csm_ && timers_.timer1.running) {
            nextEvent_ = std::min(nextEvent_, std::max(timers_.timer1.nextOverflow, sample_ + 1));
          }
          break;
        default:
          break;
      }
      break;
    case 0x20:
    case 0x40:
    case 0x60:
    case 0x80:
    case 0xE0: {
      const int op = operatorAt(reg & 0x1F);
      if (op >= 0) writeOperator(op, reg & 0xE0, value);
      break;
    }
    case 0xA0:
      if (reg == 0xBD) {
        writeRhythm(value);
      } else if ((reg & 0x0F) < kChannels) {
        writeChannel(reg & 0x0F, reg & 0xF0, value);
      }
      break;
    case 0xC0:
      if (reg <= 0xC8) writeChannel(reg & 0x0F, 0xC0, value);
      break;
    default:
      break;
  }
}

// The operator registers, o the offset (operatorAt):
//
//   0x20+o   | 7  | 6   | 5   | 4   | 3..0 |
//            | AM | VIB | EGT | KSR | MULT |
//     AM tremolo on; VIB vibrato on; EGT 1: hold the sustain level until key-off,
//     0: go on at the release rate; KSR 1: the rate takes the whole key-scale
//     rate, 0: its top two bits; MULT multiplier 0.5, 1 .. 10, 10, 12, 12, 15, 15
//
//   0x40+o   | 7..6 | 5..0 |   KSL key-scale level: 00 none, 10 1.5, 01 3,
//            | KSL  | TL   |   11 6 dB/octave; TL total level, 0.75 dB steps
//
//   0x60+o   | 7..4 | 3..0 |   AR attack rate, DR decay rate
//            | AR   | DR   |
//
//   0x80+o   | 7..4 | 3..0 |   SL sustain level, 3 dB steps (15: 93 dB);
//            | SL   | RR   |   RR release rate
//
//   0xE0+o   | 7..2 | 1..0 |   WS waveform (with WSE of 0x01): 0 sine, 1 half
//            | -    | WS   |   sine, 2 absolute sine, 3 quarter sine
void Opl2::writeOperator(int op, std::uint8_t group, std::uint8_t value) {
  Operator& o = ops_[op];
  switch (group) {
    case 0x20:
      o.am = (value & 0x80) != 0;
      o.vib = (value & 0x40) != 0;
      o.egt = (value & 0x20) != 0;
      o.ksr = (value & 0x10) != 0;
      o.multTimesTwo = kMultiplierTimesTwo[value & 0x0F];
      updateIncrement(op);
      refreshModulation();
      break;
    case 0x40:
      o.kslShift = kKeyScaleShift[value >> 6];
      o.totalLevel = value & 0x3F;
      updateFrequency(op / 2);
      break;
    case 0x60:
      o.attackRate = value >> 4;
      o.decayRate = value & 0x0F;
      break;
    case 0x80:
      o.sustainLevel = value >> 4;
      o.releaseRate = value & 0x0F;
      // A decay at the new level stops there; one past it goes on to silence.
      if (o.stage == Stage::Decay) enterDecayOrSustain(o);
      break;
    case 0xE0:
      o.waveform = value & 3;
      updateWave(op);
      return;
    default:
      return;
  }
  updateAttenuation(op);
  scheduleEnvelope(op, sample_ + 1);  // this sample's step is taken
}

// The channel registers, c = 0..8:
//
//   0xA0+c   | 7..0          |
//            | F-number 7..0 |
//
//   0xB0+c   | 7..6 | 5   | 4..2  | 1..0          |   KON key on (both operators);
//            | -    | KON | BLOCK | F-number 9..8 |   BLOCK the octave
//
//   0xC0+c   | 7..4 | 3..1 | 0   |   FB modulator feedback (0: none); CNT
//            | -    | FB   | CNT |   connection, 0: FM, 1: additive
void Opl2::writeChannel(int ch, std::uint8_t group, std::uint8_t value) {
  Channel& c = channels_[ch];
  switch (group) {
    case 0xA0:
      c.fnum = static_cast<std::uint16_t>((c.fnum & 0x300) | value);
      updateFrequency(ch);
      break;
    case 0xB0: {
      c.fnum = static_cast<std::uint16_t>((c.fnum & 0xFF) | ((value & 3) << 8));
      c.block = (value >> 2) & 7;
      updateFrequency(ch);
      const bool on = (value & 0x20) != 0;
      setKey(ch * 2, kKeyChannel, on);
      setKey(ch * 2 + 1, kKeyChannel, on);
      break;
    }
    case 0xC0:
      c.feedback = (value >> 1) & 7;
      c.additive = (value & 1) != 0;
      voices_[ch].feedbackScale = c.feedback ? 1 << c.feedback : 0;
      voices_[ch].fmMask = c.additive ? 0 : -1;
      break;
    default:
      break;
  }
}

//   0xBD     | 7   | 6   | 5   | 4  | 3  | 2   | 1   | 0  |
//            | DAM | DVB | RHY | BD | SD | TOM | CYM | HH |
//     DAM tremolo depth, 1: 4.8 dB, 0: 1 dB; DVB vibrato depth, 1: 14 cents,
//     0: 7 cents; RHY rhythm mode; BD .. HH key on of bass drum, snare,
//     tom-tom, cymbal and hi-hat (with RHY)
void Opl2::writeRhythm(std::uint8_t value) {
  const bool deepTremolo = (value & 0x80) != 0;
  const bool deepVibrato = (value & 0x40) != 0;
  if (deepTremolo != deepTremolo_) {
    deepTremolo_ = deepTremolo;
    for (int op = 0; op < kOperators; ++op) updateAttenuation(op);
    refreshModulation();
  }
  if (deepVibrato != deepVibrato_) {
    deepVibrato_ = deepVibrato;
    for (int op = 0; op < kOperators; ++op) updateIncrement(op);
  }
  rhythm_ = (value & 0x20) != 0;
  rhythmKeys_ = rhythm_ ? (value & 0x1F) : 0;
  // Bit to operator: 4 bass drum (channel 6, both), 3 snare (channel 7
  // carrier), 2 tom-tom (channel 8 modulator), 1 cymbal (channel 8 carrier),
  // 0 hi-hat (channel 7 modulator).
  setKey(12, kKeyRhythm, (rhythmKeys_ & 0x10) != 0);
  setKey(13, kKeyRhythm, (rhythmKeys_ & 0x10) != 0);
  setKey(15, kKeyRhythm, (rhythmKeys_ & 0x08) != 0);
  setKey(16, kKeyRhythm, (rhythmKeys_ & 0x04) != 0);
  setKey(17, kKeyRhythm, (rhythmKeys_ & 0x02) != 0);
  setKey(14, kKeyRhythm, (rhythmKeys_ & 0x01) != 0);
}

// ---------------------------------------------------------------------------
// Timers

void Opl2::settleTimer1() {
  if (timers_.timer1.settle(sample_) && csm_) {
    for (int op = 0; op < kOperators; ++op) setKey(op, kKeyCsm, true);
    csmKeyed_ = true;
    nextEvent_ = std::min(nextEvent_, sample_ + 1);
  }
}

std::uint8_t Opl2::statusAt(std::uint64_t s) const {
  return timers_.statusAt(s);
}

// ---------------------------------------------------------------------------
// Phase generator and levels

void Opl2::updateFrequency(int ch) {
  const Channel& c = channels_[ch];
  for (int op = ch * 2; op <= ch * 2 + 1; ++op) {
    Operator& o = ops_[op];
    // Key-scale rate: block and one F-number bit, 0..15.
    const int noteBit = (c.fnum >> (noteSelect_ ? 8 : 9)) & 1;
    o.keyScaleRate = static_cast<std::uint8_t>(c.block * 2 + noteBit);
    if (o.kslShift == kKeyScaleOff) {
      o.keyScaleLevel = 0;
    } else {
      const int raw = kKeyScaleRom[c.fnum >> 6] * 4 - (8 - c.block) * 32;
      o.keyScaleLevel = static_cast<std::uint16_t>(std::max(raw, 0) >> o.kslShift);
    }
    updateIncrement(op);
    updateAttenuation(op);
    scheduleEnvelope(op, sample_ + 1);
  }
}

void Opl2::updateIncrement(int op) {
  Operator& o = ops_[op];
  const Channel& c = channels_[op / 2];
  std::uint32_t f = c.fnum;
  if (o.vib) {
    // Vibrato moves the F-number by its top three bits: positions 0..7 add
    // 0, +1/2, +1, +1/2, 0, -1/2, -1, -1/2 of them, halved again when shallow.
    const auto position = static_cast<unsigned>((sample_ >> kVibratoShift) & 7);
    int d = c.fnum >> 7;
    if ((position & 3) == 0) d = 0;
    if (position & 1) d >>= 1;
    if (!deepVibrato_) d >>= 1;
    f = static_cast<std::uint32_t>(static_cast<int>(f) + ((position & 4) ? -d : d));
  }
  // (F-number << block) >> 1 is the increment in 2^-19 cycles at multiplier
  // 1: fnum * 2^block / 2^20 cycles a sample. The multiplier is applied in
  // halves, so 0.5 drops the lowest bit as the chip's does.
  const std::uint32_t base = (f << c.block) >> 1;
  o.increment = (base * o.multTimesTwo) >> 1;
  ((op & 1) ? voices_[op >> 1].carIncrement : voices_[op >> 1].modIncrement) = o.increment;
}

void Opl2::updateAttenuation(int op) {
  Operator& o = ops_[op];
  std::uint32_t att = o.env + (std::uint32_t{o.totalLevel} << 2) + o.keyScaleLevel;
  if (o.am) att += tremoloAt(sample_, deepTremolo_);
  o.att = static_cast<std::uint16_t>(std::min<std::uint32_t>(att, 511));
  o.att8 = std::min<std::uint32_t>(o.att << 3, kSilentLog);
  ((op & 1) ? voices_[op >> 1].carAtt : voices_[op >> 1].modAtt) = o.att8;
}

void Opl2::updateWave(int op) {
  Operator& o = ops_[op];
  o.wave = waveTables()[waveSelect_ ? o.waveform : 0].data();
  ((op & 1) ? voices_[op >> 1].carWave : voices_[op >> 1].modWave) = o.wave;
}

// ---------------------------------------------------------------------------
// Envelope generator

int Opl2::effectiveRate(const Operator& o) const {
  int reg = 0;
  switch (o.stage) {
    case Stage::Attack: reg = o.attackRate; break;
    case Stage::Decay: reg = o.decayRate; break;
    case Stage::Sustain: reg = o.egt ? 0 : o.releaseRate; break;
    case Stage::Release: reg = o.releaseRate; break;
  }
  if (reg == 0) return 0;
  return std::min(63, reg * 4 + (o.ksr ? o.keyScaleRate : o.keyScaleRate >> 2));
}

// The decay ends where the level's top five bits equal the sustain level
// (SL steps of 3 dB are 16 envelope units; SL 15 means 93 dB, 31): only
// there, so a decay already past the level (SL lowered under it) goes on to
// silence.
void Opl2::enterDecayOrSustain(Operator& o) {
  o.stage = Stage::Decay;
  const int sustain = o.sustainLevel == 15 ? 31 : o.sustainLevel;
  if ((o.env >> 4) == sustain) o.stage = Stage::Sustain;
}

// A key write changes the register bits at once; the envelope step of the
// next sample is the first to see them (sampleKeys): this sample's step came
// before its writes.
void Opl2::setKey(int op, std::uint8_t source, bool on) {
  Operator& o = ops_[op];
  o.key = on ? (o.key | source) : (o.key & ~source);
  if ((o.key != 0) != o.keyed && keySample_ == kNever) {
    keySample_ = sample_ + 1;
    nextEvent_ = std::min(nextEvent_, keySample_);
  }
}

// The envelope step's look at the key bits, once a sample, after the step
// due in the sample is taken in the old stage. Only a change of the whole key
// (any source) acts: a key-on (from the release, the only stage with the key
// off) starts the attack from the present level and restarts the phase,
// rates 60-63 reaching full level at once; a key-off starts the release. The
// level moves on in the new stage from the next sample's step. The restarted
// phase counter reads one increment in the sample itself, as though it had
// been 0 the sample before.
void Opl2::sampleKeys() {
  keySample_ = kNever;
  for (int op = 0; op < kOperators; ++op) {
    Operator& o = ops_[op];
    const bool on = o.key != 0;
    if (on == o.keyed) continue;
    o.keyed = on;
    if (on) {
      phaseOf(op) = o.increment;
      o.stage = Stage::Attack;
      if (effectiveRate(o) >= 60) o.env = 0;
    } else {
      o.stage = Stage::Release;
    }
    updateAttenuation(op);
    scheduleEnvelope(op, sample_ + 1);
  }
}

void Opl2::scheduleEnvelope(int op, std::uint64_t from) {
  Operator& o = ops_[op];
  o.nextStep = kNever;
  const int rate = effectiveRate(o);
  const int r = rate >> 2;
  if (o.stage == Stage::Attack) {
    if (o.env == 0) {
      // Full level: the change to the decay takes a step of its own, the
      // next sample's, whatever the rates.
      o.nextStep = from;
      nextEvent_ = std::min(nextEvent_, from);
      return;
    }
    // Rates 60-63 act at the key-on alone: raised to them later, the attack
    // stands where it is until the next key-on.
    if (r == 15) return;
  } else if (o.env >= 511) {
    return;
  }
  if (r == 0) return;
  if (r >= 12) {
    // Every sample, but rates 48-51 skip even samples where their pattern holds 0.
    o.nextStep = sampleStep(rate, from) != 0 ? from : from + 1;
  } else {
    // On the envelope counter (the sample index minus kEnvelopeCounterLag,
    // modulo 2^64, which every slot period divides).
    const int shift = 12 - r;
    const std::uint64_t period = std::uint64_t{1} << shift;
    std::uint64_t c = (from - kEnvelopeCounterLag + period - 1) & ~(period - 1);
    const std::uint8_t steps = kSlotStep[rate & 3];
    while (!((steps >> ((c >> shift) & 7)) & 1)) c += period;  // a step within 8 slots
    o.nextStep = c + kEnvelopeCounterLag;
  }
  nextEvent_ = std::min(nextEvent_, o.nextStep);
}

void Opl2::stepEnvelope(int op) {
  Operator& o = ops_[op];
  const int rate = effectiveRate(o);
  const int r = rate >> 2;
  const int inc = r >= 12 ? sampleStep(rate, sample_) : 1;
  int env = o.env;
  switch (o.stage) {
    case Stage::Attack:
      if (env == 0) {
        enterDecayOrSustain(o);  // the step after the one that reached full level
        break;
      }
      // The attack is exponential: each step removes about inc/8 of the
      // remaining attenuation (arithmetic shift of the complement). Rates
      // 60-63 never step here (scheduleEnvelope).
      env += (~env * inc) >> 3;
      o.env = static_cast<std::uint16_t>(std::max(env, 0));
      break;
    case Stage::Decay:
      o.env = static_cast<std::uint16_t>(std::min(env + inc, 511));
      enterDecayOrSustain(o);
      break;
    case Stage::Sustain:
    case Stage::Release:
      o.env = static_cast<std::uint16_t>(std::min(env + inc, 511));
      break;
  }
  updateAttenuation(op);
  scheduleEnvelope(op, sample_ + 1);
}

// ---------------------------------------------------------------------------
// Sample loop

void Opl2::runEvents() {
  const std::uint64_t s = sample_;
  // Tremolo and vibrato positions, where they change for an operator that
  // uses them.
  if (s >= nextModulation_) {
    for (int op = 0; op < kOperators; ++op) {
      if (ops_[op].am) updateAttenuation(op);
      if (ops_[op].vib) updateIncrement(op);
    }
    refreshModulation();
  }
  // The envelope steps due, in the stages as they stand, then the key bits
  // as the writes before this sample left them.
  for (int op = 0; op < kOperators; ++op) {
    if (ops_[op].nextStep == s) stepEnvelope(op);
  }
  if (keySample_ <= s) sampleKeys();
  if (csmKeyed_) {
    // The CSM key-on lasts one sample: its key-off is seen in the next.
    for (int op = 0; op < kOperators; ++op) setKey(op, kKeyCsm, false);
    csmKeyed_ = false;
  }
  settleTimer1();
  refreshNextEvent();
}

// The tremolo and vibrato positions follow from the sample index alone
// (tremoloAt, and bits 10-12 for the vibrato): what they change is brought up
// to date only where the operators' values change, the next such sample
// found here.
void Opl2::refreshModulation() {
  bool am = false, vib = false;
  for (const Operator& o : ops_) {
    am = am || o.am;
    vib = vib || o.vib;
  }
  const std::uint64_t s = sample_;
  std::uint64_t next = kNever;
  if (vib) next = ((s >> kVibratoShift) + 1) << kVibratoShift;
  if (am) {
    const std::uint8_t now = tremoloAt(s, deepTremolo_);
    std::uint64_t b = (s / kTremoloStep + 1) * kTremoloStep;
    while (b < next && tremoloAt(b, deepTremolo_) == now) b += kTremoloStep;
    next = std::min(next, b);
  }
  nextModulation_ = next;
  nextEvent_ = std::min(nextEvent_, next);
}

void Opl2::refreshNextEvent() {
  std::uint64_t next = nextModulation_;
  for (const Operator& o : ops_) next = std::min(next, o.nextStep);
  next = std::min(next, keySample_);
  if (csmKeyed_) next = std::min(next, sample_ + 1);
  if (csm_ && timers_.timer1.running) next = std::min(next, std::max(timers_.timer1.nextOverflow, sample_ + 1));
  nextEvent_ = next;
}

namespace {

using Voice = Opl2::Voice;

// The audible voices a sample at a time: the channels' feedback chains (a
// table look-up each link) are independent, so the processor overlaps them.
// kPlainFm: every voice FM and heard (the common case), so the masks that
// let additive and muted voices run the same code are left out.
template <int kVoices, bool kPeaks, bool kPlainFm>
void renderVoices(Voice* const* voices, std::int32_t* mix, std::size_t n) {
  const std::int16_t* mag = outputTable().data();
  for (std::size_t i = 0; i < n; ++i) {
    std::int32_t sum = 0;
    for (int k = 0; k < kVoices; ++k) {
      Voice& v = *voices[k];
      const std::int32_t fb = ((v.history0 + v.history1) * v.feedbackScale) >> 9;
      const std::int32_t mo = operatorOut(v.modWave, (v.modPhase >> 9) + static_cast<std::uint32_t>(fb), v.modAtt, mag);
      v.history1 = v.history0;
      v.history0 = mo;
      v.modPhase += v.modIncrement;
      if constexpr (kPlainFm) {
        const std::int32_t out = operatorOut(v.carWave, (v.carPhase >> 9) + static_cast<std::uint32_t>(mo), v.carAtt, mag);
        v.carPhase += v.carIncrement;
        if constexpr (kPeaks) v.peak = std::max(v.peak, out < 0 ? -out : out);
        sum += out;
      } else {
        const std::int32_t co =
            operatorOut(v.carWave, (v.carPhase >> 9) + static_cast<std::uint32_t>(mo & v.fmMask), v.carAtt, mag);
        v.carPhase += v.carIncrement;
        const std::int32_t out = co + (mo & ~v.fmMask);
        if constexpr (kPeaks) v.peak = std::max(v.peak, out < 0 ? -out : out);
        sum += out & v.heardMask;
      }
    }
    mix[i] += sum;
  }
}

using RenderVoices = void (*)(Voice* const*, std::int32_t*, std::size_t);
template <bool kPeaks, bool kPlainFm>
constexpr RenderVoices kRenderVoices[kChannels + 1] = {
    renderVoices<0, kPeaks, kPlainFm>, renderVoices<1, kPeaks, kPlainFm>, renderVoices<2, kPeaks, kPlainFm>,
    renderVoices<3, kPeaks, kPlainFm>, renderVoices<4, kPeaks, kPlainFm>, renderVoices<5, kPeaks, kPlainFm>,
    renderVoices<6, kPeaks, kPlainFm>, renderVoices<7, kPeaks, kPlainFm>, renderVoices<8, kPeaks, kPlainFm>,
    renderVoices<9, kPeaks, kPlainFm>};

// A voice whose two operators are both silent (attenuation kSilentLog or
// more): each operator outputs 0, or -1 where its wave entry lies on a
// negative half-wave (only the sine has one: phase index bit 9), and that is
// all that reaches the mix, the carrier's phase and the feedback. A voice at
// a time, with its state in registers.
void renderSilentVoiceExact(Voice& v, std::int32_t* mix, std::size_t n, std::uint32_t modSine, std::uint32_t carSine) {
  std::uint32_t mp = v.modPhase, cp = v.carPhase;
  std::int32_t h0 = v.history0, h1 = v.history1;
  std::int32_t low = 0;  // the lowest output: 0, -1 or -2
  const std::uint32_t mi = v.modIncrement, ci = v.carIncrement;
  const std::int32_t fbScale = v.feedbackScale, fmMask = v.fmMask, addMask = ~v.fmMask, heard = v.heardMask;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t fb = ((h0 + h1) * fbScale) >> 9;
    const std::int32_t mo = -static_cast<std::int32_t>((((mp >> 9) + static_cast<std::uint32_t>(fb)) >> 9) & modSine);
    h1 = h0;
    h0 = mo;
    mp += mi;
    const std::int32_t co = -static_cast<std::int32_t>((((cp >> 9) + static_cast<std::uint32_t>(mo & fmMask)) >> 9) & carSine);
    cp += ci;
    const std::int32_t out = co + (mo & addMask);
    low = std::min(low, out);
    mix[i] += out & heard;
  }
  v.modPhase = mp;
  v.carPhase = cp;
  v.history0 = h0;
  v.history1 = h1;
  v.peak = -low;
}

// A silent voice whose outputs hold one value through the block: neither
// operator's phase reaches a half-wave boundary (phase bit 18, with the
// carrier's phase moved back by a modulator output of -1 in FM), nor does the
// modulator's feedback reach its half-wave bit (its index's low nine bits
// all 0 at the start, the only place they can be while bit 18 holds). Then
// the voice adds that value to every sample of the block: it goes to
// `offset`, and only the phases and the history are stepped.
bool holdSilentVoice(Voice& v, std::size_t n, std::uint32_t modSine, std::uint32_t carSine, std::int32_t& offset) {
  constexpr std::uint32_t kHalfWave = 1u << 18;
  const std::uint64_t steps = n - 1;
  const std::uint32_t mp = v.modPhase, cp = v.carPhase;
  std::int32_t mo = 0;
  if (modSine != 0) {
    if ((mp & (kHalfWave - 1)) + steps * v.modIncrement >= kHalfWave) return false;
    if (v.feedbackScale != 0 && (mp & 0x3FE00) == 0) return false;
    mo = -static_cast<std::int32_t>((mp >> 18) & 1);
  }
  std::int32_t co = 0;
  if (carSine != 0) {
    const std::uint32_t c = cp + (static_cast<std::uint32_t>(mo & v.fmMask) << 9);
    if ((c & (kHalfWave - 1)) + steps * v.carIncrement >= kHalfWave) return false;
    co = -static_cast<std::int32_t>((c >> 18) & 1);
  }
  const std::int32_t out = co + (mo & ~v.fmMask);
  offset += out & v.heardMask;
  v.history1 = n >= 2 ? mo : v.history0;
  v.history0 = mo;
  v.modPhase = mp + static_cast<std::uint32_t>(n) * v.modIncrement;
  v.carPhase = cp + static_cast<std::uint32_t>(n) * v.carIncrement;
  v.peak = -out;
  return true;
}

// The same without the feedback chain, where it cannot matter. The
// modulator's outputs are 0 or -1, so its feedback moves its phase index by
// -1 at most, which changes the half-wave bit (bit 9) only where the index's
// low nine bits are all 0: while the block's modulator phases stay off those
// indices (or the modulator has no negative half-wave, or no feedback), each
// sample's outputs follow from its phases alone, computed many samples at
// once.
void renderSilentVoice(Voice& v, std::int32_t* mix, std::size_t n, std::uint32_t modSine, std::uint32_t carSine) {
  const std::uint32_t mp = v.modPhase, cp = v.carPhase, mi = v.modIncrement, ci = v.carIncrement;
  if (modSine != 0 && v.feedbackScale != 0) {
    std::uint32_t edges = 0;
    std::uint32_t m = mp;
    for (std::size_t i = 0; i < n; ++i, m += mi) edges |= (m & 0x3FE00) == 0 ? 1 : 0;
    if (edges != 0) {
      renderSilentVoiceExact(v, mix, n, modSine, carSine);
      return;
    }
  }
  const std::int32_t fmMask = v.fmMask, addMask = ~v.fmMask, heard = v.heardMask;
  std::int32_t low = 0;
  std::uint32_t m = mp, c = cp;
  for (std::size_t i = 0; i < n; ++i, m += mi, c += ci) {
    const std::int32_t mo = -static_cast<std::int32_t>((m >> 18) & modSine);
    const std::int32_t co = -static_cast<std::int32_t>((((c >> 9) + static_cast<std::uint32_t>(mo & fmMask)) >> 9) & carSine);
    const std::int32_t out = co + (mo & addMask);
    low = std::min(low, out);
    mix[i] += out & heard;
  }
  // The last two modulator outputs are the feedback history.
  v.history1 = n >= 2 ? -static_cast<std::int32_t>(((m - 2 * mi) >> 18) & modSine) : v.history0;
  v.history0 = -static_cast<std::int32_t>(((m - mi) >> 18) & modSine);
  v.modPhase = m;
  v.carPhase = c;
  v.peak = -low;
}

}  // namespace

void Opl2::renderBlock(std::int32_t* mix, std::size_t n, std::uint16_t heard) {
  const int melodic = rhythm_ ? 6 : kChannels;
  Voice* audible[kChannels];
  Voice* silent[kChannels];
  int audibleCount = 0, silentCount = 0;
  bool plainFm = !plainLoop_;
  for (int ch = 0; ch < melodic; ++ch) {
    Voice& v = voices_[ch];
    v.heardMask = -static_cast<std::int32_t>((heard >> ch) & 1);
    v.peak = 0;
    if (v.modAtt >= kSilentLog && v.carAtt >= kSilentLog && !plainLoop_) {
      silent[silentCount++] = &v;
    } else {
      audible[audibleCount++] = &v;
      plainFm = plainFm && v.fmMask == -1 && v.heardMask == -1;
    }
  }
  const RenderVoices* renderers = trackPeaks_ ? (plainFm ? kRenderVoices<true, true> : kRenderVoices<true, false>)
                                              : (plainFm ? kRenderVoices<false, true> : kRenderVoices<false, false>);
  // The silent voices that hold one value through the block go into the
  // value the block starts from.
  std::int32_t offset = 0;
  int moving = 0;
  for (int i = 0; i < silentCount; ++i) {
    Voice& v = *silent[i];
    const std::uint32_t modSine = v.modWave == sine_ ? 1 : 0, carSine = v.carWave == sine_ ? 1 : 0;
    if (!holdSilentVoice(v, n, modSine, carSine, offset)) silent[moving++] = &v;
  }
  std::fill_n(mix, n, offset);
  renderers[audibleCount](audible, mix, n);
  for (int i = 0; i < moving; ++i) {
    Voice& v = *silent[i];
    renderSilentVoice(v, mix, n, v.modWave == sine_ ? 1 : 0, v.carWave == sine_ ? 1 : 0);
  }
  if (trackPeaks_) {
    for (int ch = 0; ch < melodic; ++ch) {
      peaks_[ch] = std::max(peaks_[ch], static_cast<std::uint16_t>(std::min(voices_[ch].peak, 0xFFFF)));
    }
  }
  if (rhythm_) {
    renderRhythm(mix, n, heard);
  } else {
    // The cymbal's phase counter in the block's last sample (the increment
    // holds through a block), for a hi-hat in the next.
    lastCymbalPhase_ = voices_[8].carPhase - voices_[8].carIncrement;
  }
}

// The rhythm section: channel 6 a two-operator bass drum; channel 7's
// modulator the hi-hat and carrier the snare, channel 8's modulator the
// tom-tom and carrier the cymbal; every rhythm channel counts twice in the
// mix. The hi-hat, snare and cymbal play no phase of their own: each sample
// they play a phase index made from bits of the hi-hat's and the cymbal's
// phase counters (hhN, tcN: bit N of the 10-bit phase index) and a noise
// bit n:
//
//   x        = (hh2 XOR hh7) OR (hh3 XOR tc5) OR (tc3 XOR tc5)
//   hi-hat   | 9 | 8..0                             |
//            | x | 0xD0 if x XOR n is 1, else 0x34  |
//   cymbal   | 9 | 8..0 |
//            | x | 0x80 |
//   snare    | 9   | 8         | 7..0 |
//            | hh8 | hh8 XOR n | 0    |
//
// The operators take their turns in slot order, the noise register stepping
// once a slot: the hi-hat (slot 13) takes bit 0 after the sample's 13th step
// and sees the cymbal's (slot 17) counter as it was in the sample before; the
// snare (slot 16) takes bit 0 after the 16th step; the cymbal sees both
// counters of this sample. The counters themselves run on with their own
// increments.
void Opl2::renderRhythm(std::int32_t* mix, std::size_t n, std::uint16_t heard) {
  const std::int16_t* mag = outputTable().data();
  Channel& bdc = channels_[6];
  Voice& bdv = voices_[6];
  Operator& bdm = ops_[12];
  Operator& bdk = ops_[13];
  Operator& hh = ops_[14];
  Operator& sd = ops_[15];
  Operator& tom = ops_[16];
  Operator& cym = ops_[17];
  const int fbShift = 9 - bdc.feedback;
  syncNoise();
  std::uint32_t noise = noise_;
  std::uint32_t ptBefore = lastCymbalPhase_ >> 9;
  std::uint32_t* const phases[6] = {&phaseOf(12), &phaseOf(13), &phaseOf(14), &phaseOf(15), &phaseOf(16), &phaseOf(17)};
  const Operator* const operators[6] = {&bdm, &bdk, &hh, &sd, &tom, &cym};
  for (std::size_t i = 0; i < n; ++i) {
    // Bass drum: FM as any channel; additive plays the carrier alone.
    const std::int32_t fb = bdc.feedback ? (bdv.history0 + bdv.history1) >> fbShift : 0;
    const std::int32_t mo = operatorOut(bdm.wave, (*phases[0] >> 9) + static_cast<std::uint32_t>(fb), bdm.att8, mag);
    bdv.history1 = bdv.history0;
    bdv.history0 = mo;
    const std::uint32_t mod = bdc.additive ? 0 : static_cast<std::uint32_t>(mo);
    const std::int32_t bd = 2 * operatorOut(bdk.wave, (*phases[1] >> 9) + mod, bdk.att8, mag);

    // The phases drawn above.
    const std::uint32_t ph = *phases[2] >> 9;
    const std::uint32_t pt = *phases[5] >> 9;
    const auto xOf = [ph](std::uint32_t tc) {
      return (((ph >> 2) ^ (ph >> 7)) | ((ph >> 3) ^ (tc >> 5)) | ((tc >> 3) ^ (tc >> 5))) & 1;
    };
    const std::uint32_t xh = xOf(ptBefore);
    const std::uint32_t hhPhase = (xh << 9) | ((xh ^ ((noise >> 13) & 1)) ? 0xD0 : 0x34);
    const std::uint32_t b8 = (ph >> 8) & 1;
    const std::uint32_t sdPhase = (b8 << 9) | ((b8 ^ ((noise >> 16) & 1)) << 8);
    const std::uint32_t cymPhase = (xOf(pt) << 9) | 0x80;

    const std::int32_t ch7 = 2 * (operatorOut(hh.wave, hhPhase, hh.att8, mag) + operatorOut(sd.wave, sdPhase, sd.att8, mag));
    const std::int32_t ch8 =
        2 * (operatorOut(tom.wave, *phases[4] >> 9, tom.att8, mag) + operatorOut(cym.wave, cymPhase, cym.att8, mag));

    ptBefore = pt;
    for (int k = 0; k < 6; ++k) *phases[k] += operators[k]->increment;
    noise = nextNoiseSample(noise);

    if (heard & (1 << 6)) mix[i] += bd;
    if (heard & (1 << 7)) mix[i] += ch7;
    if (heard & (1 << 8)) mix[i] += ch8;
    if (trackPeaks_) {
      peaks_[6] = std::max<std::uint16_t>(peaks_[6], static_cast<std::uint16_t>(std::abs(bd)));
      peaks_[7] = std::max<std::uint16_t>(peaks_[7], static_cast<std::uint16_t>(std::abs(ch7)));
      peaks_[8] = std::max<std::uint16_t>(peaks_[8], static_cast<std::uint16_t>(std::abs(ch8)));
    }
  }
  noise_ = noise;
  noiseSample_ = sample_ + n;
  lastCymbalPhase_ = *phases[5] - cym.increment;
}

std::uint32_t Opl2::noiseAfterSamples(std::uint32_t r, std::uint64_t n) {
  // The register's step is linear over GF(2): a sample's 36 steps are a 23 x
  // 23 bit matrix (column i: where bit i goes), raised to the power n by
  // squaring.
  using Matrix = std::array<std::uint32_t, 23>;
  const auto apply = [](const Matrix& m, std::uint32_t v) {
    std::uint32_t out = 0;
    for (int i = 0; i < 23; ++i) {
      if ((v >> i) & 1) out ^= m[i];
    }
    return out;
  };
  Matrix m{};
  for (int i = 0; i < 23; ++i) m[i] = nextNoiseSample(std::uint32_t{1} << i);
  while (n != 0) {
    if (n & 1) r = apply(m, r);
    n >>= 1;
    if (n != 0) {
      Matrix squared{};
      for (int i = 0; i < 23; ++i) squared[i] = apply(m, m[i]);
      m = squared;
    }
  }
  return r;
}

void Opl2::syncNoise() {
  noise_ = noiseAfterSamples(noise_, sample_ - noiseSample_);
  noiseSample_ = sample_;
}

std::uint32_t Opl2::noise() const { return noiseAfterSamples(noise_, sample_ - noiseSample_); }

void Opl2::render(std::int16_t* out, std::size_t n, std::uint16_t heard) {
  // mix[0] is the sample computed last, output first.
  std::int32_t mix[kBlock + 1];
  while (n > 0) {
    // The events of sample_ are taken (runEvents below, or the writes'
    // own scheduling), so nextEvent_ > sample_.
    const std::size_t len =
        static_cast<std::size_t>(std::min<std::uint64_t>({n, kBlock, nextEvent_ - sample_}));
    mix[0] = held_;
    renderBlock(mix + 1, len, heard);
    for (std::size_t i = 0; i < len; ++i) {
      out[i] = static_cast<std::int16_t>(std::clamp(mix[i], -32768, 32767));
    }
    held_ = mix[len];
    out += len;
    n -= len;
    sample_ += len;
    if (sample_ >= nextEvent_) runEvents();
  }
}

void Opl2::skip(std::size_t n) {
  std::int16_t scratch[kBlock];
  while (n > 0) {
    const std::size_t len = std::min(n, kBlock);
    render(scratch, len);
    n -= len;
  }
}

std::array<std::uint16_t, kChannels> Opl2::takeChannelPeaks() {
  const auto p = peaks_;
  peaks_ = {};
  return p;
}

}  // namespace drift::opl2
