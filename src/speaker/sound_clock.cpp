#include "sound_clock.h"

#include <algorithm>
#include <thread>

namespace drift::speaker {

SoundClock::SoundClock(std::unique_ptr<Speaker> speaker, double ahead)
    : speaker_(std::move(speaker)),
      ahead_(static_cast<std::size_t>(ahead * speaker_->rate())),
      limit_(static_cast<std::size_t>(kQueueLimit * speaker_->rate())) {}

std::size_t SoundClock::wanted() const {
  const std::size_t queued = speaker_->queued();
  return queued < ahead_ ? ahead_ - queued : 0;
}

void SoundClock::startWhenFull() {
  if (!speaker_->playing() && !held_ && speaker_->queued() >= ahead_) speaker_->play();
}

void SoundClock::queue(std::span<const std::int16_t> samples) {
  if (speaker_->playing() && speaker_->queued() > limit_) {
    speaker_->clear();
    speaker_->pause();
    ++restarts_;
  }
  speaker_->queue(samples);
  startWhenFull();
}

void SoundClock::pace() {
  if (!speaker_->playing()) return;
  const std::size_t queued = speaker_->queued();
  if (queued <= ahead_) return;
  using Clock = std::chrono::steady_clock;
  const auto wait = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(queued - ahead_) / speaker_->rate()));
  std::this_thread::sleep_for(std::min(wait, Clock::duration(kLongestWait)));
  ++waits_;
}

void SoundClock::start() {
  if (!speaker_->playing() && !held_) speaker_->play();
}

void SoundClock::hold(bool held) {
  held_ = held;
  if (held) {
    speaker_->pause();
  } else if (speaker_->queued() > 0) {
    speaker_->play();
  }
}

}  // namespace drift::speaker
