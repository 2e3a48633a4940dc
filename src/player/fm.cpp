// FM chip access and voice output: the register write with its delays, the
// detection and reset, pitches and levels.
#include "player.h"

namespace player {

const uint16_t FNumberTable[12] = {343, 363, 385, 408, 432, 458, 485, 514, 544, 577, 611, 647};

const uint8_t OperatorSlotTable[kChannelCount] = {0x20, 0x21, 0x22, 0x28, 0x29, 0x2A, 0x30, 0x31, 0x32};

const uint8_t VolumeCurve[64] = {
    0,  3,  5,  8,  10, 13, 15, 17,  //  0
    18, 20, 22, 23, 25, 26, 28, 29,  //  8
    30, 32, 33, 34, 35, 36, 37, 38,  // 16
    39, 40, 41, 42, 43, 43, 44, 45,  // 24
    46, 47, 47, 48, 49, 49, 50, 51,  // 32
    51, 52, 53, 53, 54, 54, 55, 56,  // 40
    56, 57, 57, 58, 58, 59, 59, 60,  // 48
    60, 61, 61, 62, 62, 63, 63, 63,  // 56
};

namespace {

constexpr uint16_t kPitchesPerBlock = 344;
constexpr uint16_t kLowestFNumber = 342;
constexpr uint8_t kKeyOn = 0x20;
constexpr uint8_t kLastInstrument = 26;

// The eleven register bytes I0..I10 of instrument n (1..26): modulator 0x20
// 0x40 0x60 0x80 0xE0, carrier the same, then 0xC0 (feedback, connection).
struct InstrumentRegisters {
  uint8_t i[kInstrumentRegisterCount];
};

// Instruments 27..31 name no record: they count as none (nothing written).
bool readInstrument(uint8_t n, InstrumentRegisters& out) {
  if (n == 0 || n > kLastInstrument) return false;
  const SongImage& song = playerGlobals.songImage;
  for (uint8_t k = 0; k < kInstrumentRegisterCount; ++k) {
    out.i[k] = songByte(song, instrumentRegisterOffset(n, k), 0);
  }
  return true;
}

// A note and octave as table index and block. Notes 13..15 fold into the next
// octave, and anything above note 12 of octave 7 stays there; note 0 (no note
// yet) counts as note 1.
struct NotePlace {
  uint8_t index;  // into FNumberTable
  uint8_t block;
};
NotePlace placeNote(uint8_t note, uint8_t octave) {
  uint8_t block = octave & 7;
  if (note == 0) note = 1;
  while (note > 12) {
    note -= 12;
    ++block;
  }
  if (block > 7) {
    block = 7;
    note = 12;
  }
  return NotePlace{static_cast<uint8_t>(note - 1), block};
}

}  // namespace

void fmWrite(uint8_t reg, uint8_t value) {
  // The chip needs time after each access: 6 status reads after the address,
  // 22 after the data, on any PC (the reads cost one bus cycle each).
  platform::outByte(kFmAddressPort, reg);
  platform::readPortTimes(kFmAddressPort, 6);
  platform::outByte(kFmDataPort, value);
  platform::readPortTimes(kFmAddressPort, 22);
}

void fmDetectAndReset() {
  // Timer 1's preset written without delays; its flag (status bit 6) cannot be
  // set while the timer has not been started. A port with nothing behind it
  // reads 0xFF.
  platform::outByte(kFmAddressPort, 0x02);
  platform::outByte(kFmDataPort, 0x01);
  if (platform::inByte(kFmAddressPort) & 0x40) return;
  playerGlobals.chipPresent = 1;
  // Every register 0x01..0xFF: attenuation 63 on every operator (0x40..0x5F),
  // 0 elsewhere (every key-on bit, register 0xBD).
  uint8_t reg = 0x01;
  do {
    fmWrite(reg, (reg & 0xE0) == 0x40 ? 0x3F : 0x00);
  } while (++reg != 0);
  fmWrite(0x01, 0x20);  // waveform select enabled
}

uint16_t pitchOf(uint8_t note, uint8_t octave) {
  const NotePlace place = placeNote(note, octave);
  return static_cast<uint16_t>(place.block * kPitchesPerBlock + FNumberTable[place.index] - kLowestFNumber);
}

void writePitch(int16_t pitch, uint8_t channel) {
  // Negative first, then the unsigned top.
  uint16_t p = pitch < 0 ? 0 : static_cast<uint16_t>(pitch);
  if (p >= kMaxPitch) p = kMaxPitch;
  const uint16_t block = p / kPitchesPerBlock;
  const uint16_t f = p % kPitchesPerBlock + kLowestFNumber;
  // 0xA0: F-number bits 7-0; 0xB0: bit 5 key-on, bits 4-2 block, bits 1-0 F-number bits 9-8.
  fmWrite(static_cast<uint8_t>(0xA0 + channel), static_cast<uint8_t>(f & 0xFF));
  fmWrite(static_cast<uint8_t>(0xB0 + channel), static_cast<uint8_t>((block << 2) | (f >> 8) | kKeyOn));
  playerGlobals.pitchRefresh[channel] = 0;
}

void writeVolume(uint8_t channel) {
  PlayerWorkArea& work = *playerGlobals.workArea;
  const ChannelRecord& record = work.channels[channel];
  InstrumentRegisters ins;
  if (!readInstrument(record.instrument, ins)) return;
  const uint8_t volume = record.volume > 63 ? 63 : record.volume;
  const uint8_t added = VolumeCurve[volume] ^ 0x3F;  // 63 - loudness
  const uint8_t modulator = static_cast<uint8_t>(OperatorSlotTable[channel] + 0x20);  // 0x40 group

  // 0x40 group: bits 7-6 key-scale level (the instrument's), bits 5-0 attenuation.
  uint8_t t = static_cast<uint8_t>(added + (work.carrierLevel[channel] & 0x3F));
  if (t > 63) t = 63;
  fmWrite(static_cast<uint8_t>(modulator + 3), static_cast<uint8_t>(t | (ins.i[6] & 0xC0)));
  if (ins.i[10] & 0x01) {
    // Additive: the modulator sounds too, so the volume acts on it as well.
    t = static_cast<uint8_t>(added + (work.modulatorLevel[channel] & 0x3F));
    if (t > 63) t = 63;
    fmWrite(modulator, static_cast<uint8_t>(t | (ins.i[1] & 0xC0)));
  } else {
    fmWrite(modulator, static_cast<uint8_t>((ins.i[1] & 0xC0) | work.modulatorLevel[channel]));
  }
}

void noteOn(uint8_t channel) {
  PlayerWorkArea& work = *playerGlobals.workArea;
  const DecodedEvent& event = work.event;
  InstrumentRegisters ins;
  if (!readInstrument(event.instrument, ins)) return;
  work.modulatorLevel[channel] = ins.i[1] & 0x3F;
  work.carrierLevel[channel] = ins.i[6] & 0x3F;
  if (event.effect == OperatorLevels) {
    // Decimal digits: tens for the carrier, ones for the modulator; digit d
    // gives attenuation 63 - 7d, 0 keeps the instrument's.
    const uint8_t tens = event.parameter / 10;
    const uint8_t ones = event.parameter % 10;
    if (tens != 0) work.carrierLevel[channel] = static_cast<uint8_t>((tens * 7) ^ 0x3F);
    if (ones != 0) work.modulatorLevel[channel] = static_cast<uint8_t>((ones * 7) ^ 0x3F);
  }

  const uint8_t o = OperatorSlotTable[channel];
  // Modulator and carrier, group by group: 0x20, 0x40, 0x60, 0x80, 0xE0.
  static const uint8_t kGroupOffset[5] = {0x00, 0x20, 0x40, 0x60, 0xC0};
  for (uint8_t g = 0; g < 5; ++g) {
    fmWrite(static_cast<uint8_t>(o + kGroupOffset[g]), ins.i[g]);
    fmWrite(static_cast<uint8_t>(o + kGroupOffset[g] + 3), ins.i[g + 5]);
  }
  writeVolume(channel);
  fmWrite(static_cast<uint8_t>(0xC0 + channel), ins.i[10]);

  const NotePlace place = placeNote(event.note, event.octave);
  const uint16_t f = FNumberTable[place.index];
  fmWrite(static_cast<uint8_t>(0xA0 + channel), static_cast<uint8_t>(f & 0xFF));
  // Key-on cleared first, so that the chip starts the envelope again.
  fmWrite(static_cast<uint8_t>(0xB0 + channel), static_cast<uint8_t>(f >> 8));
  fmWrite(static_cast<uint8_t>(0xB0 + channel), static_cast<uint8_t>((f >> 8) | (place.block << 2) | kKeyOn));
  playerGlobals.pitchRefresh[channel] = 0;
}

}  // namespace player
