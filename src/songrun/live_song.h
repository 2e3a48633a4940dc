// A song played live by the player on a fresh emulated PC, a stretch of
// virtual time at a time: for front-ends that stream the sound as they go
// (drift-song render and play) and may move the song to another position
// between ticks.
//
// The player runs as runSong runs it (timer-driven installation, chip
// detection and reset, ticks at the rates the song asks for, every port
// access costing its bus cycle); the same image gives the same writes at the
// same times as runSong's. Times are virtual nanoseconds since the
// installation began.
//
// One player at a time: the player keeps its state in the program's globals.
// A LiveSong made while another is alive (runSong plays through one) throws
// std::logic_error and leaves the one playing as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "songrun.h"

namespace drift::machine {
class Machine;
}
namespace platform::emu {
class Binding;
}

namespace drift::songrun {

class LiveSong {
 public:
  // A register write: its time, register and value.
  using WriteSink = std::function<void(Nanos time, std::uint8_t reg, std::uint8_t value)>;
  using TickSink = std::function<void(const TickView&)>;

  // Installs the player with `image` (any bytes up to 65,535; longer throws
  // std::invalid_argument). The installation's writes reach `writes` at once.
  // Throws std::logic_error while the player is installed already.
  LiveSong(std::span<const std::uint8_t> image, WriteSink writes, TickSink ticks = {});
  // Removes the player and leaves its globals at their start values.
  ~LiveSong();
  LiveSong(const LiveSong&) = delete;
  LiveSong& operator=(const LiveSong&) = delete;

  // Plays on until virtual time t: every tick that begins before t has run.
  void runTo(Nanos t);
  // Plays on to the next tick and runs it, or to virtual time t when that
  // comes first (machine::kNever: no limit).
  void step(Nanos t);
  Nanos now() const;

  // The work area as the last tick left it.
  const player::PlayerWorkArea& work() const { return *work_; }
  // Positions in the order list (at least 1: the player wraps an empty list to 0).
  std::uint8_t positions() const;
  // The host owns the work area between ticks: the next tick plays row 0 of
  // `position` (taken modulo positions()). Notes sounding go on until their
  // channels play something new.
  void jumpTo(unsigned position);

 private:
  static void observedTimerHandler();
  // Virtual time t since the installation as the machine's time.
  Nanos absolute(Nanos t) const;

  std::unique_ptr<machine::Machine> machine_;
  std::unique_ptr<player::PlayerWorkArea> work_;
  std::unique_ptr<platform::emu::Binding> binding_;
  std::span<const std::uint8_t> image_;
  TickSink ticks_;
  Nanos start_ = 0;
  std::uint64_t tick_ = 0;
};

}  // namespace drift::songrun
