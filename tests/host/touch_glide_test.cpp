// A finger on the picture as keys: where it is at which frames become, as the
// key script a headless run would replay.
#include "touch_glide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace drift::keys {
namespace {

enum class Does { kTouch, kMove, kLift, kCancel };
struct Event {
  std::uint64_t frame;
  Does does;
  double y;  // scan lines from the picture's top
};

// A finger put down at `frame` on the first of `stops`, moved through the
// others at `perFrame` scan lines a frame (a move each frame), and lifted at
// `liftAt` (0: not).
std::vector<Event> drag(std::uint64_t frame, std::vector<double> stops, double perFrame, std::uint64_t liftAt = 0) {
  std::vector<Event> events{{frame, Does::kTouch, stops[0]}};
  double y = stops[0];
  for (const double to : stops) {
    while (y != to) {
      y = to > y ? std::min(to, y + perFrame) : std::max(to, y - perFrame);
      events.push_back({++frame, Does::kMove, y});
    }
  }
  if (liftAt) events.push_back({liftAt, Does::kLift, y});
  return events;
}

std::vector<Event> operator+(std::vector<Event> a, const std::vector<Event>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string glide(std::vector<Event> events) {
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.frame < b.frame; });
  TouchGlide finger;
  std::string script;
  auto next = events.begin();
  for (std::uint64_t frame = 0; frame < 400; ++frame) {
    for (; next != events.end() && next->frame == frame; ++next) {
      switch (next->does) {
        case Does::kTouch: finger.touch(frame, next->y); break;
        case Does::kMove: finger.move(frame, next->y); break;
        case Does::kLift: finger.lift(frame, next->y); break;
        case Does::kCancel: finger.cancel(frame); break;
      }
    }
    for (const KeyChange& change : finger.frame(frame)) {
      if (!script.empty()) script += ' ';
      script += keyChangeToken(frame, change);
    }
  }
  EXPECT_FALSE(finger.busy());
  return script;
}

TEST(TouchGlide, FingersBecomeTheKeysOfTheirGlide) {
  struct Case {
    const char* what;
    std::vector<Event> events;
    const char* script;
  };
  const Case cases[] = {
      {"a tap", {{10, Does::kTouch, 100}, {12, Does::kLift, 100}}, ""},
      // A slow drag: the line key while the finger is ahead of the glide.
      // Up the picture goes toward the document's end. 2 scan lines a frame
      // is the line key's own speed: held all the way (48 lines, 24 frames).
      {"slow toward the end", drag(10, {300, 252}, 1, 70),
       "11:down+ 12:down- 21:down+ 22:down- 30:down+ 31:down- 39:down+ 40:down- 48:down+ 49:down- 57:down+ 58:down-"},
      {"line speed toward the start", drag(10, {100, 148}, 2, 50), "11:up+ 35:up-"},
      // Fast: Page Down while the document is slower than the finger; the
      // finger at rest and lifted: no flick, the glide ebbs.
      {"fast drag, then rest", drag(10, {350, 230}, 6, 60), "11:pgdn+ 23:pgdn- 28:pgdn+ 31:pgdn-"},
      // A flick holds the page key until the finger's speed (at most 16).
      {"flick at 4", drag(10, {300, 280}, 4, 15), "11:pgdn+ 19:pgdn-"},
      {"flick at 8", drag(10, {300, 260}, 8, 15), "11:pgdn+ 27:pgdn-"},
      {"flick at 20", drag(10, {300, 220}, 20, 14), "11:pgdn+ 43:pgdn-"},
      {"flick up", drag(10, {100, 180}, 20, 14), "11:pgup+ 43:pgup-"},
      // A finger put down on the flick's glide catches it; on a slow one, not.
      {"flick caught", drag(10, {300, 220}, 20, 14) + drag(40, {200}, 1, 45), "11:pgdn+ 40:pgdn- 40:down+ 41:down-"},
      {"line glide not caught", drag(10, {100, 148}, 2, 50) + drag(36, {200}, 1, 45), "11:up+ 35:up-"},
      // Cancelled: no more keys, nothing owed.
      {"cancelled", drag(10, {300, 260}, 1) + std::vector<Event>{{30, Does::kCancel, 0}},
       "11:down+ 12:down- 21:down+ 22:down-"},
      // Turned back without lifting: the other way once the finger is back
      // past the document.
      {"slow, turned back", drag(10, {300, 260, 300}, 1, 100),
       "11:down+ 12:down- 21:down+ 22:down- 30:down+ 31:down- 39:down+ 40:down- 48:down+ 49:down- 51:up+ 55:up- "
       "56:up+ 57:up- 64:up+ 65:up- 73:up+ 74:up- 82:up+ 83:up-"},
      {"fast, turned back", drag(10, {300, 200, 300}, 8, 100), "11:pgdn+ 24:pgdn- 26:pgup+ 39:pgup-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(glide(c.events), c.script);
  }
}

}  // namespace
}  // namespace drift::keys
