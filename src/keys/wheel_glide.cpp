#include "wheel_glide.h"

#include <algorithm>
#include <cmath>

namespace drift::keys {

namespace {
bool sameKey(const Key& a, const Key& b) { return a.code == b.code && a.extended == b.extended; }
}  // namespace

void WheelGlide::turn(std::uint64_t frame, double notches) {
  if (!std::isfinite(notches) || notches == 0) return;
  const int direction = notches > 0 ? 1 : -1;
  if (direction != direction_) {
    // The other way: what was owed the old way, and its spin, are dropped.
    direction_ = direction;
    owed_ = 0;
    recent_.clear();
    spinning_ = false;
  }
  const double amount = std::fabs(notches);
  recent_.push_back({frame, amount});
  if (!spinning_) owed_ += amount * kLinesPerNotch;
}

std::vector<KeyChange> WheelGlide::frame(std::uint64_t frame) {
  // The line key held since the last call moved the document on (a key of
  // the other way owes nothing to this one).
  if (held_ && heldIsLine_ && heldDirection_ == direction_ && last_ && frame > *last_) {
    owed_ -= kLinesPerFrame * static_cast<double>(frame - *last_);
  }
  last_ = frame;
  while (!recent_.empty() && recent_.front().frame + kSpinFrames <= frame) recent_.pop_front();
  double spun = 0;
  for (const Turn& turn : recent_) spun += turn.notches;
  if (!spinning_ && spun >= kSpinStart) spinning_ = true;
  if (spinning_ && spun < kSpinKeep) spinning_ = false;
  if (spinning_) owed_ = 0;  // the program's inertia carries the document

  std::optional<Key> want;
  bool line = false;
  if (spinning_) {
    want = findKey(direction_ > 0 ? "pgdn" : "pgup");
  } else if (owed_ >= 1) {
    want = findKey(direction_ > 0 ? "down" : "up");
    line = true;
  }
  std::vector<KeyChange> changes;
  if (held_ && want && sameKey(*held_, *want)) return changes;
  if (held_) {
    changes.push_back({*held_, false});
    // A line key let go for want of more to glide: the part of a frame it
    // moved beyond what was owed (under two scan lines) counts against the
    // next glide, so that a touchpad's small amounts add up to their
    // distance; frames skipped by the caller count no further.
    if (heldIsLine_ && !want && owed_ < 0) owed_ = std::max(owed_, -kLinesPerFrame);
  }
  if (want) changes.push_back({*want, true});
  held_ = want;
  heldIsLine_ = line;
  heldDirection_ = direction_;
  return changes;
}

}  // namespace drift::keys
