// The music player's cost on the emulated PC: one tick of the built-in song,
// and the whole work of `drift-song vgm` (the song runner and the VGM writer).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "built_in_song.h"
#include "machine.h"
#include "platform_emu.h"
#include "player.h"
#include "songrun.h"
#include "vgm.h"

namespace {

using drift::machine::Machine;

const player::SongImage kSong{player::builtInSong, player::builtInSongSize};

// playerTick alone, in polled mode, on a machine with its FM chip: every
// chip write goes through the emulated ports with its 28 delay reads. The
// song loops for ever, so the ticks run round it again and again.
void BM_PlayerTick(benchmark::State& state) {
  const auto machine = std::make_unique<Machine>();
  const platform::emu::Binding binding(*machine);
  std::uint64_t writes = 0;
  machine->fmChip().onRegisterWrite([&](const drift::machine::FmChip::RegisterWrite&) { ++writes; });
  const auto work = std::make_unique<player::PlayerWorkArea>();
  player::resetPlayerGlobals();
  player::playerInstall(kSong, *work, player::kPolledMode);
  writes = 0;
  for (auto _ : state) player::playerTick(kSong, *work);
  player::playerUninstall();
  player::resetPlayerGlobals();
  state.SetItemsProcessed(state.iterations());  // items: ticks
  state.counters["writes/tick"] =
      benchmark::Counter(static_cast<double>(writes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PlayerTick);

// What `drift-song vgm --loops 3` does for the built-in song: a fresh machine,
// the player installed and run by the timer interrupt through the first pass
// and two loop passes more (542.7 s of song), then the VGM file. `per_10_min` is the
// wall time for ten minutes of song.
void BM_VgmOfBuiltInSong(benchmark::State& state) {
  double songSeconds = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    drift::songrun::RunOptions options;
    options.returns = 3;
    const drift::songrun::SongRun run = drift::songrun::runSong({kSong.bytes, kSong.size}, options);
    drift::capture::Capture capture;
    capture.writes = run.writes;
    capture.length = run.end;
    capture.loop = run.targetPlays.front().time;
    const auto file = drift::capture::writeVgm(capture);
    bytes = file.size();
    songSeconds = static_cast<double>(run.end) / 1e9;
    benchmark::DoNotOptimize(file.data());
  }
  state.counters["song_s"] = songSeconds;
  state.counters["vgm_bytes"] = static_cast<double>(bytes);
  // Ten-minute units of song per second, inverted: seconds per ten minutes.
  state.counters["per_10_min"] = benchmark::Counter(
      songSeconds / 600, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VgmOfBuiltInSong)->Unit(benchmark::kMillisecond);

}  // namespace
