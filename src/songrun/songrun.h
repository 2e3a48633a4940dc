// Running a song image through the player on a fresh emulated PC, without the
// viewer and as fast as the host allows: the chip's register writes with their
// virtual times, and where and when the song returns to its loop.
//
// The player runs as the program runs it: installed in timer-driven mode, its
// ticks driven by the timer interrupt at the rates the song asks for, every
// port access costing its bus cycle. The processor idles (halts) between
// ticks. After each tick the runner looks at the work area: a tick on which
// tickCountdown ran out played the row at (orderPosition, row) as they stood
// before it. The first row played a second time is the loop target: the song
// has returned to it, and from its first play on it repeats.
//
// Times are virtual nanoseconds since the installation began (the moment
// playerInstall was called); the writes include the installation's chip
// detection and reset. Ticks are the timer interrupts since installation,
// the first one numbered 1.
//
// The run plays through a LiveSong (live_song.h) and its tick observer. One
// player at a time: the player keeps its state in globals of the program, so
// runSong throws std::logic_error while a LiveSong plays or another run is in
// progress, and leaves that one playing.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "player.h"
#include "vgm.h"

namespace drift::songrun {

using Nanos = std::uint64_t;

inline constexpr Nanos kSecond = 1'000'000'000;

// A tick: its number and the virtual time its interrupt began.
struct Mark {
  std::uint64_t tick = 0;
  Nanos time = 0;
  friend bool operator==(const Mark&, const Mark&) = default;
};

// What the runner shows of each tick, after the tick.
struct TickView {
  Mark mark;
  bool playedRow = false;  // the tick played a row ...
  std::uint8_t position = 0;  // ... at this order position
  std::uint8_t row = 0;       // ... and row
  const player::PlayerWorkArea& work;  // as the tick left it
};

struct RunOptions {
  // Run until the loop target has been returned to this many times (at least 1).
  unsigned returns = 1;
  // Give up when the song has not come back to a row within this much
  // virtual time. Once it has, it repeats row for row: the further returns
  // asked for always come, and are not capped.
  Nanos maxTime = 3600 * kSecond;
  // Called after every tick, when set (the last one is the tick at `end`).
  std::function<void(const TickView&)> onTick;
};

struct SongRun {
  // Every register write from installation up to `end` (not at or after it),
  // in the order the chip received them.
  std::vector<capture::ChipWrite> writes;
  // Where the run stopped: the start of the tick of the last return asked for,
  // or maxTime when the song had not returned by then.
  Nanos end = 0;
  std::uint64_t ticks = 0;  // ticks begun before `end`
  bool capped = false;      // maxTime came before the first return

  // The loop target and its plays: [0] its first play, [k] its k-th return.
  // Empty when the song returned to no row before the cap.
  std::uint8_t loopPosition = 0;
  std::uint8_t loopRow = 0;
  std::vector<Mark> targetPlays;

  bool returned() const { return targetPlays.size() >= 2; }
  // The first pass: the ticks before the first return, and the time up to it.
  Mark firstPass() const { return {targetPlays.at(1).tick - 1, targetPlays.at(1).time}; }
  // Loop k (from 1): from the (k-1)-th to the k-th play of the target, in
  // ticks and time.
  Mark loop(std::size_t k = 1) const {
    return {targetPlays.at(k).tick - targetPlays.at(k - 1).tick, targetPlays.at(k).time - targetPlays.at(k - 1).time};
  }
};

// Plays `image` (any bytes: the player stays inside them; check images from
// outside with the validator first all the same). Throws std::invalid_argument
// for an image above 65,535 bytes, which the player's 16-bit offsets cannot
// reach, and std::logic_error while the player is in use.
SongRun runSong(std::span<const std::uint8_t> image, const RunOptions& options = {});

}  // namespace drift::songrun
