// The SongImage: the read-only block of bytes the player plays from. Every word
// is little-endian; every field is unsigned. The image carries no size: it ends
// with the last byte of its last track.
//
//   offset                        size            field
//   0x000                         48              leadIn (not read)
//   0x030                         26 x 34         instruments: InstrumentRecord 1..26
//   0x3A4                         1               songLength: positions in the order list
//   0x3A5                         1               lastPattern: patterns - 1
//   0x3A6                         138             orderList: pattern of each position
//   0x430                         18 x patterns   patternTable: per pattern, 9 track numbers
//   0x430 + 18 x (lastPattern+1)  2               trackCount
//   next                          ...             tracks: trackNumber (word), events for 64 rows
//
// InstrumentRecord (34 bytes): name (23 bytes, code page 437, 0xFF as blank),
// registers (11 bytes): modulator 0x20 0x40 0x60 0x80 0xE0, carrier the same, 0xC0.
//
// TrackEvent, told apart by bit 7 of its first byte:
//   1rrrrrrr                      empty run of r (1..127) rows
//   0ppppppp  w (2 bytes, LE)     note event, one row: parameter p,
//                                 effect = w & 0x0F, instrument = (w >> 4) & 0x1F,
//                                 octave = (w >> 9) & 7, note = w >> 12 (1 = C .. 12 = B)
//
// Freestanding: included by the player and by the host's song tools alike.
#pragma once

#include <stdint.h>

namespace player {

constexpr uint16_t kLeadInOffset = 0x000;
constexpr uint16_t kLeadInSize = 48;
constexpr uint16_t kInstrumentsOffset = 0x030;
constexpr uint16_t kInstrumentCount = 26;
constexpr uint16_t kInstrumentRecordSize = 34;
constexpr uint16_t kInstrumentNameSize = 23;
constexpr uint16_t kInstrumentRegisterCount = 11;
constexpr uint16_t kSongLengthOffset = 0x3A4;
constexpr uint16_t kLastPatternOffset = 0x3A5;
constexpr uint16_t kOrderListOffset = 0x3A6;
constexpr uint16_t kOrderListSize = 138;
constexpr uint16_t kPatternTableOffset = 0x430;
constexpr uint16_t kChannelCount = 9;
constexpr uint16_t kPatternSize = 2 * kChannelCount;
constexpr uint16_t kRowsPerTrack = 64;
constexpr uint16_t kTrackNumberLimit = 576;  // numbers 0..575
constexpr uint8_t kNameBlank = 0xFF;
// The player's offsets into the image are 16 bits: an image of more bytes
// cannot be played.
constexpr uint32_t kMaxImageBytes = 0xFFFF;

enum Effect : uint8_t {
  Arpeggio = 0,
  SlideUp = 1,
  SlideDown = 2,
  OperatorLevels = 3,
  SetVolume = 4,
  PositionJump = 5,
  PatternBreak = 6,
  SetSpeed = 7,
  TonePortamento = 8,
  Extended = 9,
};

inline uint16_t readWord(const uint8_t* image, uint32_t offset) {
  return static_cast<uint16_t>(image[offset] | (image[offset + 1] << 8));
}

// Where trackCount lies, behind the pattern table.
constexpr uint32_t trackCountOffset(uint8_t lastPattern) {
  return kPatternTableOffset + uint32_t{kPatternSize} * (uint32_t{lastPattern} + 1);
}
// Register byte i (0..10) of instrument n (1..26; 27..31 fall inside the order
// list and pattern table, which the player does not guard against).
constexpr uint32_t instrumentRegisterOffset(uint8_t n, uint8_t i) {
  return kInstrumentsOffset + kInstrumentNameSize + uint32_t{kInstrumentRecordSize} * (n - 1u) + i;
}
constexpr uint32_t patternTrackOffset(uint8_t pattern, uint8_t channel) {
  return kPatternTableOffset + uint32_t{kPatternSize} * pattern + 2u * channel;
}

// One decoded TrackEvent.
struct TrackEvent {
  uint8_t size;        // bytes of its form: 1 for an empty run, 3 for a note event
  uint8_t runLength;   // empty run: rows 1..127 (0 only for the invalid byte 0x80)
  uint8_t parameter;   // note event fields; 0 for a run
  uint8_t effect;
  uint8_t instrument;
  uint8_t octave;
  uint8_t note;
  bool isRun() const { return size == 1; }
  uint8_t rows() const { return isRun() ? runLength : 1; }
};

constexpr bool isEmptyRun(uint8_t firstByte) { return (firstByte & 0x80) != 0; }

// The event whose first byte lies at `offset` of an image of `imageSize`
// bytes (16 bits, as every offset into an image); nothing at or past the end
// is read. An offset at or past the end reads as an empty run of 64 rows (the
// byte 0xC0), the bytes of a note event past the end as 0: a walk that takes
// `size` bytes per event moves on and ends there. Whether the image holds the
// whole event is imageSize - offset >= size.
inline TrackEvent eventAt(const uint8_t* image, uint16_t imageSize, uint16_t offset) {
  TrackEvent e{};
  e.size = 1;
  if (offset >= imageSize) {
    e.runLength = 64;
    return e;
  }
  const uint8_t first = image[offset];
  if (isEmptyRun(first)) {
    e.runLength = first & 0x7F;
    return e;
  }
  // Byte 0: parameter. Word w (bytes 1 and 2): bits 3-0 effect, 8-4
  // instrument, 11-9 octave, 15-12 note.
  const uint16_t left = static_cast<uint16_t>(imageSize - offset);
  const uint8_t low = left > 1 ? image[offset + 1] : 0;
  const uint8_t high = left > 2 ? image[offset + 2] : 0;
  const uint16_t w = static_cast<uint16_t>(low | (high << 8));
  e.size = 3;
  e.parameter = first;
  e.effect = w & 0x0F;
  e.instrument = (w >> 4) & 0x1F;
  e.octave = (w >> 9) & 0x07;
  e.note = static_cast<uint8_t>(w >> 12);
  return e;
}

// The bytes of a note event.
inline void encodeEvent(const TrackEvent& e, uint8_t out[3]) {
  const uint16_t w = static_cast<uint16_t>((e.effect & 0x0F) | ((e.instrument & 0x1F) << 4) |
                                           ((e.octave & 0x07) << 9) | ((e.note & 0x0F) << 12));
  out[0] = e.parameter & 0x7F;
  out[1] = static_cast<uint8_t>(w);
  out[2] = static_cast<uint8_t>(w >> 8);
}

}  // namespace player
