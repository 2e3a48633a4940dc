// The FM music player: its state, its FM chip access, the sequencer, the
// effects and the timer driver. Plays one SongImage (song_image.h) at a time
// on an OPL2 chip at ports 0x388/0x389, from its own timer interrupt handler
// (timer-driven mode) or from the host's calls of playerTick (polled mode).
//
// Freestanding: <stdint.h>, <stddef.h> and platform.h only.
//
// Safety against images that break the rules of a valid one: every read of
// the image goes through songByte/songWord/eventAt, which stay inside `size`, and
// every write goes into the PlayerWorkArea at an index bounded by its tables.
// Outside the rules the player behaves as follows:
//   - the track walk stops at the image's end; tracks numbered above 575 are
//     walked but not indexed;
//   - a channel whose pattern names a track the image lacks (or a number above
//     575, or a pattern-table word beyond the image) plays 64 empty rows: its
//     cursor is 0, where no track can begin, and an event read at 0 or beyond
//     the image's end reads as the empty run 0xC0;
//   - notes 13 to 15 play as notes 1 to 3 of the next octave (as the
//     arpeggio folds them), note 12 of octave 7 at most; note 0 (a pitch effect
//     before the channel's first note) has the pitch of note 1;
//   - a channel volume above 63 sounds as 63;
//   - instruments 27 to 31 sound as none: noteOn and writeVolume write nothing;
//   - Extended 100 to 127 (sub-commands 10 to 12) does nothing;
//   - a pattern break to a nonzero row aimed at or past the song's end loads
//     and walks nothing (the song wraps to position 0, row 0); the tick effects
//     rest for the rest of the break row as after any other such break;
//   - a second playerInstall without playerUninstall removes the first
//     installation first, so the timer handler saved is always the one from
//     before the player.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform.h"
#include "song_image.h"

namespace player {

// The image and its length in bytes: the player never reads at or past `size`.
// Offsets into it are 16 bits, so at most 65,535 bytes are reachable.
struct SongImage {
  const uint8_t* bytes;
  uint16_t size;
};

// The event that the row pass decoded last.
struct DecodedEvent {
  uint8_t note;        // 0 none, 1..12 (4 bits: up to 15)
  uint8_t octave;      // 0..7: the FM block
  uint8_t instrument;  // 0 none, 1..31; the channel's own once a note starts
  uint8_t effect;      // 0..15
  uint8_t parameter;   // 0..127
};
static_assert(sizeof(DecodedEvent) == 5);

// One channel's voice. 12 bytes, packed: pitchOffset lies at offset 7.
struct __attribute__((packed)) ChannelRecord {
  uint8_t note;          // of the note last started, 0 before the first
  uint8_t octave;
  uint8_t instrument;    // last named, 0 = none yet
  uint8_t effect;        // of the channel's last note event
  uint8_t parameter;
  uint8_t volume;        // 0..63
  uint8_t arpeggioPhase; // 0, 1, 2: which of the arpeggio's pitches is next
  int16_t pitchOffset;   // PitchValue units added to the note's pitch
  uint16_t portaTarget;  // PitchValue the tone portamento moves towards
  uint8_t portaSpeed;    // last nonzero parameter of any event on the channel
};
static_assert(sizeof(ChannelRecord) == 12);
static_assert(offsetof(ChannelRecord, pitchOffset) == 7);
static_assert(offsetof(ChannelRecord, portaTarget) == 9);
static_assert(offsetof(ChannelRecord, portaSpeed) == 11);

// The host's 1314 bytes for the song being played.
//
//   offset  size  field
//   0       1152  trackIndex: per track number 0..575 the image offset of its
//                 first event byte; 0 = no such track
//   1152    18    cursor: per channel the offset of its next unread event byte
//   1170    9     skip: per channel, bits 6-0 rows left in an empty run before
//                 the next read; bit 7 = no event of its own on the current
//                 row (tick effects rest)
//   1179    1     orderPosition   1180  1  row
//   1181    1     tickCountdown   1182  1  speed
//   1183    5     event (DecodedEvent)
//   1188    108   channels: 9 x ChannelRecord
//   1296    9     carrierLevel: base attenuation 0..63 (107..121 after
//                 OperatorLevels 100..127; the low six bits count)
//   1305    9     modulatorLevel
struct PlayerWorkArea {
  uint16_t trackIndex[kTrackNumberLimit];
  uint16_t cursor[kChannelCount];
  uint8_t skip[kChannelCount];
  uint8_t orderPosition;
  uint8_t row;
  uint8_t tickCountdown;
  uint8_t speed;
  DecodedEvent event;
  ChannelRecord channels[kChannelCount];
  uint8_t carrierLevel[kChannelCount];
  uint8_t modulatorLevel[kChannelCount];
};
static_assert(offsetof(PlayerWorkArea, cursor) == 1152);
static_assert(offsetof(PlayerWorkArea, skip) == 1170);
static_assert(offsetof(PlayerWorkArea, orderPosition) == 1179);
static_assert(offsetof(PlayerWorkArea, row) == 1180);
static_assert(offsetof(PlayerWorkArea, tickCountdown) == 1181);
static_assert(offsetof(PlayerWorkArea, speed) == 1182);
static_assert(offsetof(PlayerWorkArea, event) == 1183);
static_assert(offsetof(PlayerWorkArea, channels) == 1188);
static_assert(offsetof(PlayerWorkArea, carrierLevel) == 1296);
static_assert(offsetof(PlayerWorkArea, modulatorLevel) == 1305);
static_assert(sizeof(PlayerWorkArea) == 1314);

// The player-wide variables: one player, one song at a time.
struct PlayerGlobals {
  uint8_t chipPresent;                 // 1: the FM chip answered the detection
  uint8_t pitchRefresh[kChannelCount]; // 1: an arpeggio step shifted the pitch
  uint8_t pendingJump;                 // 1: a jump or break asked on this row
  uint8_t pendingRow;
  uint8_t pendingOrder;
  uint8_t regBDShadow;                 // last value written to register 0xBD
  uint8_t mode;                        // 1 polled, any other value timer-driven
  platform::FarAddress savedTimerHandler;
  SongImage songImage;
  PlayerWorkArea* workArea;
  uint8_t installed;                   // 1 from playerInstall to playerUninstall
  // The time the player has owned the timer, for the BIOS's time of day that
  // stands still meanwhile: whole BIOS ticks (65,536 input clocks each) and
  // the input clocks beyond them, of the timer periods ended so far.
  uint32_t elapsedBiosTicks;
  uint16_t elapsedClocks;
  // Divisors as the 8253/8254 applies them (0 = 65,536): the one of the period
  // now running, and the last one written, which the timer loads at the end
  // of that period.
  uint16_t runningDivisor;
  uint16_t writtenDivisor;
};
extern PlayerGlobals playerGlobals;

// Program start values for every global (all 0, no song, no work area). The
// program calls it at entry so that a run never inherits another's state.
void resetPlayerGlobals();

// ---- FM chip access and voice output ----------------------------------------

constexpr uint16_t kFmAddressPort = 0x388;  // write: register number; read: status
constexpr uint16_t kFmDataPort = 0x389;
constexpr uint16_t kMaxPitch = 2713;        // note 12 of octave 7

// F-number of notes 1 (C) to 12 (B) in any block.
extern const uint16_t FNumberTable[12];
// Per channel, the modulator's register in the 0x20 group; the carrier's is 3
// higher; the 0x40, 0x60, 0x80 and 0xE0 groups lie 0x20, 0x40, 0x60 and 0xC0
// above.
extern const uint8_t OperatorSlotTable[kChannelCount];
// Channel volume 0..63 -> loudness 0..63; the volume adds 63 - loudness to the
// operators' attenuation.
extern const uint8_t VolumeCurve[64];

void fmWrite(uint8_t reg, uint8_t value);
void fmDetectAndReset();
// PitchValue = block x 344 + F-number - 342: 0 (block 0, F 342) .. 2713.
uint16_t pitchOf(uint8_t note, uint8_t octave);
void writePitch(int16_t pitch, uint8_t channel);
void writeVolume(uint8_t channel);
void noteOn(uint8_t channel);

// ---- sequencer ----------------------------------------------------------------

void playerTick(const SongImage& song, PlayerWorkArea& work);
void loadPatternCursors(const SongImage& song, PlayerWorkArea& work);
// The TrackIndex, by walking every track once from trackCount on, up to the
// image's end (playerInstall, into a cleared work area). Numbers above 575
// have no entry; a later track with a number overrides an earlier one.
void buildTrackIndex(const SongImage& song, PlayerWorkArea& work);

// Image reads that stay inside the image: `fallback` for an offset at or past
// its end. Track events are read with eventAt (song_image.h).
uint8_t songByte(const SongImage& song, uint32_t offset, uint8_t fallback);
uint16_t songWord(const SongImage& song, uint32_t offset, uint16_t fallback);

// ---- effects --------------------------------------------------------------------

// A handler for one channel: (channel 0..8, effect number, parameter).
using EffectHandler = void (*)(uint8_t channel, uint8_t effect, uint8_t parameter);
// Indexed by effect number 0..15; a null entry does nothing.
extern const EffectHandler RowEffectTable[16];
extern const EffectHandler TickEffectTable[16];
// Indexed by the Extended sub-command 0..9 (the parameter's tens digit).
extern const EffectHandler ExtendedRowTable[10];
extern const EffectHandler ExtendedTickTable[10];

// ---- installation and timer driver --------------------------------------------------

constexpr uint8_t kPolledMode = 1;
// The speed (ticks a row) and tick countdown installation starts with.
constexpr uint8_t kFirstSpeed = 6;
constexpr uint32_t kTimerInputHz = 1193180;
constexpr uint16_t kInstallDivisor = 23863;  // 50.001 ticks per second
constexpr uint16_t kRemovalDivisor = 65535;
// The BIOS's time of day: a 32-bit count at 0040:006C of ticks of 65,536
// input clocks since midnight, and at 0040:0070 a flag set to 1 when the count
// passes a day (0x1800B0 ticks) and starts again from 0.
constexpr uint16_t kBiosDataSegment = 0x0040;
constexpr uint16_t kBiosTickCount = 0x006C;
constexpr uint16_t kBiosMidnightFlag = 0x0070;
constexpr uint32_t kBiosTicksPerDay = 0x1800B0;

// mode 1: polled (the host calls playerTick); any other value: timer-driven.
void playerInstall(const SongImage& song, PlayerWorkArea& work, uint8_t mode);
// In timer-driven mode also brings the BIOS's time of day forward by the time
// the player owned the timer (advanceBiosClock).
void playerUninstall();
// Adds `ticks` to the BIOS's time-of-day count, past midnight as the BIOS's own
// handler would: the count starts again from 0 and the flag is set. Called
// with maskable interrupts disabled.
void advanceBiosClock(uint32_t ticks);
// The handler of interrupt 8 while installed in timer-driven mode.
void timerHandler();
// rate: ticks per second, at least 19.
void setTickRate(uint16_t rate);
void writeTimerDivisor(uint16_t divisor);

}  // namespace player
