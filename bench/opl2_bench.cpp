// The OPL2 synthesizer's speed: seconds of nine-channel audio rendered per
// CPU second at the chip's rate (49,716 samples a second), on a synthetic
// nine-channel arrangement and on the built-in song's register stream.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "machine.h"
#include "opl2.h"
#include "platform_emu.h"
#include "player.h"
#include "built_in_song.h"
#include "timed_opl2.h"

namespace {

using drift::opl2::Opl2;
using drift::opl2::TimedOpl2;

constexpr double kRate = drift::chipclock::kSampleRate;

std::uint8_t modSlot(int ch) { return static_cast<std::uint8_t>((ch / 3) * 8 + ch % 3); }

// Nine two-operator voices with the settings songs use: FM with feedback on
// most, additive on two, a sustaining and a decaying envelope, vibrato on
// some, tremolo on one; a new note every 40th of a second on one channel in
// turn, so attacks, decays and releases keep running.
void BM_Opl2NineChannels(benchmark::State& state) {
  Opl2 chip;
  chip.write(0x01, 0x20);
  chip.write(0xBD, 0xC0);
  for (int ch = 0; ch < 9; ++ch) {
    const int m = modSlot(ch);
    const int c = m + 3;
    const auto w = [&](int reg, int value) { chip.write(static_cast<std::uint8_t>(reg), static_cast<std::uint8_t>(value)); };
    w(0x20 + m, 0x21 | (ch % 3 == 0 ? 0x40 : 0));
    w(0x20 + c, (ch % 2 ? 0x21 : 0x01) | (ch == 4 ? 0x80 : 0));
    w(0x40 + m, 0x12 + ch);
    w(0x40 + c, 0x40 | (ch * 2));
    w(0x60 + m, 0xF3);
    w(0x60 + c, 0xE4);
    w(0x80 + m, 0x46);
    w(0x80 + c, 0x36);
    w(0xE0 + m, ch % 4);
    w(0xC0 + ch, (ch == 2 || ch == 7) ? 0x01 : 0x0C);
  }
  constexpr int kChunk = 1243;  // 1/40 s
  constexpr int kChunksPerRun = 40;
  std::vector<std::int16_t> out(kChunk);
  int note = 0;
  for (auto _ : state) {
    for (int k = 0; k < kChunksPerRun; ++k, ++note) {
      const int ch = note % 9;
      const int fnum = 0x157 + (note * 37) % 0x150;
      chip.write(static_cast<std::uint8_t>(0xB0 + ch), 0x10);
      chip.write(static_cast<std::uint8_t>(0xA0 + ch), static_cast<std::uint8_t>(fnum & 0xFF));
      chip.write(static_cast<std::uint8_t>(0xB0 + ch), static_cast<std::uint8_t>(0x20 | (3 + ch % 3) << 2 | fnum >> 8));
      chip.render(out.data(), kChunk);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["x real time"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kChunksPerRun * kChunk / kRate,
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Opl2NineChannels)->Unit(benchmark::kMillisecond);

// The first 20 seconds of the built-in song as the emulated PC's player writes
// them (captured once, outside the timing), rendered through the time-stamped
// front.
std::vector<drift::machine::FmChip::RegisterWrite> songWrites(drift::machine::Nanos length) {
  using namespace drift;
  auto owned = std::make_unique<machine::Machine>();
  machine::Machine& m = *owned;
  platform::emu::Binding binding{m};
  player::resetPlayerGlobals();
  std::vector<machine::FmChip::RegisterWrite> writes;
  m.fmChip().onRegisterWrite([&](const machine::FmChip::RegisterWrite& w) { writes.push_back(w); });
  static player::PlayerWorkArea work{};
  player::playerInstall(player::SongImage{player::builtInSong, static_cast<std::uint16_t>(player::builtInSongSize)},
                        work, 0);
  const machine::Nanos start = writes.empty() ? m.now() : writes.front().time;
  while (m.now() < start + length) m.in(0x60);
  player::playerUninstall();
  player::resetPlayerGlobals();
  std::erase_if(writes, [&](const auto& w) { return w.time >= start + length; });
  for (auto& w : writes) w.time -= start;
  return writes;
}

void BM_Opl2BuiltInSong(benchmark::State& state) {
  constexpr drift::machine::Nanos kLength = 20 * drift::machine::kNanosPerSecond;
  const auto writes = songWrites(kLength);
  std::int64_t peak = 0;
  for (auto _ : state) {
    TimedOpl2 timed([&](const std::int16_t* s, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) peak = std::max<std::int64_t>(peak, s[i]);
    });
    for (const auto& w : writes) timed.write(w.time, w.reg, w.value);
    timed.renderTo(kLength);
  }
  state.counters["x real time"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 20, benchmark::Counter::kIsRate);
  state.counters["writes"] = static_cast<double>(writes.size());
  state.counters["peak"] = static_cast<double>(peak);
}
BENCHMARK(BM_Opl2BuiltInSong)->Unit(benchmark::kMillisecond);

}  // namespace
