#include "keyboard.h"

#include <algorithm>

namespace drift::machine {

void Keyboard::reset() { *this = Keyboard{}; }

void Keyboard::send(const std::uint8_t* bytes, std::size_t count, Nanos at) {
  for (std::size_t i = 0; i < count; ++i) {
    Nanos when = at;
    if (anyScheduled_) when = std::max(when, lastScheduled_ + kByteGap);
    queue_.push_back({when, bytes[i]});
    lastScheduled_ = when;
    anyScheduled_ = true;
  }
}

Nanos Keyboard::nextArrival() const {
  if (outputFull_) return kNever;
  const Nanos queued = queue_.empty() ? kNever : queue_.front().time;
  const Nanos next = std::min(queued, nextRepeat_);
  return next == kNever ? kNever : std::max(next, lineFreeAt_);
}

bool Keyboard::arrive(Nanos now) {
  if (outputFull_ || now < lineFreeAt_) return false;  // a stale event: nextArrival says when
  const bool queued = !queue_.empty() && queue_.front().time <= now;
  // One sequence at a time on the wire: after a prefix comes the code it
  // belongs to, from the same source, before anything else.
  if (prefix_ && repeatPrefix_ && nextRepeat_ > now) {
    if (queued) queue_.front().time = nextRepeat_;
    return false;
  }
  if (prefix_ && !repeatPrefix_ && !queue_.empty() && !queued) {
    if (nextRepeat_ <= now) nextRepeat_ = queue_.front().time;
    return false;
  }
  const bool fromQueue = prefix_ ? !repeatPrefix_ && queued
                                 : queued && (nextRepeat_ > now || queue_.front().time <= nextRepeat_);
  std::uint8_t byte;
  if (fromQueue) {
    byte = queue_.front().byte;
    queue_.pop_front();
  } else {
    // Typematic repeat: the held key's make code again, with its prefix first.
    if (heldExtended_ && !prefix_) {
      byte = 0xE0;
      nextRepeat_ = now + kByteGap;
    } else {
      byte = heldCode_;
      nextRepeat_ = now + kRepeatPeriod;
    }
    data_ = byte;
    outputFull_ = true;
    prefix_ = byte == 0xE0;
    repeatPrefix_ = prefix_;
    return true;
  }
  data_ = byte;
  outputFull_ = true;
  trackTypematic(byte, now);
  return true;
}

void Keyboard::trackTypematic(std::uint8_t byte, Nanos now) {
  if (byte == 0xE0 || byte == 0xE1) {
    prefix_ = true;
    repeatPrefix_ = false;
    return;
  }
  const bool extended = prefix_;
  prefix_ = false;
  const std::uint8_t code = byte & 0x7F;
  if ((byte & 0x80) == 0) {
    if (!(held_ && heldCode_ == code && heldExtended_ == extended)) {
      held_ = true;
      heldCode_ = code;
      heldExtended_ = extended;
      nextRepeat_ = now + kRepeatDelay;
    }
  } else if (held_ && heldCode_ == code && heldExtended_ == extended) {
    held_ = false;
    nextRepeat_ = kNever;
  }
}

std::uint8_t Keyboard::readData(Nanos now) {
  if (outputFull_) {
    // The controller lets the line go: a byte that waited starts now.
    outputFull_ = false;
    lineFreeAt_ = now + kByteGap;
  }
  return data_;
}

std::uint8_t Keyboard::readStatus() const {
  return static_cast<std::uint8_t>((outputFull_ ? 0x01 : 0x00) | 0x04 | 0x10);
}

}  // namespace drift::machine
