// Scroll control through whole runs of the program: keys reach the keyboard
// controller at the start of a frame, are sampled by that frame's pass of the
// loop and act in the next pass; frames[f] holds what pass f - 1 left.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "document_block.h"
#include "machine.h"
#include "platform_emu.h"
#include "program_data.h"
#include "viewer.h"
#include "viewer_harness.h"

namespace drift::test {
namespace {

const std::vector<std::uint8_t> kDownMake{0xE0, 0x50};
const std::vector<std::uint8_t> kUpMake{0xE0, 0x48};
const std::vector<std::uint8_t> kPageDownMake{0xE0, 0x51};
const std::vector<std::uint8_t> kPageDownBreak{0xE0, 0xD1};

std::vector<std::uint8_t> concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Scroll, WithoutKeysNothingMovesAndTheDividerCycles) {
  const auto run = runViewer({}, 20);
  for (std::uint64_t f = 1; f <= 20; ++f) {
    EXPECT_EQ(run->frames[f].presetRowScan, 0) << f;
    EXPECT_EQ(run->frames[f].scroll.windowOffset, 0) << f;
  }
  // The first pass only counts the release countdown down; from the second
  // on, the ebb moves the divider along 2, 1, 0, 2, ...
  EXPECT_EQ(run->frames[1].scroll.releaseCountdown, 1);
  const std::uint8_t expected[] = {2, 2, 1, 0, 2, 1, 0, 2};
  for (std::uint64_t f = 1; f < 8; ++f) EXPECT_EQ(run->frames[f].scroll.accelDivider, expected[f]) << f;
}

TEST(Scroll, DownHeldMovesTwoLinesPerFrameAndRedrawsEveryEighth) {
  const auto run = runViewer({{10, kDownMake}}, 30);
  EXPECT_EQ(run->frames[11].presetRowScan, 0);  // sampled in pass 10, nothing moves yet
  for (int i = 0; i < 7; ++i) EXPECT_EQ(run->frames[12 + i].presetRowScan, 2 * (i + 1));
  EXPECT_EQ(run->frames[18].scroll.windowOffset, 0);
  EXPECT_EQ(run->frames[19].presetRowScan, 0);
  EXPECT_EQ(run->frames[19].scroll.windowOffset, 80);
  EXPECT_EQ(run->position(30) - run->position(20), 20);
  // The window was redrawn one row further.
  EXPECT_EQ(cellChar(run->machine, 0, 0), viewer::documentBlock[94 + 80 * 2]);
}

TEST(Scroll, PageDownAcceleratesEverySecondFrameUpToSixteen) {
  const auto run = runViewer({{10, kPageDownMake}}, 80);
  std::uint64_t firstRise = 0;
  for (std::uint64_t f = 11; f <= 80 && !firstRise; ++f) {
    if (run->frames[f].scroll.downSpeed == 1) firstRise = f;
  }
  ASSERT_GE(firstRise, 11u);
  ASSERT_LE(firstRise, 13u);  // first, second or third frame of the hold
  for (std::uint64_t f = firstRise; f <= 80; ++f) {
    const unsigned expected = std::min<unsigned>(16, 1 + (f - firstRise) / 2);
    ASSERT_EQ(run->frames[f].scroll.downSpeed, expected) << f;
  }
  EXPECT_EQ(run->frames[firstRise + 30].scroll.downSpeed, 16);
  EXPECT_EQ(run->frames[firstRise + 29].scroll.downSpeed, 15);
}

TEST(Scroll, ReleaseEbbsOneUnitEveryThirdFrame) {
  const auto run = runViewer({{10, kPageDownMake}, {60, kPageDownBreak}}, 130);
  ASSERT_EQ(run->frames[60].scroll.downSpeed, 16);
  // The first frame without a scroll key changes nothing.
  EXPECT_EQ(run->frames[61].scroll.downSpeed, 16);
  EXPECT_EQ(run->frames[61].scroll.accelDivider, run->frames[60].scroll.accelDivider);
  std::uint64_t firstFall = 0;
  for (std::uint64_t f = 61; f <= 130 && !firstFall; ++f) {
    if (run->frames[f].scroll.downSpeed == 15) firstFall = f;
  }
  ASSERT_GE(firstFall, 62u);
  ASSERT_LE(firstFall, 64u);
  for (std::uint64_t f = firstFall; f <= 130; ++f) {
    const int expected = std::max<int>(0, 15 - static_cast<int>((f - firstFall) / 3));
    ASSERT_EQ(run->frames[f].scroll.downSpeed, expected) << f;
    ASSERT_EQ(run->frames[f].scroll.direction, 1);
  }
  EXPECT_EQ(run->frames[firstFall + 45].scroll.downSpeed, 0);
  EXPECT_EQ(run->frames[firstFall + 44].scroll.downSpeed, 1);
  // Coasting to rest leaves the picture where it stopped.
  EXPECT_EQ(run->position(130), run->position(125));
}

TEST(Scroll, DownWhileCoastingFasterSetsTwoAtOnce) {
  const auto run = runViewer({{10, kPageDownMake}, {50, concat(kPageDownBreak, kDownMake)}}, 60);
  ASSERT_GT(run->frames[50].scroll.downSpeed, 2);
  EXPECT_EQ(run->frames[51].scroll.downSpeed, 2);
  EXPECT_EQ(run->position(60) - run->position(55), 10);
}

TEST(Scroll, ReversalBrakesByOnePerFrameBeforeMovingBack) {
  const std::uint64_t k = 40;
  const auto run = runViewer({{10, kPageDownMake}, {k, concat(kPageDownBreak, kUpMake)}}, k + 40);
  const int s = run->frames[k + 1].scroll.downSpeed;
  ASSERT_GE(s, 8);
  EXPECT_EQ(run->frames[k + 1].scroll.direction, 0);
  for (int i = 1; i <= s; ++i) {
    EXPECT_EQ(run->position(k + 1 + i) - run->position(k + i), s - i) << i;
  }
  for (std::uint64_t f = k + s + 2; f < k + 40; ++f) {
    EXPECT_EQ(run->position(f) - run->position(f - 1), -2) << f;
  }
}

TEST(Scroll, UpAtTheStartCrossesToTheTopLimitAndStays) {
  const auto run = runViewer({{10, kUpMake}}, 30);
  EXPECT_EQ(run->frames[11].scroll.windowOffset, 0);
  for (std::uint64_t f = 12; f <= 30; ++f) {
    EXPECT_EQ(run->frames[f].scroll.windowOffset, -80) << f;
    EXPECT_EQ(run->frames[f].presetRowScan, 14) << f;
  }
  EXPECT_EQ(cellChar(run->machine, 0, 0), viewer::documentBlock[14]);
}

TEST(Scroll, BottomLimitHoldsAndAReversalFirstSpendsTheSpeed) {
  // Page Down all the way: at speed 16 every frame crosses a row, the preset
  // row scan stays put, and the window stops at the bottom limit with 0.
  const std::uint64_t k = 300;
  const auto run = runViewer({{10, kPageDownMake}, {k, concat(kPageDownBreak, kUpMake)}}, k + 25);
  bool sawFullSpeed = false;
  for (std::uint64_t f = 60; f < k; ++f) {
    const auto& a = run->frames[f].scroll;
    const auto& b = run->frames[f + 1].scroll;
    if (a.downSpeed == 16 && b.windowOffset < 14640 && a.windowOffset < 14640) {
      sawFullSpeed = true;
      ASSERT_EQ(b.windowOffset, a.windowOffset + 80) << f;
      ASSERT_EQ(run->frames[f + 1].presetRowScan, run->frames[f].presetRowScan) << f;
    }
  }
  EXPECT_TRUE(sawFullSpeed);
  ASSERT_EQ(run->frames[k].scroll.windowOffset, 14640);
  ASSERT_EQ(run->frames[k].presetRowScan, 0);
  ASSERT_EQ(run->frames[k + 1].scroll.downSpeed, 16);
  // Sixteen frames brake the held speed without motion, then Up moves.
  for (std::uint64_t f = k + 2; f <= k + 17; ++f) {
    EXPECT_EQ(run->position(f), run->position(k)) << f;
    EXPECT_EQ(run->frames[f].presetRowScan, 0) << f;
  }
  EXPECT_EQ(run->position(k + 18), run->position(k) - 2);
  EXPECT_EQ(run->frames[k + 18].presetRowScan, 14);
}

// One pass of the frame loop's scroll control, case by case: the key sampled
// (applyKey), then the step it drives (scrollStep). In: the state and the key.
// Out: the state, and what the step wrote in order: "preset N" for the preset
// row scan register (CRTC index 0x08, then its value) and "redraw" for the
// window written into text memory.
struct StepCase {
  const char* name;
  viewer::ScrollState in;
  std::uint8_t key;
  viewer::ScrollState out;
  const char* writes;
};

constexpr std::uint16_t kBottom = 14640;
// fineScroll, downSpeed, upSpeed, releaseCountdown, direction, accelDivider, windowOffset
constexpr viewer::ScrollState S(int fine, int down, int up, int countdown, int direction, int divider, int offset) {
  return {static_cast<std::uint8_t>(fine),      static_cast<std::uint8_t>(down),
          static_cast<std::uint8_t>(up),        static_cast<std::uint8_t>(countdown),
          static_cast<std::uint8_t>(direction), static_cast<std::uint8_t>(divider),
          static_cast<std::int16_t>(offset),    kBottom};
}

constexpr std::uint8_t kDown = 0x50, kUp = 0x48, kPageDown = 0x51, kPageUp = 0x49;
constexpr std::uint8_t kNone = 0x9E;  // any other code: a release of 'a'

const StepCase kStepCases[] = {
    // Downward motion. A countdown of 5 keeps the ebb out of the way: no key only counts it down.
    {"down within a row", S(0, 2, 0, 2, 1, 2, 0), kDown, S(2, 2, 0, 2, 1, 2, 0), "preset 2"},
    {"down one line short of the row boundary", S(13, 2, 0, 2, 1, 2, 0), kDown, S(15, 2, 0, 2, 1, 2, 0), "preset 15"},
    {"down exactly to the row boundary", S(14, 2, 0, 2, 1, 2, 0), kDown, S(0, 2, 0, 2, 1, 2, 80), "preset 0, redraw"},
    {"down across the boundary keeps the rest", S(15, 3, 0, 5, 1, 2, 0), kNone, S(2, 3, 0, 4, 1, 2, 80),
     "preset 2, redraw"},
    {"down at full speed crosses a row a frame", S(5, 16, 0, 5, 1, 2, 800), kNone, S(5, 16, 0, 4, 1, 2, 880),
     "preset 5, redraw"},
    {"down arriving at the bottom shows the rest for a frame", S(10, 16, 0, 5, 1, 2, kBottom - 80), kNone,
     S(10, 16, 0, 4, 1, 2, kBottom), "preset 10, redraw"},
    {"down at the bottom writes 0", S(10, 16, 0, 5, 1, 2, kBottom), kNone, S(0, 16, 0, 4, 1, 2, kBottom), "preset 0"},
    {"at the bottom without motion writes 0", S(5, 0, 0, 5, 1, 2, kBottom), kNone, S(0, 0, 0, 4, 1, 2, kBottom),
     "preset 0"},
    {"down chosen: up motion brakes by one and moves", S(6, 0, 5, 5, 1, 2, 800), kNone, S(2, 0, 4, 4, 1, 2, 800),
     "preset 2"},
    {"down chosen: braking up crosses a row", S(1, 0, 5, 5, 1, 2, 800), kNone, S(13, 0, 4, 4, 1, 2, 720),
     "preset 13, redraw"},
    {"down chosen: up motion braked to rest", S(6, 0, 1, 5, 1, 2, 800), kNone, S(6, 0, 0, 4, 1, 2, 800), "preset 6"},
    // Upward motion.
    {"up within a row", S(6, 0, 2, 2, 1, 2, 800), kUp, S(4, 0, 2, 2, 0, 2, 800), "preset 4"},
    {"up exactly to the row's first line", S(4, 0, 4, 5, 0, 2, 800), kNone, S(0, 0, 4, 4, 0, 2, 800), "preset 0"},
    {"up one line past the row boundary", S(3, 0, 4, 5, 0, 2, 800), kNone, S(15, 0, 4, 4, 0, 2, 720),
     "preset 15, redraw"},
    {"up from line 0 crosses at once", S(0, 0, 2, 5, 0, 2, 800), kNone, S(14, 0, 2, 4, 0, 2, 720),
     "preset 14, redraw"},
    {"up at full speed arriving at the top", S(0, 0, 16, 5, 0, 2, 0), kNone, S(0, 0, 16, 4, 0, 2, -80),
     "preset 0, redraw"},
    {"up at the top shows row -1 from line 14", S(0, 0, 16, 5, 0, 2, -80), kNone, S(14, 0, 16, 4, 0, 2, -80),
     "preset 14"},
    {"up chosen: down motion brakes by one and moves", S(14, 3, 0, 5, 0, 2, 800), kNone, S(0, 2, 0, 4, 0, 2, 880),
     "preset 0, redraw"},
    // Keys.
    {"Down while going up: two at once, the up motion brakes", S(4, 0, 9, 0, 0, 1, 800), kDown,
     S(12, 2, 8, 2, 1, 1, 720), "preset 12, redraw"},
    {"Up while going down: two at once, the down motion brakes", S(4, 9, 0, 0, 1, 1, 800), kUp,
     S(12, 8, 2, 2, 0, 1, 800), "preset 12"},
    {"Page Down accelerates when the divider is 0", S(0, 5, 0, 0, 1, 0, 800), kPageDown, S(6, 6, 0, 2, 1, 1, 800),
     "preset 6"},
    {"Page Down waits while the divider runs", S(0, 5, 0, 0, 1, 1, 800), kPageDown, S(5, 5, 0, 2, 1, 0, 800),
     "preset 5"},
    {"Page Down at sixteen stays at sixteen", S(0, 16, 0, 0, 1, 0, 800), kPageDown, S(0, 16, 0, 2, 1, 1, 880),
     "preset 0, redraw"},
    {"Page Up accelerates upward", S(8, 0, 5, 0, 1, 0, 800), kPageUp, S(2, 0, 6, 2, 0, 1, 800), "preset 2"},
    // The ebb, without a scroll key.
    {"the first frame without a key only counts down", S(0, 5, 0, 2, 1, 0, 800), kNone, S(5, 5, 0, 1, 1, 0, 800),
     "preset 5"},
    {"the ebb waits while the divider runs", S(0, 5, 0, 1, 1, 2, 800), kNone, S(5, 5, 0, 1, 1, 1, 800), "preset 5"},
    {"the ebb lowers the down speed", S(0, 5, 0, 1, 1, 0, 800), kNone, S(4, 4, 0, 1, 1, 2, 800), "preset 4"},
    {"the ebb lowers the up speed once down is 0", S(8, 0, 5, 1, 0, 0, 800), kNone, S(4, 0, 4, 1, 0, 2, 800),
     "preset 4"},
    {"the ebb lowers the down speed first", S(0, 3, 3, 1, 0, 0, 800), kNone, S(1, 1, 3, 1, 0, 2, 800), "preset 1"},
    {"the ebb at rest only turns the divider", S(0, 0, 0, 1, 1, 0, 800), kNone, S(0, 0, 0, 1, 1, 2, 800), "preset 0"},
};

std::string describe(const viewer::ScrollState& s) {
  return "fine " + std::to_string(s.fineScroll) + ", down " + std::to_string(s.downSpeed) + ", up " +
         std::to_string(s.upSpeed) + ", countdown " + std::to_string(s.releaseCountdown) + ", direction " +
         std::to_string(s.direction) + ", divider " + std::to_string(s.accelDivider) + ", offset " +
         std::to_string(s.windowOffset);
}

// The writes of one pass, summarised: port writes, with the preset row scan
// pair as "preset N", and each run of text memory writes as "redraw".
std::string runStep(machine::Machine& m, std::uint8_t key) {
  std::vector<std::string> events;
  m.onIoRecord([&events](const machine::IoRecord& r) {
    if (r.kind != machine::IoRecord::Kind::PortWrite) return;
    char text[16];
    std::snprintf(text, sizeof text, "out %03x %02x", r.port, r.value);
    events.push_back(text);
  });
  m.onVideoWrite([&events](std::uint32_t, std::uint8_t) {
    if (events.empty() || events.back() != "redraw") events.push_back("redraw");
  });
  viewer::applyKey(key);
  viewer::scrollStep();
  m.onIoRecord({});
  m.onVideoWrite({});
  std::string summary;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (!summary.empty()) summary += ", ";
    if (events[i] == "out 3d4 08" && i + 1 < events.size() && events[i + 1].rfind("out 3d5 ", 0) == 0) {
      summary += "preset " + std::to_string(std::stoi(events[++i].substr(8), nullptr, 16));
    } else {
      summary += events[i];
    }
  }
  return summary;
}

TEST(ScrollStep, EachCaseGivesItsStateAndWrites) {
  viewer::programData = viewer::programDataOfBuild();  // what the entry would resolve
  for (const StepCase& c : kStepCases) {
    SCOPED_TRACE(c.name);
    auto m = std::make_unique<machine::Machine>();
    platform::emu::Binding binding(*m);
    viewer::scrollState = c.in;
    EXPECT_EQ(runStep(*m, c.key), c.writes);
    EXPECT_EQ(describe(viewer::scrollState), describe(c.out));
    // A redraw shows the window at the new offset: blanks outside the block.
    if (std::string(c.writes).find("redraw") != std::string::npos) {
      for (int cell = 0; cell < viewer::kWindowCells; ++cell) {
        const int at = viewer::kMessageRegionSize + c.out.windowOffset + cell;
        const std::uint8_t expected = at >= 0 && at < viewer::documentBlockSize ? viewer::documentBlock[at] : 0x20;
        ASSERT_EQ(cellChar(*m, cell / 80, cell % 80), expected) << "cell " << cell;
      }
    }
  }
}

}  // namespace
}  // namespace drift::test
