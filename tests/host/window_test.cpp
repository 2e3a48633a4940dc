// The window's picture placement, and the host keyboard's keys as PC keys.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"
#include "key_feed.h"
#include "window_layout.h"
#ifdef DRIFT_HAVE_SDL
#include <SDL_scancode.h>

#include "sdl_keymap.h"
#endif

namespace drift::host {

using namespace keys;
namespace {

struct LayoutCase {
  int width, height;
  bool aspect;
  Layout expected;
};

TEST(HostWindowLayout, WholeScalesCentredNearestAndTheAspectBoxFiltered) {
  const LayoutCase cases[] = {
      // Plain: the largest whole scale, centred, nearest.
      {720, 400, false, {{0, 0, 720, 400}, true}},
      {1920, 1080, false, {{240, 140, 1440, 800}, true}},
      {1000, 1200, false, {{140, 400, 720, 400}, true}},
      {1440, 800, false, {{0, 0, 1440, 800}, true}},
      {1500, 860, false, {{30, 30, 1440, 800}, true}},  // window_x11.py's X screen
      {1500, 860, true, {{390, 160, 720, 540}, false}},
      // 4:3: whole multiples of 720 x 540, filtered.
      {720, 540, true, {{0, 0, 720, 540}, false}},
      {1920, 1080, true, {{240, 0, 1440, 1080}, false}},
      {2160, 1620, true, {{0, 0, 2160, 1620}, false}},
      // Smaller than scale 1: shrunk to fit, keeping the shape, filtered.
      {360, 400, false, {{0, 100, 360, 200}, false}},
      {720, 270, true, {{180, 0, 360, 270}, false}},
      {1, 1, false, {{0, 0, 1, 1}, false}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.aspect ? " aspect" : ""));
    EXPECT_EQ(layoutPicture(c.width, c.height, c.aspect), c.expected);
  }
}

TEST(HostWindowLayout, DefaultScaleIsTheLargestThatFitsAndAtLeastOne) {
  EXPECT_EQ(fittingScale(1920, 1032, false), 2);
  EXPECT_EQ(fittingScale(1920, 1032, true), 1);
  EXPECT_EQ(fittingScale(2560, 1392, false), 3);
  EXPECT_EQ(fittingScale(640, 480, false), 1);
  EXPECT_EQ(windowSize(2, true), (Size{1440, 1080}));
  EXPECT_EQ(windowSize(3, false), (Size{2160, 1200}));
}

TEST(HostWindowLayout, AnAskedScaleThatDoesNotFitTheDesktopGivesWayToTheLargestThatDoes) {
  struct Case {
    int asked;  // 0: none asked
    int usableWidth, usableHeight;
    bool aspect;
    ScaleChoice expected;
  };
  const Case cases[] = {
      {2, 1920, 1000, true, {1, true}},     // 1440 x 1080 on a 1000-line desktop
      {2, 1920, 1200, true, {2, false}},    // 1080 lines and a title bar fit in 1200
      {2, 1920, 1128, true, {2, false}},    // exactly: 1080 + 48
      {2, 1920, 1127, true, {1, true}},
      {2, 1455, 1200, true, {1, true}},     // 1440 + 16 for the borders does not fit
      {3, 1920, 1080, false, {2, true}},    // width: 2160 > 1920
      {1, 640, 480, false, {1, false}},     // nothing smaller to offer
      {4, 640, 480, false, {1, true}},
      {0, 1920, 1080, false, {2, false}},   // none asked: the largest that fits
      {0, 1920, 1080, true, {1, false}},
      {0, 3840, 2160, true, {3, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.asked) + " on " + std::to_string(c.usableWidth) + "x" +
                 std::to_string(c.usableHeight) + (c.aspect ? " aspect" : ""));
    const ScaleChoice choice = c.asked ? chooseScale(c.asked, c.usableWidth, c.usableHeight, c.aspect)
                                       : chooseScale(c.usableWidth, c.usableHeight, c.aspect);
    EXPECT_EQ(choice.scale, c.expected.scale);
    EXPECT_EQ(choice.reduced, c.expected.reduced);
  }
}

// Key events of one pump per entry ('+' down, '-' up), and the bytes each
// frame then sends.
TEST(HostKeyFeed, AReleaseGoesNoEarlierThanTheFrameAfterItsPress) {
  struct Event {
    const char* key;
    bool down;
  };
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    const char* what;
    std::vector<std::vector<Event>> pumps;
    std::vector<Bytes> frames;
  };
  const Case cases[] = {
      {"tap in one pump", {{{"esc", true}, {"esc", false}}}, {{0x01}, {0x81}, {}}},
      {"grey key tap", {{{"down", true}, {"down", false}}}, {{0xE0, 0x50}, {0xE0, 0xD0}, {}}},
      {"held over frames: the release goes at once", {{{"a", true}}, {}, {{"a", false}}},
       {{0x1E}, {}, {0x9E}}},
      {"other keys are not held back", {{{"a", true}, {"a", false}, {"b", true}}, {{"b", false}}},
       {{0x1E, 0x30}, {0x9E, 0xB0}, {}}},
      {"later events of a held-back key stay behind its release",
       {{{"a", true}, {"a", false}, {"a", true}, {"a", false}}},
       {{0x1E}, {0x9E, 0x1E}, {0x9E}, {}}},
      {"a release before any press goes at once", {{{"a", false}, {"a", true}}}, {{0x9E, 0x1E}, {}}},
      // Grey Up (E0 48) and keypad 8 (48) share a scan code: two keys all the same.
      {"grey and keypad arrows in one pump are two keys",
       {{{"up", true}, {"up", false}, {"kp8", true}, {"kp8", false}}},
       {{0xE0, 0x48, 0x48}, {0xE0, 0xC8, 0xC8}, {}}},
      {"a grey arrow's press does not hold back the keypad one's release",
       {{{"kp8", true}}, {{"up", true}, {"kp8", false}}},
       {{0x48}, {0xE0, 0x48, 0xC8}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeyFeed feed;
    std::vector<Bytes> frames;
    for (std::size_t f = 0; f < c.frames.size(); ++f) {
      if (f < c.pumps.size()) {
        for (const Event& e : c.pumps[f]) {
          const Key key = *findKey(e.key);
          e.down ? feed.press(key) : feed.release(key);
        }
      }
      frames.push_back(feed.takeFrame());
    }
    EXPECT_EQ(frames, c.frames);
    EXPECT_FALSE(feed.waiting());
  }
}

// A window's keyboard without the window: the events of one pump between
// two steps of the run, down and up at once.
TEST(HostKeyFeed, TapsWithinOnePumpActOnTheProgram) {
  const std::vector<std::pair<std::uint64_t, const char*>> taps{{20, "down"}, {100, "esc"}};
  std::ostringstream console, diagnostics;
  const RunOptions options{.frameLimit = 200};
  host::Run run(options, console, diagnostics);
  std::vector<int> startAddresses, presets;
  run.core().onFrameStart([&](std::uint64_t) {
    const machine::Vga& vga = run.core().machine().vga();
    startAddresses.push_back(vga.crtc(0x0C) << 8 | vga.crtc(0x0D));
    presets.push_back(vga.crtc(0x08));
  });
  while (run.step()) {
    for (const auto& [at, name] : taps) {
      if (at != run.core().frame()) continue;
      run.core().keyEvent(*findKey(name), true);
      run.core().keyEvent(*findKey(name), false);
    }
  }
  EXPECT_EQ(run.finish(), 0) << diagnostics.str();  // Esc ended the program, not the limit
  EXPECT_FALSE(console.str().empty());
  ASSERT_GT(presets.size(), 60u);
  // The Down tap glides the picture.
  EXPECT_EQ(presets[20], presets[10]);
  EXPECT_EQ(startAddresses[20], startAddresses[10]);
  EXPECT_TRUE(presets[60] != presets[20] || startAddresses[60] != startAddresses[20]);
}

#ifdef DRIFT_HAVE_SDL
TEST(HostSdlKeyMap, EveryMappedKeyIsAPcKeyOnce) {
  std::set<int> scancodes;
  std::set<std::string> names;
  for (const SdlKeyName& entry : sdlKeyNames()) {
    SCOPED_TRACE(std::string(entry.name));
    EXPECT_TRUE(keyForScancode(entry.scancode)) << "not a key name";
    EXPECT_TRUE(scancodes.insert(entry.scancode).second) << "scan code mapped twice";
    EXPECT_TRUE(names.insert(std::string(entry.name)).second) << "key mapped twice";
  }
}

TEST(HostSdlKeyMap, GreyKeysAndKeypadDigitsKeepTheirOwnBytes) {
  struct Case {
    SDL_Scancode scancode;
    std::vector<std::uint8_t> make;
  };
  const Case cases[] = {
      {SDL_SCANCODE_UP, {0xE0, 0x48}},   {SDL_SCANCODE_KP_8, {0x48}},
      {SDL_SCANCODE_PAGEDOWN, {0xE0, 0x51}}, {SDL_SCANCODE_KP_3, {0x51}},
      {SDL_SCANCODE_RETURN, {0x1C}},     {SDL_SCANCODE_KP_ENTER, {0xE0, 0x1C}},
      {SDL_SCANCODE_ESCAPE, {0x01}},     {SDL_SCANCODE_RSHIFT, {0x36}},
      {SDL_SCANCODE_A, {0x1E}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scancode);
    const auto key = keyForScancode(c.scancode);
    ASSERT_TRUE(key);
    EXPECT_EQ(makeBytes(*key), c.make);
  }
  EXPECT_FALSE(keyForScancode(SDL_SCANCODE_PRINTSCREEN));
  EXPECT_FALSE(keyForScancode(-1));
  EXPECT_FALSE(keyForScancode(SDL_NUM_SCANCODES));
}
#endif

}  // namespace
}  // namespace drift::host
