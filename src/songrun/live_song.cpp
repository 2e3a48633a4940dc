#include "live_song.h"

#include <stdexcept>
#include <string>

#include "machine.h"
#include "platform_emu.h"
#include "song_image.h"

namespace drift::songrun {

namespace {

constexpr std::uint8_t kTimerVector = 8;

LiveSong* gLive = nullptr;

}  // namespace

// Installed in front of the player's handler, as runSong's observer is: notes
// the row the tick is about to play, runs the player's tick, reports it.
void LiveSong::observedTimerHandler() {
  LiveSong& live = *gLive;
  const player::PlayerWorkArea& work = *live.work_;
  const Mark mark{++live.tick_, live.machine_->now() - live.start_};
  const bool playsRow = player::playerGlobals.chipPresent && work.tickCountdown == 1;
  const std::uint8_t position = work.orderPosition;
  const std::uint8_t row = work.row & 63;
  player::timerHandler();
  if (live.ticks_) live.ticks_(TickView{mark, playsRow, position, row, work});
}

LiveSong::LiveSong(std::span<const std::uint8_t> image, WriteSink writes, TickSink ticks)
    : image_(image), ticks_(std::move(ticks)) {
  if (image.size() > player::kMaxImageBytes) {
    throw std::invalid_argument("the image has " + std::to_string(image.size()) +
                                " bytes; the player reaches at most 65,535 bytes");
  }
  // The one guard of "one player at a time": runSong plays through a
  // LiveSong as well.
  if (gLive || player::playerGlobals.installed) {
    throw std::logic_error("the player is in use: one song plays at a time");
  }
  machine_ = std::make_unique<machine::Machine>();
  work_ = std::make_unique<player::PlayerWorkArea>();
  start_ = machine_->now();
  const Nanos start = start_;
  machine_->fmChip().onRegisterWrite([sink = std::move(writes), start](const machine::FmChip::RegisterWrite& w) {
    if (sink) sink(w.time - start, w.reg, w.value);
  });
  binding_ = std::make_unique<platform::emu::Binding>(*machine_);
  player::resetPlayerGlobals();
  gLive = this;
  try {
    const player::SongImage song{image.data(), static_cast<std::uint16_t>(image.size())};
    player::playerInstall(song, *work_, 0);
    // In front of the player's handler, set in memory so that it costs no
    // virtual time. No tick can have run yet: the timer's first period after
    // power-on (55 ms) is longer than the installation.
    if (work_->tickCountdown != player::kFirstSpeed) {
      throw std::logic_error("LiveSong: a tick ran during installation");
    }
    const machine::FarPointer observer = machine_->registerNativeHandler(observedTimerHandler);
    machine_->memory().writeWord(kTimerVector * 4u, observer.offset);
    machine_->memory().writeWord(kTimerVector * 4u + 2, observer.segment);
  } catch (...) {
    if (player::playerGlobals.installed) player::playerUninstall();
    player::resetPlayerGlobals();
    gLive = nullptr;
    throw;
  }
}

LiveSong::~LiveSong() {
  // The sink may belong to an owner that is going away: the removal's own
  // writes reach nobody.
  machine_->fmChip().onRegisterWrite(nullptr);
  if (player::playerGlobals.installed) player::playerUninstall();
  player::resetPlayerGlobals();
  gLive = nullptr;
}

void LiveSong::runTo(Nanos t) {
  const Nanos until = absolute(t);
  while (machine_->now() < until) machine_->halt(until);
}

void LiveSong::step(Nanos t) { machine_->halt(absolute(t)); }

Nanos LiveSong::absolute(Nanos t) const { return t >= machine::kNever - start_ ? machine::kNever : start_ + t; }

Nanos LiveSong::now() const { return machine_->now() - start_; }

std::uint8_t LiveSong::positions() const {
  const std::uint8_t length = image_.size() > player::kSongLengthOffset ? image_[player::kSongLengthOffset] : 0;
  return length == 0 ? 1 : length;
}

void LiveSong::jumpTo(unsigned position) {
  work_->orderPosition = static_cast<std::uint8_t>(position % positions());
  work_->row = 0;
  // The next tick is a row tick: it loads the pattern of the new position.
  work_->tickCountdown = 1;
}

}  // namespace drift::songrun
