/*
 * Turns KeyFeed's queued events into one frame's changes: takeChanges splits pending_ into what
 * goes now and what waits, and bytesOf turns those changes into scan code bytes through makeBytes
 * and breakBytes.
 */
#include "key_feed.h"

#include <algorithm>

namespace drift::keys {

namespace {
bool sameKey(const Key& a, const Key& b) { return a.code == b.code && a.extended == b.extended; }
}  // namespace

std::vector<std::uint8_t> KeyFeed::takeFrame() { return bytesOf(takeChanges()); }

std::vector<std::uint8_t> KeyFeed::bytesOf(const std::vector<KeyChange>& changes) {
  std::vector<std::uint8_t> bytes;
  for (const KeyChange& change : changes) {
    const auto sent = change.down ? makeBytes(change.key) : breakBytes(change.key);
    bytes.insert(bytes.end(), sent.begin(), sent.end());
  }
  return bytes;
}

std::vector<KeyChange> KeyFeed::takeChanges() {
  std::vector<KeyChange> changes;
  std::vector<Key> pressed;  // keys that went down in this frame
  std::vector<Key> held;     // keys whose events wait for the next frame
  const auto contains = [](const std::vector<Key>& keys, const Key& key) {
    return std::any_of(keys.begin(), keys.end(), [&](const Key& k) { return sameKey(k, key); });
  };
  std::deque<KeyChange> later;
  for (const KeyChange& event : pending_) {
    // A release of a key pressed in this same frame waits, and so does every later event of a key
    // already waiting, which keeps each key's events in order; e.g. a+, a-, b+ sends a+ and b+ now
    // and a- next frame.
    if (contains(held, event.key) || (!event.down && contains(pressed, event.key))) {
      if (!contains(held, event.key)) held.push_back(event.key);
      later.push_back(event);
      continue;
    }
    changes.push_back(event);
    if (event.down) pressed.push_back(event.key);
  }
  pending_ = std::move(later);
  return changes;
}

}  // namespace drift::keys
