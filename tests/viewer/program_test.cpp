// Start-up, the frame loop's keyboard sampling, and the exit sequence.
#include <gtest/gtest.h>

#include <algorithm>

#include "document_block.h"
#include "machine.h"
#include "program_data.h"
#include "viewer.h"
#include "viewer_harness.h"

namespace drift::test {
namespace {

const std::vector<std::uint8_t> kEsc{0x01};  // make only: the loop samples the last byte

std::string exitMessage() { return std::string(reinterpret_cast<const char*>(viewer::documentBlock), 91); }

TEST(Program, StartUpProgramsTheScreenBeforeTheFirstStep) {
  const auto run = runViewer({}, 3);
  const auto traffic = run->traffic();
  const std::vector<std::string> expected = {
      "int 10 ax=0002", "out 3d4 0a", "out 3d5 2d",                  // mode 2, cursor off
      "out 3c8 00",     "out 3c9 06", "out 3c9 00", "out 3c9 18",  // colour 0
      "out 3c8 01",     "out 3c9 10", "out 3c9 0a", "out 3c9 3d",  // colour 1
  };
  ASSERT_GE(traffic.size(), expected.size() + 3);
  EXPECT_EQ(std::vector<std::string>(traffic.begin(), traffic.begin() + expected.size()), expected);
  // Then the first retrace wait; the preset row scan is first written after it.
  EXPECT_EQ(traffic[expected.size()].rfind("in  3da", 0), 0u);
  const auto firstPreset = std::find(traffic.begin(), traffic.end(), "out 3d4 08");
  ASSERT_NE(firstPreset, traffic.end());
  EXPECT_EQ(*(firstPreset + 1), "out 3d5 00");
  // The window shows the document from its first row, in colour 1 on 0.
  for (int column = 0; column < 80; ++column) {
    EXPECT_EQ(cellChar(run->machine, 0, column), viewer::documentBlock[94 + column]);
    EXPECT_EQ(cellAttr(run->machine, 26, column), 0x01);
  }
  EXPECT_EQ(run->machine.vga().crtc(0x0A), 0x2D);
  EXPECT_EQ(run->machine.vga().dac(1), (std::array<std::uint8_t, 3>{16, 10, 61}));
  EXPECT_EQ(run->frames[2].scroll.bottomLimit, 14640);
}

TEST(Program, EscEndsTheRunWithTheMessageAndRestoresTextMode3) {
  const auto run = runViewer({{5, kEsc}}, 100);
  ASSERT_TRUE(run->ended);
  EXPECT_EQ(run->exitCode, 0);
  EXPECT_EQ(run->console, exitMessage());
  EXPECT_EQ(std::count(run->console.begin(), run->console.end(), '\n'), 3);
  // Esc is sampled in pass 5; nothing moves after it.
  EXPECT_EQ(run->frames.size(), 6u);  // frames 0 to 5 began
  const auto traffic = run->traffic();
  const auto esc = std::find(traffic.begin(), traffic.end(), "in  060 01");
  ASSERT_NE(esc, traffic.end());
  const std::vector<std::string> exitSequence(esc + 1, traffic.end());
  ASSERT_EQ(exitSequence.size(), 5u);
  EXPECT_EQ(exitSequence[0], "out 021 00");
  EXPECT_EQ(exitSequence[1], "int 10 ax=0003");
  EXPECT_EQ(exitSequence[2].rfind("int 21 ax=0900 \"", 0), 0u);
  EXPECT_EQ(exitSequence[3], "int 16 ax=0100 -> zf=1 ax=0000");
  EXPECT_EQ(exitSequence[4], "int 21 ax=4c00");
  // Mode 3's standard state, with the message at the top of the cleared screen.
  const auto& vga = run->machine.vga();
  EXPECT_EQ(vga.crtc(0x08), 0);
  EXPECT_EQ(vga.crtc(0x0A), 0x0D);
  EXPECT_EQ(vga.dac(1), (std::array<std::uint8_t, 3>{0, 0, 42}));
  EXPECT_EQ(run->machine.pic().mask(), 0x00);
  const std::string firstLine = exitMessage().substr(0, exitMessage().find('\r'));
  for (std::size_t i = 0; i < firstLine.size(); ++i) EXPECT_EQ(cellChar(run->machine, 0, i), firstLine[i]);
  EXPECT_EQ(cellChar(run->machine, 3, 0), ' ');
}

TEST(Program, ShowsAndPrintsTheDataItIsGiven) {
  // A block of its own: a one-line message, a document of two rows ('A's and
  // 'B's), the terminator and the blank rows. The entry resolves the chosen
  // data; once the choice is undone, a run shows the built-in data again.
  std::vector<std::uint8_t> block(94, ' ');
  const std::string message = "Mine\r\n$";
  std::copy(message.begin(), message.end(), block.begin());
  block.insert(block.end(), 80, 'A');
  block.insert(block.end(), 80, 'B');
  block.push_back(0x00);
  block.insert(block.end(), 160, ' ');
  const viewer::ProgramData data{{block.data(), static_cast<std::uint16_t>(block.size())},
                                 viewer::programDataOfBuild().song};
  viewer::chooseProgramData(&data);
  const auto own = runViewer({{5, kEsc}}, 100);
  const auto ownWindow = runViewer({}, 3);
  viewer::chooseProgramData(nullptr);
  const auto builtIn = runViewer({}, 3);
  ASSERT_TRUE(own->ended);
  EXPECT_EQ(own->console, "Mine\r\n");
  EXPECT_EQ(own->frames[2].scroll.bottomLimit, 160);  // count 161: two rows, unreduced
  for (int column = 0; column < 80; ++column) {
    EXPECT_EQ(cellChar(ownWindow->machine, 0, column), 'A');
    EXPECT_EQ(cellChar(ownWindow->machine, 1, column), 'B');
    EXPECT_EQ(cellChar(ownWindow->machine, 2, column), column == 0 ? 0x00 : ' ');
    EXPECT_EQ(cellChar(builtIn->machine, 0, column), viewer::documentBlock[94 + column]);
  }
}

TEST(Program, EscAlreadyHeldAtStartEndsAfterTheFirstStep) {
  const auto run = runViewer({{0, {0x01}}}, 100);
  ASSERT_TRUE(run->ended);
  const auto traffic = run->traffic();
  EXPECT_EQ(std::count(traffic.begin(), traffic.end(), "out 3d4 08"), 1);
}

TEST(Program, TheExitCodeIsTheCharacterOfAKeyStillWaiting) {
  // Find when the Esc pass reads the keyboard, then type 'x' just after it,
  // too late for any buffer emptying.
  const auto first = runViewer({{5, kEsc}}, 100);
  const auto esc = std::find_if(first->log.begin(), first->log.end(), [](const machine::IoRecord& r) {
    return r.kind == machine::IoRecord::Kind::PortRead && r.port == 0x60 && r.value == 0x01;
  });
  ASSERT_NE(esc, first->log.end());
  const machine::Nanos typed = esc->time + 1'500;
  const auto run = runViewer({{5, kEsc}}, 100, [typed](machine::Machine& m) { m.keyboardSend({0x2D}, typed); });
  ASSERT_TRUE(run->ended);
  EXPECT_EQ(run->exitCode, 'x');
  EXPECT_EQ(run->traffic().rbegin()[1], "int 16 ax=0100 -> zf=0 ax=2d78");
}

TEST(Program, KeysTypedDuringTheRunAreDiscardedFrameByFrame) {
  const std::vector<KeyAt> keys = {{10, {0x1E, 0x9E, 0x30, 0xB0}},  // a, b
                                   {12, {0x1C, 0x9C}},              // Enter
                                   {20, kEsc}};
  const auto run = runViewer(keys, 100);
  ASSERT_TRUE(run->ended);
  for (std::uint64_t f = 1; f < run->frames.size(); ++f) {
    EXPECT_EQ(run->frames[f].keyHead, run->frames[f].keyTail) << f;
  }
  EXPECT_EQ(run->exitCode, 0);
}

TEST(Program, TheBufferEmptiesWhereverTheBiosKeepsIt) {
  // A BIOS with its buffer above offset 0xFF of segment 0x40: the head must
  // take the tail's whole word.
  const auto moveBuffer = [](machine::Machine& m) {
    auto& memory = m.memory();
    for (std::uint16_t offset : {0x80, 0x1A, 0x1C}) memory.writeWord(machine::Memory::linear(0x40, offset), 0x0100);
    memory.writeWord(machine::Memory::linear(0x40, 0x82), 0x0120);
  };
  const auto run = runViewer({{10, {0x1E, 0x9E}}, {20, kEsc}}, 100, moveBuffer);
  ASSERT_TRUE(run->ended);
  EXPECT_EQ(run->frames[10].keyTail, 0x0100);
  EXPECT_EQ(run->frames[12].keyTail, 0x0102);  // 'a' was stored ...
  EXPECT_EQ(run->frames[12].keyHead, 0x0102);  // ... and emptied
  EXPECT_EQ(run->exitCode, 0);
}

TEST(Program, AKeyCountsAsHeldOnlyWhileItsCodeIsTheLastByte) {
  // Down held; Shift pressed and released: the loop sees Shift's break code
  // and the Down response ebbs away although Down is still held.
  const auto run = runViewer({{10, {0xE0, 0x50}}, {30, {0x2A}}, {31, {0xAA}}}, 70);
  EXPECT_EQ(run->frames[31].scroll.downSpeed, 2);
  EXPECT_EQ(run->frames[70].scroll.downSpeed, 0);
  EXPECT_EQ(run->position(70), run->position(65));
}

// Several keys in one frame: the keyboard hands the controller one byte at a
// time, the BIOS's interrupt 9 reads each (so the next may come), and the
// program's one read of port 0x60 a frame sees the last. Esc ends the run
// when it is that frame's last byte; followed by another key in the same
// frame it is in the BIOS's buffer for a moment (and emptied by the program)
// but never the byte the program reads, as on a PC.
TEST(Program, OfSeveralKeysInOneFrameTheLoopSeesTheLast) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;  // all sent at frame 20
    bool ends;
  };
  const Case cases[] = {
      {"Esc", {0x01}, true},
      {"a tapped, then Esc", {0x1E, 0x9E, 0x01}, true},
      {"Page Down, then Esc", {0xE0, 0x51, 0x01}, true},
      {"Esc, then a", {0x01, 0x1E}, false},
      {"Esc tapped", {0x01, 0x81}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = runViewer({{20, c.bytes}}, 40);
    EXPECT_EQ(run->ended, c.ends);
    // Frame 20's bytes arrive after that frame's read: frame 21's read sees
    // Esc, and the run ends before frame 21 is sampled at its end.
    EXPECT_EQ(run->frames.size(), c.ends ? 21u : 41u);
    // The BIOS took every byte: each byte the keyboard sent was read once.
    const auto reads = std::count_if(run->log.begin(), run->log.end(), [](const machine::IoRecord& r) {
      return r.kind == machine::IoRecord::Kind::Interrupt && r.line == 1;
    });
    EXPECT_EQ(static_cast<std::size_t>(reads), c.bytes.size());
  }
}

TEST(Program, GreyKeysAndKeypadKeysActAlike) {
  for (const std::uint8_t code : {0x48, 0x50, 0x49, 0x51}) {
    const auto grey = runViewer({{10, {0xE0, code}}}, 40);
    const auto keypad = runViewer({{10, {code}}}, 40);
    for (std::uint64_t f = 11; f <= 40; ++f) {
      ASSERT_EQ(grey->position(f), keypad->position(f)) << std::hex << int{code} << " frame " << std::dec << f;
      ASSERT_EQ(grey->frames[f].scroll.downSpeed, keypad->frames[f].scroll.downSpeed);
      ASSERT_EQ(grey->frames[f].scroll.upSpeed, keypad->frames[f].scroll.upSpeed);
    }
  }
}

}  // namespace
}  // namespace drift::test
