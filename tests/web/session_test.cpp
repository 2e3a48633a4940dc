// The page's session (src/web/session.h), natively: what it refuses to start
// with, a run stepped as the page steps it, and the page's runs with files
// dropped on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "built_in_song.h"
#include "docconv.h"
#include "document_block.h"
#include "intro.h"
#include "keyscript.h"
#include "session.h"
#include "stepped_run.h"

namespace drift::web {
namespace {

std::vector<std::uint8_t> builtInBlock() {
  return {viewer::documentBlock, viewer::documentBlock + viewer::documentBlockSize};
}

TEST(WebSession, StartDataTheProgramCannotTakeAreRefusedNamingTheFault) {
  struct Case {
    const char* what;
    void (*spoil)(std::vector<std::uint8_t>&);
    const char* fault;  // part of the message; empty: accepted
  };
  const Case cases[] = {
      {"the built-in block", [](std::vector<std::uint8_t>&) {}, ""},
      {"too short", [](std::vector<std::uint8_t>& b) { b.resize(200); }, "bytes; it must have from"},
      {"no '$' at 91", [](std::vector<std::uint8_t>& b) { b[91] = ' '; }, "exit message region"},
      {"a '$' before 91", [](std::vector<std::uint8_t>& b) { b[10] = '$'; }, "exit message region"},
      {"a 0x00 in the document", [](std::vector<std::uint8_t>& b) { b[200] = 0; }, "holds a 0x00 byte at 200"},
      {"no terminator", [](std::vector<std::uint8_t>& b) { b[b.size() - 161] = 'x'; }, "no 0x00 terminator"},
      {"no blank rows", [](std::vector<std::uint8_t>& b) { b.back() = 'x'; }, "two blank rows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> block = builtInBlock();
    c.spoil(block);
    const StartData data{block.data(), static_cast<std::uint32_t>(block.size())};
    const std::string fault = checkStartData(data);
    if (*c.fault == '\0') {
      EXPECT_EQ(fault, "");
    } else {
      EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
      EXPECT_THROW(Session(data, {}), std::invalid_argument);
    }
  }
  // A coloured block is checked by its own rules, and a format needs a block.
  struct FormatCase {
    const char* what;
    bool withBlock;
    viewer::DocumentFormat format;
    const char* fault;
  };
  const std::vector<std::uint8_t> cells(3 * viewer::kColourRowBytes, 0x1F);
  const std::vector<std::uint8_t> builtIn = builtInBlock();
  const std::vector<std::uint8_t> coloured = docconv::assembleColourBlock(
      std::vector<std::uint8_t>(builtIn.begin(), builtIn.begin() + viewer::kMessageRegionSize), cells);
  const FormatCase formats[] = {
      {"coloured, iCE colours", true, {viewer::kColourDocument, viewer::kIceColours}, ""},
      {"coloured cells read as plain", true, viewer::kPlainFormat, "0x00 terminator"},
      {"an unknown kind", true, {7, 0}, "unknown document kind 7"},
      {"a format without a block", false, {viewer::kColourDocument, 0}, "without a document block"},
  };
  for (const FormatCase& c : formats) {
    SCOPED_TRACE(c.what);
    StartData data{c.withBlock ? coloured.data() : nullptr, c.withBlock ? static_cast<std::uint32_t>(coloured.size()) : 0};
    data.format = c.format;
    const std::string fault = checkStartData(data);
    if (*c.fault == '\0') {
      EXPECT_EQ(fault, "");
    } else {
      EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
    }
  }
  const std::vector<std::uint8_t> song(16, 0xFF);
  const std::string songFault = checkStartData({nullptr, 0, song.data(), static_cast<std::uint32_t>(song.size())});
  EXPECT_EQ(songFault.rfind("the song image is not valid: 0x", 0), 0u) << songFault;
}

TEST(WebSession, AStartedSessionStepsFrameByFrameToTheEnd) {
  std::vector<std::uint8_t> block = builtInBlock();
  block[0] = 'W';  // its own data, used
  const std::vector<std::uint8_t> song(player::builtInSong, player::builtInSong + player::builtInSongSize);
  Session session({block.data(), static_cast<std::uint32_t>(block.size()), song.data(),
                   static_cast<std::uint32_t>(song.size())},
                  keys::parseKeyScript("20:pgdn+ 40:esc"));
  EXPECT_EQ(session.frame(), 0u) << "the start-up fixes frame 0";
  EXPECT_EQ(session.pictureCount(), 1u);
  EXPECT_EQ(session.rgba()[3], 0xFF) << "opaque";
  std::uint64_t steps = 0;
  while (session.step()) {
    ++steps;
    ASSERT_EQ(session.frame(), steps);
    EXPECT_FALSE(session.samples().empty());
  }
  EXPECT_EQ(steps, 39u);
  EXPECT_TRUE(session.ended());
  EXPECT_EQ(session.exitCode(), 0);
  EXPECT_EQ(session.console().substr(0, 1), "W");
  EXPECT_FALSE(session.step());
}

// The wheel, a finger and a key in a session stepped by hand: the key log
// names what the program got, and a run of the log as a key script (what
// `drift --headless --keys` does) shows the same picture at every frame.
TEST(WebSession, TheKeyLogReplaysTheWheelTheFingerAndTheKeys) {
  Session live({}, {});
  const keys::Key pgdn = *keys::findKey("pgdn");
  std::vector<std::vector<std::uint8_t>> pictures;
  for (int frame = 1; frame <= 260; ++frame) {
    if (frame == 10) live.wheel(1);            // a notch: Down held 24 frames
    if (frame == 40) live.keyEvent(pgdn, true);
    if (frame == 50) live.keyEvent(pgdn, false);
    if (frame == 100) live.touch(Session::Touch::kDown, 300);
    if (frame > 100 && frame <= 104) live.touch(Session::Touch::kMove, 300 - 20.0 * (frame - 100));
    if (frame == 104) live.touch(Session::Touch::kUp, 220);  // a flick
    if (frame == 200) live.wheel(-4);          // a spin up
    ASSERT_TRUE(live.step());
    pictures.emplace_back(live.rgba(), live.rgba() + Session::kWidth * Session::kHeight * 4);
  }
  const std::string log = live.keyLog();
  for (const char* token : {"10:down+", "34:down-", "40:pgdn+", "50:pgdn-", "101:pgdn+", "200:pgup+"}) {
    EXPECT_NE(log.find(std::string(token) + "\n"), std::string::npos) << token << " in\n" << log;
  }
  Session replay({}, keys::parseKeyScript(log));
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    ASSERT_TRUE(replay.step());
    ASSERT_TRUE(std::equal(pictures[i].begin(), pictures[i].end(), replay.rgba())) << "frame " << i + 1;
  }
  EXPECT_NE(pictures[30], pictures[0]) << "the wheel moved the document";
  EXPECT_NE(pictures[150], pictures[99]) << "the flick moved the document";
  EXPECT_EQ(replay.keyLog(), "") << "a key script's own keys are not logged";
}

// The canvas's bytes are the run's picture (0x00RRGGBB, as the headless run
// keeps it) as R, G, B and an opaque A, and the picture count grows with it,
// at every frame: a slow glide (the preset row scan alone moves between text
// rows), a fast one, and the text screen the program leaves at its end.
TEST(WebSession, TheCanvasBytesAreTheRunsPictureInRgbaOrderAtEveryFrame) {
  const char* script = "5:down+ 25:down- 30:pgdn+ 45:pgdn- 60:esc";
  const auto hash = [](const std::uint8_t* bytes, std::size_t size) {
    std::uint64_t h = 14695981039346656037u;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211u;
    return h;
  };
  constexpr std::size_t kBytes = std::size_t{Session::kWidth} * Session::kHeight * 4;
  struct Frame {
    std::uint64_t hash, count;
  };
  std::vector<Frame> expected;
  bool swapShows = false;  // a colour whose red and blue differ: a swap would show
  {
    // One run at a time: the platform binding is the process's.
    runcore::SteppedRun run({.keys = keys::parseKeyScript(script), .sound = true, .keepPicture = true});
    std::vector<std::uint8_t> rgba(kBytes);
    bool going = true;
    while (going) {
      going = run.step();
      for (std::size_t i = 0; i < run.picture().size(); ++i) {
        const std::uint32_t pixel = run.picture()[i];
        swapShows |= (pixel >> 16 & 0xFF) != (pixel & 0xFF);
        const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(pixel >> 16), static_cast<std::uint8_t>(pixel >> 8),
                                       static_cast<std::uint8_t>(pixel), 0xFF};
        std::copy(bytes, bytes + 4, rgba.begin() + 4 * i);
      }
      expected.push_back({hash(rgba.data(), kBytes), run.pictureCount()});
    }
  }
  ASSERT_TRUE(swapShows);
  ASSERT_EQ(expected.size(), 61u) << "the start-up, frames 1 to 59, and the end";
  Session session({}, keys::parseKeyScript(script));
  for (std::size_t step = 0; step < expected.size(); ++step) {
    if (step > 0) {
      EXPECT_EQ(session.step(), step + 1 < expected.size());
    }
    EXPECT_EQ(hash(session.rgba(), kBytes), expected[step].hash) << "step " << step;
    EXPECT_EQ(session.pictureCount(), expected[step].count) << "step " << step;
  }
  EXPECT_TRUE(session.ended());
}

using Bytes = std::vector<std::uint8_t>;
using Kind = intro::Dropped::Kind;

Bytes bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// The pictures and the chip's samples of frames 1 to `frames` of the run.
struct Frames {
  std::vector<Bytes> pictures;
  std::vector<std::int16_t> samples;
};
Frames stepped(Session& session, int frames) {
  Frames out;
  for (int frame = 1; frame <= frames; ++frame) {
    EXPECT_TRUE(session.step());
    out.pictures.emplace_back(session.rgba(), session.rgba() + Session::kWidth * Session::kHeight * 4);
    out.samples.insert(out.samples.end(), session.samples().begin(), session.samples().end());
  }
  return out;
}

// Files dropped on the page in turn, each read against the data of the run
// before it: a refused one leaves the run going; a song takes the song's
// place and a text the document's, the rest kept; Start again runs the
// dropped data anew.
TEST(WebRuns, AFileDroppedStartsARunWithItTheRestKeptAndARefusedOneLeavesTheRunGoing) {
  constexpr int kFrames = 40;
  Runs runs;
  runs.start({});
  const Frames builtIn = stepped(*runs.session(), kFrames);
  Session* const before = runs.session();

  Bytes vgm = bytesOf("Vgm ");
  vgm.resize(64, 0);
  const intro::Dropped capture = runs.open(vgm, false, "tune.bin");
  EXPECT_EQ(capture.kind, Kind::kRefused);
  EXPECT_NE(capture.reason.find("VGM"), std::string::npos) << capture.reason;
  EXPECT_EQ(runs.open(bytesOf("x"), true, "huge.txt").kind, Kind::kRefused);
  EXPECT_EQ(runs.session(), before) << "a refused file leaves the run";
  EXPECT_EQ(runs.session()->frame(), static_cast<std::uint64_t>(kFrames));
  EXPECT_TRUE(runs.data().documentBlock.empty() && runs.data().song.empty()) << "and its data";

  // A song source: the built-in document with another song.
  const std::string tune = "drift-song 1\ninstrument 1\n  regs 01 10 3B 77 00 01 00 F0 77 00 00\norder 0\n"
                           "pattern 0\n00 | C-4 01 SetSpeed:3\n08 | E-4 01\n16 | G-4 01\n";
  ASSERT_EQ(runs.open(bytesOf(tune), false, "tune.dsong").kind, Kind::kSong);
  EXPECT_EQ(runs.session()->frame(), 0u) << "a new run from frame 0";
  const Bytes song = runs.data().song;
  const Frames songRun = stepped(*runs.session(), kFrames);
  EXPECT_EQ(songRun.pictures, builtIn.pictures) << "the document stays";
  EXPECT_NE(songRun.samples, builtIn.samples) << "the song is the dropped one";

  // A text with a SAUCE record: the document and the title; the song stays.
  std::string sauce = "SAUCE00" + std::string("Notes") + std::string(30, ' ') + "Me" + std::string(18, ' ');
  sauce.resize(128, ' ');
  sauce[104] = 0;
  const Bytes text = bytesOf("Dropped on the page\r\nline two\r\n\x1A" + sauce);
  ASSERT_EQ(runs.open(text, false, "notes.txt").kind, Kind::kDocument);
  EXPECT_EQ(runs.data().title, "Notes by Me");
  EXPECT_EQ(runs.data().song, song);
  const Frames textRun = stepped(*runs.session(), kFrames);
  EXPECT_NE(textRun.pictures.back(), builtIn.pictures.back()) << "the dropped text is shown";
  EXPECT_EQ(textRun.samples, songRun.samples) << "the dropped song plays on";

  // Start again: the dropped text and song from frame 0.
  runs.again();
  EXPECT_EQ(runs.session()->frame(), 0u);
  EXPECT_EQ(runs.data().title, "Notes by Me");
  const Frames again = stepped(*runs.session(), kFrames);
  EXPECT_EQ(again.pictures, textRun.pictures);
  EXPECT_EQ(again.samples, textRun.samples);
}

// Data the program cannot take leave no run, and the data of the run
// before stay for the next file.
TEST(WebRuns, AFailedStartLeavesNoRunAndKeepsTheDataBefore) {
  Runs runs;
  intro::IntroData titled;
  titled.title = "Kept by Me";
  runs.start(titled);
  intro::IntroData broken;
  broken.documentBlock = Bytes(200, ' ');
  EXPECT_THROW(runs.start(broken), std::invalid_argument);
  EXPECT_EQ(runs.session(), nullptr);
  EXPECT_EQ(runs.data().title, "Kept by Me");
  EXPECT_TRUE(runs.data().documentBlock.empty());
}

}  // namespace
}  // namespace drift::web
