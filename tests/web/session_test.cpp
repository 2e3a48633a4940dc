// The page's session (src/web/session.h), natively: what it refuses to start
// with, and a run stepped as the page steps it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "built_in_song.h"
#include "document_block.h"
#include "keyscript.h"
#include "session.h"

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

}  // namespace
}  // namespace drift::web
