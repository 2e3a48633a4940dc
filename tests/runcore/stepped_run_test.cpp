// The stepped run: what a front-end sees between steps, and the run's end.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "chip_clock.h"
#include "document_block.h"
#include "keys.h"
#include "keyscript.h"
#include "machine.h"
#include "stepped_run.h"
#include "viewer.h"

namespace drift::runcore {
namespace {

using keys::parseKeyScript;
using machine::Machine;

// What DOS function 09h prints of a document block: its exit message, up to '$'.
std::string exitMessageOf(const std::uint8_t* block) {
  std::string message;
  for (const std::uint8_t* p = block; *p != '$'; ++p) message += static_cast<char>(*p);
  return message;
}

// Everything a front-end can take from a run, step by step.
struct Trace {
  std::vector<std::uint64_t> frames;
  std::vector<std::int16_t> samples;
  std::vector<std::uint32_t> lastPicture;
  std::uint64_t pictures = 0;
  std::string console;
  Ending ending = Ending::kRunning;
  std::uint8_t exitCode = 0;
};

Trace runToEnd(RunSetup setup) {
  Trace trace;
  SteppedRun run(std::move(setup));
  while (run.step()) {
    trace.frames.push_back(run.frame());
    trace.samples.insert(trace.samples.end(), run.samples().begin(), run.samples().end());
  }
  trace.samples.insert(trace.samples.end(), run.samples().begin(), run.samples().end());
  trace.lastPicture = run.picture();
  trace.pictures = run.pictureCount();
  trace.console = run.console();
  trace.ending = run.ending();
  trace.exitCode = run.exitCode();
  return trace;
}

TEST(SteppedRun, OneStepIsOneFrameFromStartUpToTheProgramsEnd) {
  const Trace t = runToEnd({.keys = parseKeyScript("40:pgdn+ 80:pgdn- 120:esc"), .sound = true,
                            .keepPicture = true});
  EXPECT_EQ(t.ending, Ending::kExited);
  EXPECT_EQ(t.exitCode, 0);
  EXPECT_EQ(t.console, exitMessageOf(viewer::documentBlock));
  // The start-up, then every frame once, in order, until Esc (made at
  // frame 120's start, seen by the program in its pass of that frame, whose
  // step ends the run).
  ASSERT_EQ(t.frames.size(), 120u);
  for (std::size_t i = 0; i < t.frames.size(); ++i) ASSERT_EQ(t.frames[i], i) << "step " << i;
  // The chip's samples, each once, up to the last moment: within the exit
  // sequence, a frame or two on.
  EXPECT_GT(t.samples.size(), chipclock::chipSampleAt(Machine::frameStartTime(120)));
  EXPECT_LT(t.samples.size(), chipclock::chipSampleAt(Machine::frameStartTime(123)));
  EXPECT_GT(t.pictures, 2u) << "the glide moved the picture";
  EXPECT_EQ(t.lastPicture.size(), static_cast<std::size_t>(SteppedRun::kWidth) * SteppedRun::kHeight);
}

// Many runs in one process give the same results, and a step's samples are
// those up to its frame's start.
TEST(SteppedRun, RunsAreRepeatableAndEachStepTakesTheSamplesUpToItsFrame) {
  const RunSetup setup{.keys = parseKeyScript("10:down+ 50:down- 70:esc"), .sound = true, .keepPicture = true};
  const Trace a = runToEnd(setup);
  const Trace b = runToEnd(setup);
  EXPECT_EQ(a.frames, b.frames);
  EXPECT_TRUE(a.samples == b.samples);
  EXPECT_TRUE(a.lastPicture == b.lastPicture);

  SteppedRun run({.sound = true});
  std::uint64_t taken = 0;
  for (int i = 0; i < 30 && run.step(); ++i) {
    taken += run.samples().size();
    ASSERT_EQ(taken, chipclock::chipSampleAt(Machine::frameStartTime(run.frame()))) << "frame " << run.frame();
  }
  // Without the chip: silence of the same length.
  SteppedRun silent({.fmChip = false, .sound = true});
  std::uint64_t zeros = 0;
  for (int i = 0; i < 30 && silent.step(); ++i) {
    for (const std::int16_t s : silent.samples()) ASSERT_EQ(s, 0);
    zeros += silent.samples().size();
  }
  EXPECT_EQ(zeros, taken);
}

// The picture kept is the one fixed at the frame's start, as a watcher sees it then.
TEST(SteppedRun, TheKeptPictureIsTheFramesAsItStarted) {
  SteppedRun run({.keys = parseKeyScript("5:pgdn+"), .keepPicture = true});
  std::vector<std::uint32_t> atStart;
  run.onFrameStart([&](std::uint64_t) { atStart = run.machine().picture(); });
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(run.step());
    ASSERT_TRUE(run.picture() == atStart) << "frame " << run.frame();
  }
}

TEST(SteppedRun, TheFrameLimitAndStopEndTheRun) {
  // The limit: at the start of that frame, after its watchers.
  {
    SteppedRun run({.frameLimit = 25});
    std::vector<std::uint64_t> watched;
    run.onFrameStart([&](std::uint64_t frame) { watched.push_back(frame); });
    while (run.step()) {
    }
    EXPECT_EQ(run.ending(), Ending::kFrameLimit);
    EXPECT_EQ(run.frame(), 25u);
    EXPECT_EQ(watched.back(), 25u);
    EXPECT_FALSE(run.step());
  }
  // stop() from a watcher: at that frame's start.
  {
    SteppedRun run({});
    run.onFrameStart([&](std::uint64_t frame) {
      if (frame == 12) run.stop();
    });
    int steps = 0;
    while (run.step()) ++steps;
    EXPECT_EQ(run.ending(), Ending::kStopped);
    EXPECT_EQ(run.frame(), 12u);
    EXPECT_EQ(steps, 12);
    EXPECT_EQ(run.machine().now(), Machine::frameStartTime(12));
  }
  // stop() between steps: at once.
  {
    SteppedRun run({});
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(run.step());
    run.stop();
    EXPECT_TRUE(run.over());
    EXPECT_EQ(run.ending(), Ending::kStopped);
    EXPECT_FALSE(run.step());
  }
  // An exception out of a watcher ends the run and passes on; the next run
  // runs as any other.
  {
    SteppedRun run({});
    run.onFrameStart([](std::uint64_t frame) {
      if (frame == 3) throw std::runtime_error("disk full");
    });
    EXPECT_THROW(
        while (run.step()) {}, std::runtime_error);
    EXPECT_EQ(run.ending(), Ending::kStopped);
  }
  EXPECT_EQ(runToEnd({.keys = parseKeyScript("5:esc")}).ending, Ending::kExited);
}

// Real keys between steps go in at the next frame's start, a tap's release a
// frame after its press, as the window and the page send them.
TEST(SteppedRun, KeyEventsBetweenStepsReachTheProgram) {
  SteppedRun run({});
  std::uint64_t lastStep = 0;
  while (run.step()) {
    lastStep = run.frame();
    if (run.frame() == 20) {
      run.keyEvent(*keys::findKey("esc"), true);
      run.keyEvent(*keys::findKey("esc"), false);
    }
    ASSERT_LT(run.frame(), 30u) << "Esc was not seen";
  }
  EXPECT_EQ(run.ending(), Ending::kExited);
  EXPECT_EQ(lastStep, 20u) << "Esc, made at frame 21's start, ends the program in that frame's step";
}

// The run's own data for that run only: the exit message of its document
// block, and the built-in data again for the next run.
TEST(SteppedRun, ItsOwnDataServeThatRunOnly) {
  std::vector<std::uint8_t> block(viewer::documentBlock, viewer::documentBlock + viewer::documentBlockSize);
  const std::string message = "Own words.";
  std::copy(message.begin(), message.end(), block.begin());
  const Trace own = runToEnd({.keys = parseKeyScript("5:esc"), .documentBlock = block});
  EXPECT_EQ(own.console.substr(0, message.size()), message);
  const Trace builtIn = runToEnd({.keys = parseKeyScript("5:esc")});
  EXPECT_EQ(builtIn.console, exitMessageOf(viewer::documentBlock));
}

// The run's document format reaches the program with its block: a coloured
// block's cells stand in text memory as they are, and iCE colours turn
// blinking off; without a block of its own, the built-in plain one shows.
TEST(SteppedRun, ItsDocumentFormatComesWithItsBlock) {
  std::vector<std::uint8_t> block(viewer::documentBlock, viewer::documentBlock + viewer::kMessageRegionSize);
  for (int cell = 0; cell < 80 * 3 + 160; ++cell) {
    block.push_back(cell < 240 ? static_cast<std::uint8_t>('a' + cell % 26) : ' ');
    block.push_back(cell < 240 ? static_cast<std::uint8_t>(0x80 | cell) : viewer::kColourBlankAttribute);
  }
  const viewer::DocumentFormat ice{viewer::kColourDocument, viewer::kIceColours};
  SteppedRun run({.frameLimit = 3, .documentBlock = block, .documentFormat = ice});
  while (run.step()) {
  }
  const auto& memory = run.machine().memory();
  for (int cell = 0; cell < 240; ++cell) {
    ASSERT_EQ(memory.readWord(machine::Vga::kTextMemory + 2 * cell),
              block[94 + 2 * cell] | block[95 + 2 * cell] << 8) << cell;
  }
  EXPECT_EQ(run.machine().vga().attribute(0x10), 0x04);

  SteppedRun builtIn({.frameLimit = 3, .documentFormat = ice});
  while (builtIn.step()) {
  }
  EXPECT_EQ(builtIn.machine().memory().readWord(machine::Vga::kTextMemory),
            viewer::documentBlock[94] | viewer::kTextAttribute << 8);
  EXPECT_EQ(builtIn.machine().vga().attribute(0x10), 0x0C);
}

}  // namespace
}  // namespace drift::runcore
