// The sound device as the clock of a player: the producer (the drift
// window's emulation, drift-song play's renderer) keeps a set amount of
// sound queued ahead of the listener and waits while more is queued, so it
// runs exactly as fast as the device plays and can never drift from it. The
// pacing rules live here once for both:
//
//   - the device starts once the queue first holds `ahead`, so it does not
//     begin with an underrun;
//   - a device that stops taking sound (more than kQueueLimit queued) has its
//     queue dropped, and starts afresh the same way;
//   - a producer that makes sound in pieces of its own (a display frame)
//     sleeps once a piece, as long as the device takes to play the queue down
//     to `ahead` (pace()), never longer than kLongestWait; one that renders
//     on demand adds what wanted() says and polls its other work.
//
// The level the producer sees is up to a device period stale (the device
// takes sound a period at a time); the next look sees what was really taken,
// so the level stays at `ahead` give or take a period without gathering an
// error.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "speaker.h"

namespace drift::speaker {

class SoundClock {
 public:
  // More queued than this (seconds): the device stopped taking sound.
  static constexpr double kQueueLimit = 0.5;
  // The longest one pace() sleeps.
  static constexpr std::chrono::milliseconds kLongestWait{100};

  // `ahead`: the seconds of sound kept queued ahead of the listener.
  SoundClock(std::unique_ptr<Speaker> speaker, double ahead);

  int rate() const { return speaker_->rate(); }
  const Speaker& speaker() const { return *speaker_; }
  // Samples queued and not yet played: how far ahead of the listener the producer is.
  std::size_t queued() const { return speaker_->queued(); }
  // The queue's level the clock keeps, in samples.
  std::size_t ahead() const { return ahead_; }
  // Samples the queue is short of `ahead`: what to add now (0 when none).
  std::size_t wanted() const;

  // Appends sound; starts the device once the queue holds `ahead` (unless
  // held); a stalled device's queue is dropped first.
  void queue(std::span<const std::int16_t> samples);
  // Sleeps (once) for as long as the device takes to play the queue down to
  // `ahead`, at most kLongestWait.
  void pace();

  // Starts the device now (unless held), short of `ahead`: the producer has
  // no more to add (the end of a track).
  void start();

  // The listener's pause: the device stops where it is, the queue kept.
  void hold(bool held);
  bool held() const { return held_; }
  // Drops what is queued, so that what comes next is heard at once (a skip).
  void clear() { speaker_->clear(); }
  // Lets the device play out what is queued (at most `longest` seconds).
  void drain(double longest) { speaker_->drain(longest); }

  // Since the clock began: stalled queues dropped, and pace()'s sleeps.
  std::uint64_t restarts() const { return restarts_; }
  std::uint64_t waits() const { return waits_; }

 private:
  void startWhenFull();

  std::unique_ptr<Speaker> speaker_;
  std::size_t ahead_;
  std::size_t limit_;
  bool held_ = false;
  std::uint64_t restarts_ = 0;
  std::uint64_t waits_ = 0;
};

}  // namespace drift::speaker
