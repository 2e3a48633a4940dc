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
#include <SDL.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "intro.h"
#include "sdl_keymap.h"
#include "sdl_window.h"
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

// Files dropped on the window, through SDL's event queue, on SDL's dummy
// video driver, muted (paced by the clock: about 7 s in all).
class HostWindowDrop : public ::testing::Test {
 protected:
  // What a run shows and plays at a frame: the picture, and the chip's
  // registers as the song left them.
  struct Seen {
    std::vector<std::uint32_t> picture;
    std::vector<std::uint8_t> registers;
  };
  static constexpr std::uint64_t kFrame = 40;

  void SetUp() override {
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    dir_ = std::filesystem::temp_directory_path() / ("drift_drop_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // A SAUCE record names the window; the line of 90 columns is cut, with a note.
    std::string record = "SAUCE00Dropped" + std::string(28, ' ') + "Tester" + std::string(14, ' ');
    record.resize(128, ' ');
    write("doc.txt", "A dropped document\n" + std::string(90, '#') + "\nend\n\x1A" + record);
    write("tune.dsong", "drift-song 1\norder 0\npattern 0\n00 | C-4 01 SetSpeed:6\n10 | E-5 01\n");
    write("bad.bin", std::string("\x7F" "ELF\x02\x01\x01\x00\x00\x00", 10));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  static Seen seen(host::Run& run) {
    Seen what{std::vector<std::uint32_t>(static_cast<std::size_t>(machine::Vga::kWidth) * machine::Vga::kHeight), {}};
    run.core().machine().render(what.picture.data());
    for (int r = 0; r < 256; ++r) what.registers.push_back(run.core().machine().fmChip().reg(static_cast<std::uint8_t>(r)));
    return what;
  }
  // A run steps to kFrame (the first step starts it at frame 0).
  template <typename Step>
  static void toFrame(host::Run& run, Step step) {
    while (run.core().frame() < kFrame) ASSERT_TRUE(step());
  }
  // The same run in-process, without the window.
  static Seen headless(std::optional<std::string> document = {}, std::optional<std::string> song = {}) {
    const intro::IntroFiles files{document, song, std::nullopt};
    RunOptions options;
    if (files.document || files.song) options.data = intro::loadIntro(files);
    std::ostringstream console, diagnostics;
    host::Run run(options, console, diagnostics);
    toFrame(run, [&] { return run.step(); });
    return seen(run);
  }

  static WindowOptions muted() {
    WindowOptions options;
    options.mute = true;
    return options;
  }

  static void drop(const std::string& file) {
    SDL_Event event{};
    event.type = SDL_DROPFILE;
    event.drop.file = SDL_strdup(file.c_str());
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
  }

  std::filesystem::path dir_;
};

TEST_F(HostWindowDrop, TextShowsItASongPlaysItAndAnythingElseIsRefusedInTheTitleBar) {
  // The runs the drops should make, and the one before them (one run at a
  // time: before the window's).
  const Seen builtIn = headless();
  const Seen text = headless(path("doc.txt"));
  const Seen song = headless(path("doc.txt"), path("tune.dsong"));
  ASSERT_NE(text.picture, builtIn.picture);
  ASSERT_NE(song.registers, text.registers);

  const RunOptions command{};
  std::ostringstream console, diagnostics;
  const auto session = WindowSession::open(muted(), command, console, diagnostics);
  ASSERT_TRUE(session) << diagnostics.str();
  toFrame(session->run(), [&] { return session->frame(); });
  EXPECT_EQ(session->title(), "drift");
  EXPECT_EQ(seen(session->run()).picture, builtIn.picture);

  // Text: a new run from frame 0 shows it, named by its SAUCE record, with
  // its notes on standard error.
  drop(path("doc.txt"));
  ASSERT_TRUE(session->frame());
  EXPECT_EQ(session->run().core().frame(), 0u);
  EXPECT_EQ(session->title(), "drift - Dropped by Tester");
  EXPECT_NE(diagnostics.str().find("doc.txt: note:"), std::string::npos) << diagnostics.str();
  toFrame(session->run(), [&] { return session->frame(); });
  const Seen afterText = seen(session->run());
  EXPECT_EQ(afterText.picture, text.picture);
  EXPECT_EQ(afterText.registers, text.registers);

  // A song: the document stays, the song is the new one.
  drop(path("tune.dsong"));
  ASSERT_TRUE(session->frame());
  EXPECT_EQ(session->run().core().frame(), 0u);
  toFrame(session->run(), [&] { return session->frame(); });
  const Seen afterSong = seen(session->run());
  EXPECT_EQ(afterSong.picture, text.picture);
  EXPECT_EQ(afterSong.registers, song.registers);
  EXPECT_EQ(session->title(), "drift - Dropped by Tester");

  // Refused: the run goes on, the title bar says why for a few seconds.
  host::Run* const shown = &session->run();
  const std::uint64_t frame = shown->core().frame();
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  for (const char* file : {"bad.bin", "missing.txt", "", "fifo"}) {
    SCOPED_TRACE(file);
    drop(path(file));
    ASSERT_TRUE(session->frame());
    EXPECT_EQ(&session->run(), shown);
    EXPECT_EQ(session->title().rfind("drift - cannot open ", 0), 0u) << session->title();
  }
  EXPECT_EQ(shown->core().frame(), frame + 4);
  const std::string errors = diagnostics.str();
  EXPECT_NE(errors.find("bad.bin: error: not text"), std::string::npos) << errors;
  EXPECT_NE(errors.find("missing.txt: error: cannot open"), std::string::npos) << errors;
  drop(path("bad.bin"));
  ASSERT_TRUE(session->frame());
  EXPECT_EQ(session->title(), "drift - cannot open bad.bin: neither text nor a song image");
  for (int i = 0; i < 279; ++i) ASSERT_TRUE(session->frame());
  EXPECT_NE(session->title(), "drift - Dropped by Tester");
  ASSERT_TRUE(session->frame());
  EXPECT_EQ(session->title(), "drift - Dropped by Tester");

  // Closing ends the last run as ever, a file dropped with it or not: its
  // exit message, its status.
  drop(path("tune.dsong"));
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  while (session->frame()) EXPECT_EQ(&session->run(), shown);
  EXPECT_EQ(session->finish(), 0) << diagnostics.str();
  EXPECT_NE(console.str().find("drift project"), std::string::npos);
}

// Coloured art dropped: a new run shows it in its colours, as --document
// shows it, named by its SAUCE record.
TEST_F(HostWindowDrop, ArtShowsInItsColours) {
  std::string record = "SAUCE00Dragon" + std::string(29, ' ') + "Ann" + std::string(17, ' ');
  record.resize(128, '\0');
  record[94] = 1, record[95] = 1, record[105] = 1;  // ANSi, iCE colours
  write("dragon.ans", "\x1B[1;33;44mDRAGON\x1B[0m\r\n\x1B[5;41m\xDB\xDC \x1A" + record);
  const Seen art = headless(path("dragon.ans"));
  const RunOptions command{};
  std::ostringstream console, diagnostics;
  const auto session = WindowSession::open(muted(), command, console, diagnostics);
  ASSERT_TRUE(session) << diagnostics.str();
  ASSERT_TRUE(session->frame());
  drop(path("dragon.ans"));
  ASSERT_TRUE(session->frame());
  EXPECT_EQ(session->run().core().frame(), 0u);
  EXPECT_EQ(session->title(), "drift - Dragon by Ann");
  toFrame(session->run(), [&] { return session->frame(); });
  EXPECT_EQ(seen(session->run()).picture, art.picture);
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  while (session->frame()) {
  }
  EXPECT_EQ(session->finish(), 0) << diagnostics.str();
}

TEST_F(HostWindowDrop, ARunThatRecordsOrFollowsAScriptTakesNoDrops) {
  const RunOptions command{.frameLimit = 100000};
  std::ostringstream console, diagnostics;
  const auto session = WindowSession::open(muted(), command, console, diagnostics);
  ASSERT_TRUE(session) << diagnostics.str();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(session->frame());
  drop(path("doc.txt"));
  ASSERT_TRUE(session->frame());
  EXPECT_EQ(session->title(), "drift - cannot open doc.txt: drops are off: --frames bounds this run");
  EXPECT_EQ(session->run().core().frame(), 5u);
  EXPECT_NE(diagnostics.str().find("drops are off: --frames"), std::string::npos);
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  while (session->frame()) {
  }
  EXPECT_EQ(session->finish(), 0) << diagnostics.str();
}
#endif

}  // namespace
}  // namespace drift::host
