#include "songrun.h"

#include <memory>

#include "live_song.h"
#include "machine.h"

namespace drift::songrun {

namespace {

// Follows the rows the ticks play and finds the loop target and its plays.
struct LoopFinder {
  LoopFinder(const RunOptions& o, SongRun& r) : options(o), result(r) {}
  const RunOptions& options;
  SongRun& result;
  Mark last;  // of the last tick
  // Per (position, row): the tick of its first play, 0 while unplayed.
  std::vector<Mark> firstPlay = std::vector<Mark>(256 * 64);
  bool targetKnown = false;
  bool done = false;

  void see(const TickView& v) {
    last = v.mark;
    if (!v.playedRow || done) return;
    Mark& first = firstPlay[std::size_t{v.position} * 64 + v.row];
    if (!targetKnown && first.tick != 0) {
      // The first row played a second time: the song has come back to it.
      targetKnown = true;
      result.loopPosition = v.position;
      result.loopRow = v.row;
      result.targetPlays.push_back(first);
    }
    if (first.tick == 0) first = v.mark;
    if (targetKnown && v.position == result.loopPosition && v.row == result.loopRow &&
        first.tick != v.mark.tick) {
      result.targetPlays.push_back(v.mark);
      if (result.targetPlays.size() > options.returns) done = true;
    }
  }
};

}  // namespace

SongRun runSong(std::span<const std::uint8_t> image, const RunOptions& options) {
  RunOptions effective = options;
  if (effective.returns == 0) effective.returns = 1;

  SongRun result;
  // The first plays take 256 KiB: not on the stack.
  const auto finder = std::make_unique<LoopFinder>(effective, result);
  LiveSong live(
      image,
      [&result](Nanos time, std::uint8_t reg, std::uint8_t value) { result.writes.push_back({time, reg, value}); },
      [&finder, &effective](const TickView& v) {
        finder->see(v);
        if (effective.onTick) effective.onTick(v);
      });

  // The cap holds until the first return. From there the song repeats row
  // for row, so the returns asked for come in bounded time.
  while (!finder->done) {
    const Nanos until = finder->targetKnown ? machine::kNever : effective.maxTime;
    if (live.now() >= until) break;
    live.step(until);
  }

  if (finder->done) {
    const Mark& last = result.targetPlays.back();
    result.end = last.time;
    result.ticks = last.tick - 1;
  } else {
    result.capped = true;
    result.end = effective.maxTime;
    // A tick that began exactly at the cap belongs to what follows.
    const Mark& last = finder->last;
    result.ticks = last.tick != 0 && last.time >= result.end ? last.tick - 1 : last.tick;
  }
  // The writes of the tick at `end` (the return) belong to the next pass.
  auto cut = result.writes.end();
  while (cut != result.writes.begin() && (cut - 1)->time >= result.end) --cut;
  result.writes.erase(cut, result.writes.end());
  return result;
}

}  // namespace drift::songrun
