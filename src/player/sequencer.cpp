// The sequencer: one tick per call. Every speed-th tick plays a row (nine
// channel steps, then the position moves on, jumps or wraps); the ticks
// between run the effects' tick handlers.
#include "player.h"

namespace player {

namespace {

constexpr uint8_t kRunFlag = 0x80;  // skip bit 7
constexpr uint8_t kRowsMask = 0x7F;

// The event at `offset` of the song. Offset 0 lies in the lead-in, where no
// track begins: the cursor of a channel without a track reads, like an offset
// past the image's end, as an empty run of 64 rows. The one reader of the
// tracks (row pass, break walk and track index alike).
TrackEvent trackEvent(const SongImage& song, uint16_t offset) {
  return eventAt(song.bytes, offset == 0 ? 0 : song.size, offset);
}

// One row of channel c.
void channelStep(const SongImage& song, PlayerWorkArea& work, uint8_t c) {
  PlayerGlobals& g = playerGlobals;
  ChannelRecord& channel = work.channels[c];
  uint8_t& skip = work.skip[c];
  if (skip & kRowsMask) {
    --skip;  // inside an empty run; bit 7 stays
  } else {
    skip = 0;
    const TrackEvent event = trackEvent(song, work.cursor[c]);
    work.cursor[c] = static_cast<uint16_t>(work.cursor[c] + event.size);
    if (event.isRun()) {
      // An empty run of n rows: this row and n - 1 more; bit 7 rests the
      // channel's tick effects meanwhile.
      skip = static_cast<uint8_t>((kRunFlag | event.runLength) - 1);
    } else {
      DecodedEvent& e = work.event;
      e.parameter = event.parameter;
      e.effect = event.effect;
      e.instrument = event.instrument;
      e.octave = event.octave;
      e.note = event.note;

      if (e.instrument != 0) {
        channel.instrument = e.instrument;
        channel.volume = 63;
      }
      const bool startsNote = e.note != 0 && e.effect != TonePortamento;
      if (startsNote) {
        channel.note = e.note;
        channel.octave = e.octave;
        e.instrument = channel.instrument;
        channel.pitchOffset = 0;
      } else {
        // No new note (or a portamento's target): the levels of the current
        // instrument and volume go out at once.
        writeVolume(c);
      }
      channel.effect = e.effect;
      channel.parameter = e.parameter;
      if (e.parameter != 0) channel.portaSpeed = e.parameter;
      const EffectHandler handler = RowEffectTable[e.effect & 0x0F];
      if (handler) handler(c, e.effect, e.parameter);
      if (e.effect != TonePortamento && e.note != 0) noteOn(c);
    }
  }
  // The pitch refresh: undo an arpeggio's shift of the previous row, also on
  // rows inside an empty run.
  if (g.pitchRefresh[c]) {
    writePitch(static_cast<int16_t>(pitchOf(channel.note, channel.octave) +
                                    static_cast<uint16_t>(channel.pitchOffset)),
               c);
  }
}

void tickPass(PlayerWorkArea& work) {
  for (uint8_t c = 0; c < kChannelCount; ++c) {
    if (work.skip[c] & kRunFlag) continue;
    const ChannelRecord& channel = work.channels[c];
    const EffectHandler handler = TickEffectTable[channel.effect & 0x0F];
    if (handler) handler(c, channel.effect, channel.parameter);
  }
}

// Cursor and skip count of every channel as if rows 0..row-1 of the current
// position's pattern had been played, with bit 7 set in every skip count.
void breakWalk(const SongImage& song, PlayerWorkArea& work) {
  for (uint8_t c = 0; c < kChannelCount; ++c) {
    uint8_t k = 0;
    uint16_t p = work.cursor[c];
    for (uint8_t r = 0; r < work.row; ++r) {
      if (k != 0) {
        --k;
        continue;
      }
      const TrackEvent event = trackEvent(song, p);
      p = static_cast<uint16_t>(p + event.size);
      k = event.isRun() ? static_cast<uint8_t>(event.runLength - 1) : 0;
    }
    work.cursor[c] = p;
    work.skip[c] = static_cast<uint8_t>(k | kRunFlag);
  }
}

uint8_t songLength(const SongImage& song) { return songByte(song, kSongLengthOffset, 0); }

}  // namespace

uint8_t songByte(const SongImage& song, uint32_t offset, uint8_t fallback) {
  return offset < song.size ? song.bytes[offset] : fallback;
}

uint16_t songWord(const SongImage& song, uint32_t offset, uint16_t fallback) {
  if (offset + 1 >= song.size) return fallback;
  return static_cast<uint16_t>(song.bytes[offset] | (song.bytes[offset + 1] << 8));
}

void buildTrackIndex(const SongImage& song, PlayerWorkArea& work) {
  uint32_t p = trackCountOffset(songByte(song, kLastPatternOffset, 0));
  const uint16_t count = songWord(song, p, 0);
  p += 2;
  for (uint16_t i = 0; i < count && p + 2 <= song.size; ++i) {
    const uint16_t number = songWord(song, p, 0);
    p += 2;
    if (number < kTrackNumberLimit) work.trackIndex[number] = static_cast<uint16_t>(p);
    // 64 rows or more: a note event is one row, an empty run its length. p
    // lies inside the image here, so in 16 bits, and behind the lead-in.
    uint8_t rows = 0;
    while (rows < kRowsPerTrack && p < song.size) {
      const TrackEvent event = trackEvent(song, static_cast<uint16_t>(p));
      rows = static_cast<uint8_t>(rows + event.rows());
      p += event.size;
    }
  }
}

void loadPatternCursors(const SongImage& song, PlayerWorkArea& work) {
  const uint8_t pattern = songByte(song, kOrderListOffset + uint32_t{work.orderPosition}, 0);
  for (uint8_t c = 0; c < kChannelCount; ++c) {
    const uint16_t number = songWord(song, patternTrackOffset(pattern, c), 0xFFFF);
    work.cursor[c] = number < kTrackNumberLimit ? work.trackIndex[number] : 0;
    work.skip[c] = 0;
  }
}

void playerTick(const SongImage& song, PlayerWorkArea& work) {
  PlayerGlobals& g = playerGlobals;
  if (!g.chipPresent) return;
  const uint8_t countdown = static_cast<uint8_t>(work.tickCountdown - 1);
  if (countdown != 0) {
    work.tickCountdown = countdown;
    tickPass(work);
    return;
  }
  work.tickCountdown = work.speed;
  if (work.row == 0) loadPatternCursors(song, work);
  g.pendingJump = 0;
  for (uint8_t c = 0; c < kChannelCount; ++c) channelStep(song, work, c);

  if (g.pendingJump) {
    // The highest channel that asked set both target fields.
    work.orderPosition = g.pendingOrder;
    work.row = g.pendingRow;
    if (work.row != 0) {
      if (songLength(song) > work.orderPosition) {
        loadPatternCursors(song, work);
        breakWalk(song, work);
      } else {
        // The wrap below discards any walk: read nothing past the song, but
        // rest the tick effects as the walk would.
        for (uint8_t c = 0; c < kChannelCount; ++c) work.skip[c] = kRunFlag;
      }
    }
    // A row of 0 loads no cursors now: the next row tick does.
  } else {
    ++work.row;
    if (work.row < kRowsPerTrack) return;
    work.row = 0;
    ++work.orderPosition;
  }
  if (songLength(song) > work.orderPosition) return;
  work.orderPosition = 0;
  work.row = 0;
}

}  // namespace player
