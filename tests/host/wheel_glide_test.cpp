// The wheel and the touchpad as keys: what turns at which frames become, as
// the key script a headless run would replay.
#include "wheel_glide.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace drift::keys {
namespace {

struct GlideCase {
  const char* what;
  std::vector<std::pair<std::uint64_t, double>> turns;  // frame, notches (+: toward the end)
  const char* script;                                   // the key changes they became
};

std::string glide(const std::vector<std::pair<std::uint64_t, double>>& turns) {
  WheelGlide wheel;
  std::string script;
  auto next = turns.begin();
  for (std::uint64_t frame = 0; frame < 200; ++frame) {
    for (; next != turns.end() && next->first == frame; ++next) wheel.turn(frame, next->second);
    for (const KeyChange& change : wheel.frame(frame)) {
      if (!script.empty()) script += ' ';
      script += keyChangeToken(frame, change);
    }
  }
  EXPECT_FALSE(wheel.busy());
  return script;
}

TEST(WheelGlide, TurnsBecomeTheKeysOfTheirGlide) {
  const GlideCase cases[] = {
      // A notch: 48 scan lines at 2 a frame.
      {"a notch down", {{10, 1}}, "10:down+ 34:down-"},
      {"a notch up", {{10, -1}}, "10:up+ 34:up-"},
      // Notches add up, apart or in one event.
      {"two notches", {{10, 1}, {20, 1}}, "10:down+ 58:down-"},
      {"two notches at once", {{10, 2}}, "10:down+ 58:down-"},
      // A spin holds Page Down while notches keep coming, and lets go.
      {"a spin", {{10, 1}, {12, 1}, {14, 1}}, "10:down+ 14:down- 14:pgdn+ 26:pgdn-"},
      {"a spin that goes on", {{10, 1}, {12, 1}, {14, 1}, {20, 1}, {28, 1}}, "10:down+ 14:down- 14:pgdn+ 40:pgdn-"},
      {"a spin up", {{10, -3}}, "10:pgup+ 22:pgup-"},
      // The other way drops what was owed and goes at once.
      {"reversal", {{10, 1}, {20, -1}}, "10:down+ 20:down- 20:up+ 44:up-"},
      {"reversal of a spin", {{10, 1}, {12, 1}, {14, 1}, {18, -1}},
       "10:down+ 14:down- 14:pgdn+ 18:pgdn- 18:up+ 42:up-"},
      // A touchpad's fractions glide their share, to the frame.
      {"four quarters", {{10, 0.25}, {11, 0.25}, {12, 0.25}, {13, 0.25}}, "10:down+ 34:down-"},
      {"hundredths", {{10, 0.01}, {11, 0.01}, {12, 0.01}, {13, 0.01}}, "12:down+ 13:down-"},
      {"a swipe", {{10, 0.5}, {11, 0.5}, {12, 0.5}, {13, 0.5}, {14, 0.5}, {15, 0.5}},
       "10:down+ 15:down- 15:pgdn+ 26:pgdn-"},
      {"nothing", {{10, 0}}, ""},
  };
  for (const GlideCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(glide(c.turns), c.script);
  }
}

}  // namespace
}  // namespace drift::keys
