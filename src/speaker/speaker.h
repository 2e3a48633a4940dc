// The default sound device through SDL2's audio (no window needed): mono
// signed 16-bit samples at one rate, fed through SDL's queue
// (SDL_QueueAudio). The device takes `period` samples at a time from the
// queue on SDL's sound thread, which wakes once a period; what is queued
// and not yet taken tells the caller how far ahead of the listener it is,
// which is how the drift window and drift-song play pace themselves.
//
// Used by the SDL front-ends only (the drift window, drift-song play); the
// sound they play comes from audio::ChipSound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace drift::speaker {

class Speaker {
 public:
  // Opens the default device for `rate` samples a second, taking `period`
  // samples at a time, paused. A device that insists on another rate gets its
  // own (our converter, libsoxr, goes there: SDL's would alias), so ask
  // rate() what it is. Null, with the reason in `why`, when SDL has no sound
  // or no device opens. Brings up SDL's audio subsystem for as long as the
  // speaker lives.
  static std::unique_ptr<Speaker> open(int rate, int period, std::string& why);
  ~Speaker();
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;

  int rate() const { return rate_; }
  int period() const { return period_; }  // as the device has it
  const char* driver() const;             // SDL's sound driver's name

  // Samples queued and not yet taken by the device.
  std::size_t queued() const;
  // Appends samples to the queue. While playing, a queue found empty here
  // counts as an underrun: the device ran dry before this sound came.
  void queue(std::span<const std::int16_t> samples);
  // Drops what is queued (a skip, a stalled device).
  void clear();

  void play();
  void pause();
  bool playing() const { return playing_; }

  // Plays out what is queued, waiting at most `longest` seconds, then the
  // device's last period.
  void drain(double longest);

  // Since the device opened: queues found empty while playing, the lowest
  // queue found while playing just before sound was added, and the highest
  // just after.
  struct Levels {
    std::uint64_t underruns = 0;
    std::size_t lowest = 0;
    std::size_t highest = 0;
  };
  Levels levels() const;

 private:
  Speaker(std::uint32_t device, int rate, int period) : device_(device), rate_(rate), period_(period) {}

  std::uint32_t device_;
  int rate_;
  int period_;
  bool playing_ = false;
  std::uint64_t underruns_ = 0;
  std::size_t lowest_ = SIZE_MAX;
  std::size_t highest_ = 0;
};

}  // namespace drift::speaker
