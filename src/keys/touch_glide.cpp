#include "touch_glide.h"

#include <algorithm>
#include <cmath>

namespace drift::keys {

namespace {

constexpr double kEbbPerFrame = 1.0 / 3;        // the program's speed lost a frame with no key
constexpr double kAccelerationPerFrame = 0.5;   // gained a frame with Page Down or Page Up held
constexpr std::uint64_t kMostFramesModelled = 1000;  // a longer gap: the glide is over by then

int signOf(double value) { return value > 0 ? 1 : value < 0 ? -1 : 0; }

}  // namespace

void TouchGlide::touch(std::uint64_t frame, double y) {
  if (!std::isfinite(y)) return;
  touching_ = true;
  samples_.clear();
  samples_.push_back({frame, y});
  y_ = y;
  flick_ = 0;
  // A finger put down on a fast glide stops it.
  catch_ = std::fabs(speed_) > kLinesPerFrame;
}

void TouchGlide::move(std::uint64_t frame, double y) {
  if (!touching_ || !std::isfinite(y)) return;
  // Up the picture is toward the document's end.
  const double moved = y_ - y;
  moved_ += moved;
  if (moved != 0) stroke_ = signOf(moved);
  y_ = y;
  samples_.push_back({frame, y});
}

void TouchGlide::lift(std::uint64_t frame, double y) {
  if (!touching_) return;
  move(frame, y);
  const double speed = fingerSpeed(frame);
  touching_ = false;
  catch_ = false;
  samples_.clear();
  if (std::fabs(speed) >= kFastLines) {
    flick_ = signOf(speed) * std::min(kMostSpeed, std::fabs(speed));
    driven_ = true;  // what the finger moved is the flick's now
  }
}

void TouchGlide::cancel(std::uint64_t) {
  touching_ = false;
  catch_ = false;
  flick_ = 0;
  samples_.clear();
  moved_ = 0;
  owed_ = 0;
  stroke_ = 0;
  driven_ = false;
}

double TouchGlide::fingerSpeed(std::uint64_t frame) {
  // The newest position at least kSpeedFrames old is the speed's base; older
  // ones go.
  while (samples_.size() >= 2 && samples_[1].frame + kSpeedFrames <= frame) samples_.pop_front();
  if (samples_.empty() || samples_.front().frame >= frame) return 0;
  return (samples_.front().y - samples_.back().y) / static_cast<double>(frame - samples_.front().frame);
}

void TouchGlide::programFrame() {
  const double d = heldDirection_;
  if (heldKind_ == Kind::kNone) {
    // A key let go: its last speed for one more frame, then the ebb.
    if (fresh_) {
      fresh_ = false;
    } else {
      speed_ = signOf(speed_) * std::max(0.0, std::fabs(speed_) - kEbbPerFrame);
    }
  } else {
    if (speed_ * d < 0) {
      // The other way first brakes, one scan line a frame.
      speed_ += d;
      if (speed_ * d > 0) speed_ = 0;
    } else if (heldKind_ == Kind::kLine) {
      speed_ = d * kLinesPerFrame;
    } else {
      speed_ = d * std::min(kMostSpeed, std::fabs(speed_) + kAccelerationPerFrame);
    }
    fresh_ = true;
  }
  owed_ -= speed_;
}

TouchGlide::Coast TouchGlide::coast() const {
  double speed = std::fabs(speed_);
  Coast coast{held_ ? speed : 0, held_ ? 1.0 : 0.0};
  while (speed > 1e-9) {
    speed = std::max(0.0, speed - kEbbPerFrame);
    coast.lines += speed;
    ++coast.frames;
  }
  coast.lines *= signOf(speed_);
  return coast;
}

std::vector<KeyChange> TouchGlide::frame(std::uint64_t frame) {
  // The frames since the last call, with the key held in them.
  if (last_ && frame > *last_) {
    const std::uint64_t frames = std::min(frame - *last_, kMostFramesModelled);
    for (std::uint64_t i = 0; i < frames; ++i) programFrame();
  }
  last_ = frame;
  // A glide driven by speed (a fast drag, a flick, a catch) owes the finger
  // what it will glide on its own; the finger's moves since count on top.
  if (driven_) owed_ = coast().lines;
  owed_ += moved_;
  moved_ = 0;
  driven_ = false;

  Kind want = Kind::kNone;
  int direction = 0;
  const double finger = touching_ ? fingerSpeed(frame) : 0;
  if (touching_ && catch_) {
    catch_ = false;
    if (std::fabs(speed_) > kLinesPerFrame) {
      want = Kind::kLine;
      direction = signOf(speed_);
      driven_ = true;
    }
  } else if (touching_ && std::fabs(finger) >= kFastLines) {
    // Page Down (or Up) while the document goes slower than the finger; a
    // margin of one scan line a frame before it is pressed again.
    direction = signOf(finger);
    const bool holding = heldKind_ == Kind::kPage && heldDirection_ == direction;
    if (speed_ * direction < std::fabs(finger) - (holding ? 0 : 1)) want = Kind::kPage;
    driven_ = true;
  } else if (!touching_ && flick_ != 0) {
    direction = signOf(flick_);
    if (speed_ * direction < std::fabs(flick_)) {
      want = Kind::kPage;
      driven_ = true;
    } else {
      flick_ = 0;
      owed_ = coast().lines;
    }
  }
  if (want == Kind::kNone && !driven_) {
    // The line key while the finger has moved the document further than it
    // glides on its own (the finger's next few frames counted ahead), the
    // way the finger goes (or last went): a document that went further than
    // the finger stays there until the finger turns, and one that goes
    // faster than the line key ebbs first.
    direction = signOf(owed_);
    const Coast on = coast();
    const double ahead =
        direction * std::max(0.0, finger * direction) * std::min(on.frames, static_cast<double>(kSpeedFrames));
    if (direction != 0 && direction == stroke_ && std::fabs(owed_) >= 1 && speed_ * direction <= kLinesPerFrame &&
        (owed_ + ahead - on.lines) * direction >= 1) {
      want = Kind::kLine;
    }
  }

  std::optional<Key> key;
  if (want == Kind::kLine) key = findKey(direction > 0 ? "down" : "up");
  if (want == Kind::kPage) key = findKey(direction > 0 ? "pgdn" : "pgup");
  std::vector<KeyChange> changes;
  if (held_ && want == heldKind_ && direction == heldDirection_) return changes;
  if (held_) changes.push_back({*held_, false});
  if (key) changes.push_back({*key, true});
  held_ = key;
  heldKind_ = want;
  heldDirection_ = key ? direction : 0;
  return changes;
}

}  // namespace drift::keys
