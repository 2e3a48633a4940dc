// The keyboard, its controller (port 0x60) and the BIOS keyboard interrupt
// with its buffer in the BIOS data area.
#include <gtest/gtest.h>

#include <vector>

#include "machine.h"
#include "test_util.h"

namespace drift::machine {
namespace {

using test::bdaWord;
using test::idleUntil;

constexpr Nanos kMs = 1'000'000;

// A program's own keyboard handler: notes when each byte arrived.
struct Arrival {
  Nanos time;
  std::uint8_t byte;
  friend bool operator==(const Arrival&, const Arrival&) = default;
};
Machine* gMachine = nullptr;
std::vector<Arrival> gArrivals;

void recordingKeyboardHandler() {
  gArrivals.push_back({gMachine->now(), gMachine->in(0x60)});
  gMachine->out(0x20, 0x20);
}

class KeyboardArrivals : public ::testing::Test {
 protected:
  void SetUp() override {
    gMachine = &m;
    gArrivals.clear();
    m.dosSetVector(9, m.registerNativeHandler(recordingKeyboardHandler));
  }
  void TearDown() override { gMachine = nullptr; }

  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> b;
    for (const Arrival& a : gArrivals) b.push_back(a.byte);
    return b;
  }
  Machine m;
};

TEST_F(KeyboardArrivals, BytesSentTogetherArriveAMillisecondApart) {
  const Nanos t0 = 3 * kMs;
  m.keyboardSend({0xE0, 0x51}, t0);
  idleUntil(m, t0 + 10 * kMs);
  ASSERT_EQ(gArrivals.size(), 2u);
  EXPECT_EQ(gArrivals[0], (Arrival{t0, 0xE0}));
  EXPECT_EQ(gArrivals[1], (Arrival{t0 + Keyboard::kByteGap, 0x51}));
  EXPECT_NEAR(static_cast<double>(Keyboard::kByteGap), 1e6, 1e5);

  // A byte sent later, after the gap, goes at its own time.
  m.keyboardSend({0xE0, 0xD1}, t0 + 20 * kMs);
  idleUntil(m, t0 + 30 * kMs);
  ASSERT_EQ(gArrivals.size(), 4u);
  EXPECT_EQ(gArrivals[2], (Arrival{t0 + 20 * kMs, 0xE0}));
}

TEST_F(KeyboardArrivals, Port60KeepsTheLastByte) {
  m.keyboardSend({0x1E}, 2 * kMs);
  idleUntil(m, 5 * kMs);
  ASSERT_EQ(bytes(), (std::vector<std::uint8_t>{0x1E}));
  // Read again and again (the handler read it already): still the make code.
  EXPECT_EQ(m.in(0x60), 0x1E);
  EXPECT_EQ(m.in(0x60), 0x1E);
  EXPECT_EQ(m.in(0x64) & 0x01, 0) << "output buffer empty once read";
  m.keyboardSend({0x9E}, m.now());
  idleUntil(m, m.now() + 5 * kMs);
  EXPECT_EQ(m.in(0x60), 0x9E);
}

// While the controller holds an unread byte it inhibits the keyboard, which
// keeps the rest in its own buffer: nothing is lost however late the read
// comes, and each read lets the next byte start over the line, to arrive one
// byte time later. Interrupt line 1 is masked here, so only these reads empty
// the controller.
TEST_F(KeyboardArrivals, AnUnreadByteHoldsTheNextInTheKeyboardUntilPort60IsRead) {
  const std::vector<std::vector<std::uint8_t>> sequences = {
      {0x01, 0x1E},              // Esc, a
      {0x1E, 0x9E, 0x01, 0x81},  // a and Esc tapped
      {0xE0, 0x51, 0xE0, 0xD1},  // Page Down tapped
  };
  m.out(0x21, 0xBA);  // the BIOS's mask and line 1
  for (const auto& sent : sequences) {
    m.keyboardSend(sent, m.now() + kMs);
    std::vector<std::uint8_t> read;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      const Nanos until = m.now() + 7 * kMs;  // a frame's reads are 14 ms apart
      while (m.now() < until) m.halt(until);
      EXPECT_EQ(m.in(0x64) & 0x01, 0x01) << "a byte waits in the controller";
      const Nanos readAt = m.now();
      read.push_back(m.in(0x60));
      EXPECT_EQ(m.in(0x64) & 0x01, 0x00);
      if (i + 1 == sent.size()) break;
      for (int polls = 0; polls < 100'000 && (m.in(0x64) & 0x01) == 0; ++polls) {
      }
      EXPECT_GE(m.now(), readAt + Keyboard::kByteGap);
      EXPECT_LE(m.now(), readAt + Keyboard::kByteGap + 10'000) << "the next byte comes one byte time after the read";
    }
    EXPECT_EQ(read, sent);
    EXPECT_TRUE(gArrivals.empty()) << "line 1 is masked";
  }
}

TEST_F(KeyboardArrivals, HeldKeyRepeatsAfterHalfASecond) {
  const Nanos t0 = 10 * kMs;
  m.keyboardSend({0x1E}, t0);
  idleUntil(m, t0 + 800 * kMs);
  // The make code, then after 500 ms the first repeat, then 10.9 per second.
  ASSERT_EQ(bytes(), (std::vector<std::uint8_t>{0x1E, 0x1E, 0x1E, 0x1E, 0x1E}));
  EXPECT_EQ(gArrivals[1].time, t0 + 500 * kMs);
  for (std::size_t i = 2; i < gArrivals.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(gArrivals[i].time - gArrivals[i - 1].time), 1e9 / 10.9, 1e4);
  }
  // Released: no more repeats.
  m.keyboardSend({0x9E}, m.now());
  const std::size_t released = gArrivals.size() + 1;
  idleUntil(m, m.now() + 2'000 * kMs);
  EXPECT_EQ(gArrivals.size(), released);
  EXPECT_EQ(gArrivals.back().byte, 0x9E);
}

TEST_F(KeyboardArrivals, GreyKeyRepeatsWithItsPrefix) {
  const Nanos t0 = 10 * kMs;
  m.keyboardSend({0xE0, 0x51}, t0);
  idleUntil(m, t0 + 650 * kMs);
  EXPECT_EQ(bytes(), (std::vector<std::uint8_t>{0xE0, 0x51, 0xE0, 0x51, 0xE0, 0x51}));
  m.keyboardSend({0xE0, 0xD1}, m.now());
  idleUntil(m, m.now() + 1'000 * kMs);
  EXPECT_EQ(gArrivals.size(), 8u);
  EXPECT_EQ(gArrivals.back().byte, 0xD1);
}

// A grey key released just as its repeat goes out: the keyboard sends one
// sequence at a time, so the program never sees a prefix split from its code,
// and the repeating stops with the release.
TEST(KeyboardRepeat, ReleaseAroundARepeatStopsIt) {
  const Nanos t0 = 10 * kMs;
  // Page Down's first repeat: 0xE0 at t0 + 501 ms, 0x51 a millisecond later.
  const Nanos repeat = t0 + Keyboard::kByteGap + Keyboard::kRepeatDelay;
  for (const Nanos release : {repeat - 600'000, repeat - 1, repeat, repeat + 1, repeat + 500'000,
                              repeat + 999'999, repeat + 1'000'000, repeat + 1'500'000}) {
    Machine m;
    gMachine = &m;
    gArrivals.clear();
    m.dosSetVector(9, m.registerNativeHandler(recordingKeyboardHandler));
    m.keyboardSend({0xE0, 0x51}, t0);
    m.keyboardSend({0xE0, 0xD1}, release);
    idleUntil(m, t0 + 2'000 * kMs);
    gMachine = nullptr;

    std::vector<std::uint8_t> b;
    for (const Arrival& a : gArrivals) b.push_back(a.byte);
    const auto trace = testing::Message() << "release at repeat + " << static_cast<std::int64_t>(release - repeat);
    if (b.size() < 4 || b.size() > 6) {
      ADD_FAILURE() << trace << ": " << b.size() << " bytes";
      continue;
    }
    EXPECT_EQ(b[b.size() - 2], 0xE0) << trace;
    EXPECT_EQ(b.back(), 0xD1) << trace;
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
      EXPECT_EQ(b[i], 0xE0) << trace << ", byte " << i;
      EXPECT_NE(b[i + 1], 0xE0) << trace << ", byte " << i;
    }
  }
}

// The BIOS's own handler: keys that carry a character go into the buffer at
// 0040:001E (head at 0040:001A, tail at 0040:001C), others only change state.
TEST(BiosKeyboard, StoresKeysThatCarryACharacter) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint16_t> keys;
  };
  const Case cases[] = {
      {"a", {0x1E, 0x9E}, {0x1E61}},
      {"Esc", {0x01, 0x81}, {0x011B}},
      {"Enter", {0x1C, 0x9C}, {0x1C0D}},
      {"space", {0x39, 0xB9}, {0x3920}},
      {"Shift+a, 1", {0x2A, 0x1E, 0x9E, 0x02, 0x82, 0xAA}, {0x1E41, 0x0221}},
      {"right Shift+z", {0x36, 0x2C, 0xAC, 0xB6, 0x2C, 0xAC}, {0x2C5A, 0x2C7A}},
      {"arrows", {0xE0, 0x48, 0xE0, 0xC8, 0xE0, 0x50, 0xE0, 0xD0}, {}},
      {"Page Down, Page Up", {0xE0, 0x51, 0xE0, 0xD1, 0xE0, 0x49, 0xE0, 0xC9}, {}},
      {"Shift, Ctrl, Alt alone", {0x2A, 0xAA, 0x36, 0xB6, 0x1D, 0x9D, 0x38, 0xB8}, {}},
  };
  for (const Case& c : cases) {
    Machine m;
    m.keyboardSend(c.bytes, kMs);
    idleUntil(m, 50 * kMs);
    const std::uint16_t head = bdaWord(m, bda::kKeyHead);
    const std::uint16_t tail = bdaWord(m, bda::kKeyTail);
    EXPECT_EQ(head, 0x1E) << c.name;
    std::vector<std::uint16_t> stored;
    for (std::uint16_t at = head; at != tail && stored.size() < 16; at += 2) stored.push_back(bdaWord(m, at));
    EXPECT_EQ(stored, c.keys) << c.name;
    EXPECT_EQ(m.memory().readByte(Memory::linear(bda::kSegment, bda::kShiftFlags)), 0) << c.name;
  }
}

TEST(BiosKeyboard, CheckKeystrokeReportsTheOldestWithoutRemovingIt) {
  Machine m;
  EXPECT_FALSE(m.biosCheckKeystroke().available);
  EXPECT_EQ(m.biosCheckKeystroke().key, 0);
  m.keyboardSend({0x1E, 0x9E, 0x01, 0x81}, kMs);
  idleUntil(m, 20 * kMs);
  for (int i = 0; i < 2; ++i) {
    const KeyCheck check = m.biosCheckKeystroke();
    EXPECT_TRUE(check.available);
    EXPECT_EQ(check.key, 0x1E61);
  }
  EXPECT_EQ(bdaWord(m, bda::kKeyHead), 0x1E);
  // Emptied the way the viewer does it: head = tail.
  m.memory().writeWord(Memory::linear(bda::kSegment, bda::kKeyHead), bdaWord(m, bda::kKeyTail));
  EXPECT_FALSE(m.biosCheckKeystroke().available);
}

TEST(BiosKeyboard, FullBufferDropsFurtherKeysAndWraps) {
  Machine m;
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 20; ++i) {
    bytes.push_back(0x10 + i % 10);  // q w e r t y u i o p
    bytes.push_back(0x90 + i % 10);
  }
  m.keyboardSend(bytes, kMs);
  idleUntil(m, 100 * kMs);
  // 16 slots hold 15 keys: one stays free to tell full from empty.
  EXPECT_EQ(bdaWord(m, bda::kKeyTail), 0x1E + 2 * 15);
  EXPECT_EQ(m.biosCheckKeystroke().key, 0x1071);
  // Take five, type three more: the tail wraps to the start of the buffer.
  m.memory().writeWord(Memory::linear(bda::kSegment, bda::kKeyHead), 0x1E + 2 * 5);
  m.keyboardSend({0x1E, 0x9E, 0x30, 0xB0, 0x2E, 0xAE}, m.now());
  idleUntil(m, m.now() + 20 * kMs);
  EXPECT_EQ(bdaWord(m, bda::kKeyTail), 0x1E + 2 * 2);
  EXPECT_EQ(bdaWord(m, 0x1E + 2 * 15), 0x1E61);
  EXPECT_EQ(bdaWord(m, 0x1E), 0x3062);
  EXPECT_EQ(bdaWord(m, 0x20), 0x2E63);
}

}  // namespace
}  // namespace drift::machine
