// Keys from a real keyboard, frame by frame. The program samples the
// keyboard's last byte once a frame, so a key that goes down and up within one
// frame would show it only the break. Events come in batches (one event pump
// per frame); the feed hands a key's release to the keyboard no earlier than
// the frame after its press, and keeps every later event of that key behind
// it, in order. Other keys go on at once.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "keys.h"

namespace drift::keys {

class KeyFeed {
 public:
  void press(const Key& key) { pending_.push_back({key, true}); }
  void release(const Key& key) { pending_.push_back({key, false}); }

  // The bytes to send in the frame that begins now: every event given so far
  // that may go in it, in the order given.
  std::vector<std::uint8_t> takeFrame();
  // The same as key changes, in the order their bytes go.
  std::vector<KeyChange> takeChanges();
  // The scan code bytes of key changes, in their order.
  static std::vector<std::uint8_t> bytesOf(const std::vector<KeyChange>& changes);

  // Whether events wait for a later frame.
  bool waiting() const { return !pending_.empty(); }

 private:
  std::deque<KeyChange> pending_;
};

}  // namespace drift::keys
