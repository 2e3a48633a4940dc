// Any bytes as a song image: playerInstall in polled mode, a few thousand
// ticks, playerUninstall. The player must read only inside the image (the
// input buffer is exactly its size), write only inside its work area (a heap
// block of exactly its size), touch only the ports a polled player may, and
// keep the state it promises between ticks. A broken promise traps, so
// libFuzzer keeps the input.
//
// The platform here (fuzz_platform.cpp) is a bare stand-in: an FM chip that
// answers the detection and takes every write, nothing else. It keeps each
// run to microseconds, where the emulated PC would spend milliseconds on the
// chip's delay reads.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "player.h"

namespace fuzz_platform {
void reset();
}

namespace {

constexpr int kTicks = 4000;

void require(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > player::kMaxImageBytes) return -1;  // beyond the player's 16-bit offsets: not an image it can be given
  fuzz_platform::reset();
  player::resetPlayerGlobals();
  const auto work = std::make_unique<player::PlayerWorkArea>();
  const player::SongImage song{data, static_cast<std::uint16_t>(size)};
  const std::uint8_t songLength = size > player::kSongLengthOffset ? data[player::kSongLengthOffset] : 0;

  player::playerInstall(song, *work, player::kPolledMode);
  require(player::playerGlobals.chipPresent == 1);
  require(work->speed == 6 && work->tickCountdown == 6);
  for (int t = 0; t < kTicks; ++t) {
    player::playerTick(song, *work);
    require(work->row < 64);
    require(songLength == 0 || work->orderPosition < songLength);
    require(work->speed >= 1 && work->speed <= 31);
    for (const std::uint8_t flag : player::playerGlobals.pitchRefresh) require(flag <= 1);
  }
  player::playerUninstall();
  return 0;
}
