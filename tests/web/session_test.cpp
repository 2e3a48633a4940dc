// The page's session (src/web/session.h), natively: what it refuses to start
// with, and a run stepped as the page steps it.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace drift::web
