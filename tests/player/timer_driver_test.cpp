// Installation, removal and the timer interrupt: the traffic of both modes,
// the interrupt discipline, the BIOS time of day, the built-in song as the
// emulated PC plays it, and the program with the player's hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "built_in_song.h"
#include "player_rig.h"
#include "songcheck.h"
#include "viewer_harness.h"

namespace drift::player_test {
namespace {

using machine::FarPointer;
using machine::Machine;
using machine::Nanos;

constexpr Nanos kSecond = machine::kNanosPerSecond;
const FarPointer kBiosTimer{0xF000, 0xFEA5};

Bytes builtInSong() { return Bytes(player::builtInSong, player::builtInSong + player::builtInSongSize); }

FarPointer vector8(const Machine& m) { return {m.memory().readWord(8 * 4 + 2), m.memory().readWord(8 * 4)}; }

std::uint32_t biosTicks(const Machine& m) {
  const auto at = machine::Memory::linear(machine::bda::kSegment, machine::bda::kTimerCount);
  return m.memory().readWord(at) | (std::uint32_t{m.memory().readWord(at + 2)} << 16);
}

// Time passes as in the program's retrace wait: the processor polls a port
// and takes interrupts at their exact times.
void idleUntil(Machine& m, Nanos t) {
  while (m.now() < t) m.in(0x60);
}

// The processor halts until time t exactly, taking interrupts on the way.
void haltUntil(Machine& m, Nanos t) {
  while (m.now() < t) m.halt(t);
}

std::vector<std::string> chipLines(const std::vector<std::string>& all, std::size_t count) {
  return std::vector<std::string>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(count, all.size())));
}

TEST(Installation, TakesTheTimerInEveryModeButPolled) {
  for (const std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{2}, player::kPolledMode}) {
    SCOPED_TRACE(int{mode});
    const bool timer = mode != player::kPolledMode;
    Rig rig;
    rig.logIo();
    rig.image = compileSong(std::string(kHeader) + "order 0\npattern 0\n");
    player::playerInstall(rig.song(), rig.work, mode);
    const std::vector<std::string> install = {
        "int 21 ax=3508 -> es=f000 bx=fea5", "int 21 ax=2508 ds=1000 dx=0100",
        "out 043 36", "out 043 34", "out 040 37", "out 040 5d"};
    EXPECT_EQ(rig.traffic(), timer ? install : std::vector<std::string>{});
    // The chip first: detection and reset before the timer is taken.
    EXPECT_EQ(chipLines(rig.traffic(true), 3), (std::vector<std::string>{"out 388 02", "out 389 01", "in  388 06"}));
    EXPECT_TRUE(rig.m.interruptFlag());
    EXPECT_EQ(vector8(rig.m), (timer ? FarPointer{Machine::kNativeSegment, 0x100} : kBiosTimer));
    EXPECT_EQ(player::playerGlobals.savedTimerHandler.segment, timer ? 0xF000 : 0);
    EXPECT_EQ(player::playerGlobals.savedTimerHandler.offset, timer ? 0xFEA5 : 0);

    rig.clear();
    player::playerUninstall();
    // No control byte: the rate generator stays, with divisor 65,535.
    const std::vector<std::string> removal = {"out 040 ff", "out 040 ff", "int 21 ax=2508 ds=f000 dx=fea5"};
    EXPECT_EQ(rig.traffic(), timer ? removal : std::vector<std::string>{});
    EXPECT_EQ(vector8(rig.m), kBiosTimer);
    EXPECT_EQ(rig.writes.size(), 1u + 256u) << "the chip is cleared last";
    EXPECT_EQ(rig.traffic(true).back().rfind("in  388", 0), 0u);
  }
}

TEST(Installation, ClearsTheWorkAreaAndIndexesTheTracks) {
  Rig rig;
  std::memset(&rig.work, 0xA5, sizeof rig.work);
  rig.install(builtInSong());
  const player::PlayerWorkArea& w = rig.work;
  EXPECT_EQ(w.trackIndex[0], 0x650);
  EXPECT_EQ(w.trackIndex[3], 0x71E);
  // Every track where the song tools find it, every other number 0.
  std::vector<std::uint16_t> expected(player::kTrackNumberLimit, 0);
  for (const auto& t : drift::song::walkTracks(rig.image)) expected[t.number] = static_cast<std::uint16_t>(t.eventsOffset);
  EXPECT_EQ(std::vector<std::uint16_t>(std::begin(w.trackIndex), std::end(w.trackIndex)), expected);
  EXPECT_EQ(w.tickCountdown, 6);
  EXPECT_EQ(w.speed, 6);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&w);
  EXPECT_TRUE(std::all_of(bytes + offsetof(player::PlayerWorkArea, cursor), bytes + sizeof w,
                          [&](const std::uint8_t& b) {
                            const auto at = static_cast<std::size_t>(&b - bytes);
                            return b == 0 || at == offsetof(player::PlayerWorkArea, tickCountdown) ||
                                   at == offsetof(player::PlayerWorkArea, speed);
                          }));
}

TEST(Installation, ASecondInstallationRemovesTheFirst) {
  Rig rig;
  rig.logIo();
  rig.install(builtInSong(), 0);
  player::playerInstall(rig.song(), rig.work, 0);
  // The timer given back before it is taken again: the saved handler is still
  // the BIOS's.
  const auto traffic = rig.traffic();
  ASSERT_GE(traffic.size(), 4u);
  EXPECT_EQ(traffic[2], "int 21 ax=2508 ds=f000 dx=fea5");
  EXPECT_EQ(traffic[3], "int 21 ax=3508 -> es=f000 bx=fea5");
  player::playerUninstall();
  EXPECT_EQ(vector8(rig.m), kBiosTimer);
}

// Observes the player's ticks from inside the interrupt: installed over the
// player's vector, it calls timerHandler as the processor would.
struct TickWatch {
  static inline Rig* rig = nullptr;
  static inline std::vector<Nanos> entries;
  static inline std::vector<std::string> rows;  // position:row each tick played, "" for none
  static inline int depth = 0;
  static inline int maxDepth = 0;
  static inline bool flagSetInside = false;
  static inline bool endedBeforeReturn = true;

  static void handler() {
    Machine& m = rig->m;
    entries.push_back(m.now());
    flagSetInside |= m.interruptFlag();
    const auto& w = rig->work;
    rows.push_back(w.tickCountdown == 1 ? std::to_string(w.orderPosition) + ":" + std::to_string(w.row) : "");
    maxDepth = std::max(maxDepth, ++depth);
    player::timerHandler();
    --depth;
    endedBeforeReturn &= (m.pic().inService() & 1) == 0;
  }
  static void attach(Rig& r) {
    rig = &r;
    entries.clear();
    rows.clear();
    depth = maxDepth = 0;
    flagSetInside = false;
    endedBeforeReturn = true;
    r.m.dosSetVector(8, r.m.registerNativeHandler(handler));
  }
};

TEST(TimerHandler, TicksAtTheTimersTimesWithInterruptsHeldOff) {
  Rig rig;
  rig.install(builtInSong(), 0);
  TickWatch::attach(rig);
  bool writeOutsideTheInterrupt = false;
  rig.m.fmChip().onRegisterWrite([&](const FmChip::RegisterWrite&) {
    writeOutsideTheInterrupt |= rig.m.interruptFlag() || (rig.m.pic().inService() & 1) == 0;
  });
  idleUntil(rig.m, rig.m.now() + 5 * kSecond);
  ASSERT_GE(TickWatch::entries.size(), 250u);
  // 23,863 input clocks apart, from the first (rate 50 throughout position 0).
  const std::uint64_t first = machine::Pit::tickAtOrAfter(TickWatch::entries[0]);
  for (std::size_t k = 0; k < TickWatch::entries.size(); ++k) {
    ASSERT_EQ(TickWatch::entries[k], machine::Pit::tickTime(first + k * 23'863)) << k;
  }
  EXPECT_FALSE(TickWatch::flagSetInside);
  EXPECT_FALSE(writeOutsideTheInterrupt);
  EXPECT_TRUE(TickWatch::endedBeforeReturn);

  // A timer faster than a row tick: requests pile up while a tick runs, and
  // still no tick begins inside another.
  rig.m.out(0x40, 100);
  rig.m.out(0x40, 0);
  idleUntil(rig.m, rig.m.now() + kSecond);
  EXPECT_EQ(TickWatch::maxDepth, 1);
  EXPECT_FALSE(writeOutsideTheInterrupt);
}

// What the BIOS's own handler would have counted at `to`, had it kept the
// timer from `from` on, when it read `countAtFrom` then: one tick at the end of
// every 65,536 input clocks of the power-on timer.
std::int64_t biosWouldCount(std::uint32_t countAtFrom, Nanos from, Nanos to) {
  return std::int64_t{countAtFrom} + static_cast<std::int64_t>(machine::Pit::tickAtOrAfter(to) / 65'536) -
         static_cast<std::int64_t>(machine::Pit::tickAtOrAfter(from) / 65'536);
}

std::uint8_t midnightFlag(const Machine& m) {
  return m.memory().readByte(machine::Memory::linear(machine::bda::kSegment, machine::bda::kTimerRollover));
}

// The count stands still while the player owns the timer; at removal it is
// brought forward by that time, whatever rates the song ran the timer at, and
// from then on the BIOS counts on: within one tick of what it would have
// counted all along, across midnight too.
TEST(TimerHandler, TheBiosTimeOfDayStandsStillWhileInstalledAndCatchesUpAtRemoval) {
  constexpr std::uint32_t kDay = player::kBiosTicksPerDay;
  struct Case {
    const char* name;
    Bytes song;
    std::uint32_t countAtInstall;  // 0: the BIOS's own
  };
  const Case cases[] = {
      {"built-in song", builtInSong(), 0},
      // Rates 32 and 127 a second, then divisor 65,535.
      {"tick rate changes",
       compileSong(std::string(kHeader) + "order 0\npattern 0\n00 | C-4 01 SetSpeed:32\n"
                                          "08 | D-4 01 SetSpeed:127\n40 | E-4 01 SetSpeed:0\n"),
       0},
      {"past midnight", builtInSong(), kDay - 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    idleUntil(rig.m, kSecond);
    ASSERT_EQ(biosTicks(rig.m), 18u);
    if (c.countAtInstall) {
      rig.m.memory().writeWord(machine::Memory::linear(machine::bda::kSegment, machine::bda::kTimerCount),
                               static_cast<std::uint16_t>(c.countAtInstall));
      rig.m.memory().writeWord(machine::Memory::linear(machine::bda::kSegment, machine::bda::kTimerCount + 2),
                               static_cast<std::uint16_t>(c.countAtInstall >> 16));
    }
    const std::uint32_t before = biosTicks(rig.m);
    const Nanos installed = rig.m.now();
    rig.install(c.song, 0);
    idleUntil(rig.m, rig.m.now() + 5 * kSecond);
    EXPECT_EQ(biosTicks(rig.m), before);
    player::playerUninstall();
    const auto expected = [&] {
      const std::int64_t count = biosWouldCount(before, installed, rig.m.now());
      return static_cast<double>(count >= kDay ? count - kDay : count);
    };
    EXPECT_NEAR(static_cast<double>(biosTicks(rig.m)), expected(), 1) << "at removal";
    EXPECT_EQ(midnightFlag(rig.m), c.countAtInstall ? 1 : 0);
    // 1,193,180 / 65,535 = 18.207 per second again.
    idleUntil(rig.m, rig.m.now() + 10 * kSecond);
    EXPECT_NEAR(static_cast<double>(biosTicks(rig.m)), expected(), 1) << "10 s later";
    EXPECT_EQ(rig.m.pit().divisor(), 65'535u);
  }
}

// Removed in the middle of a period, the player counts that period whole: the
// count then is exactly the BIOS ticks in the clocks of every period it owned,
// the running one included. (The test above allows one tick either way, which
// a period left out would stay within.) At 50 ticks a second a period is
// 23,863 input clocks; a BIOS tick is 65,536.
TEST(TimerHandler, RemovalInTheMiddleOfAPeriodCountsThatPeriodWhole) {
  constexpr Nanos kPeriod = Nanos{player::kInstallDivisor} * kSecond / 1'193'180;
  struct Case {
    int wholePeriods;     // ended before the removal
    std::uint32_t ticks;  // the BIOS ticks of wholePeriods + 1 periods
  };
  const Case cases[] = {
      {1, 0},   // 47,726 clocks
      {2, 1},   // 71,589: the running period carries the tick
      {10, 4},  // 262,493: again
      {11, 4},  // 286,356
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wholePeriods);
    Rig rig;
    idleUntil(rig.m, kSecond);
    const std::uint32_t before = biosTicks(rig.m);
    rig.install(compileSong(std::string(kHeader) + "order 0\npattern 0\n00 | C-4 01\n"), 0);
    // The first period began with the divisor's write, the last step of the
    // installation. A quarter into the next one the player is removed: its
    // chip reset (about 8 ms) ends before that period would.
    haltUntil(rig.m, rig.m.now() + c.wholePeriods * kPeriod + kPeriod / 4);
    player::playerUninstall();
    EXPECT_EQ(biosTicks(rig.m), before + c.ticks);
    // The interrupt that ends the period is the BIOS's again: one tick more.
    haltUntil(rig.m, rig.m.now() + kPeriod);
    EXPECT_EQ(biosTicks(rig.m), before + c.ticks + 1);
  }
}

// The count passes midnight as the BIOS's handler passes it: it starts again
// from 0 (less the ticks beyond the day) and the flag is set; whole days on
// top set the flag once.
TEST(TimerHandler, AdvancingTheBiosClockWrapsAtMidnight) {
  constexpr std::uint32_t kDay = player::kBiosTicksPerDay;
  struct Case {
    std::uint32_t count, ticks, after;
    std::uint8_t flag;
  };
  const Case cases[] = {
      {100, 50, 150, 0},
      {kDay - 1, 0, kDay - 1, 0},
      {kDay - 3, 2, kDay - 1, 0},
      {kDay - 3, 3, 0, 1},
      {kDay - 3, 10, 7, 1},
      {5, 2 * kDay + 3, 8, 1},
      {kDay - 1, 0xFFFF'FFFFu, (kDay - 1 + 0xFFFF'FFFFu % kDay) % kDay, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " + " + std::to_string(c.ticks));
    Rig rig;
    platform::pokeWord(player::kBiosDataSegment, player::kBiosTickCount, static_cast<std::uint16_t>(c.count));
    platform::pokeWord(player::kBiosDataSegment, player::kBiosTickCount + 2,
                       static_cast<std::uint16_t>(c.count >> 16));
    platform::pokeByte(player::kBiosDataSegment, player::kBiosMidnightFlag, 0);
    player::advanceBiosClock(c.ticks);
    EXPECT_EQ(biosTicks(rig.m), c.after);
    EXPECT_EQ(midnightFlag(rig.m), c.flag);
  }
}

TEST(BuiltInSong, TempoCourseAsTheEmulatedPcPlaysIt) {
  Rig rig;
  rig.logIo();
  rig.install(builtInSong(), 0);
  TickWatch::attach(rig);
  // The first row's divisors, as bytes to port 0x40 in the interrupt that plays it.
  idleUntil(rig.m, rig.m.now() + 130'000'000);
  rig.m.onIoRecord(nullptr);
  ASSERT_EQ(TickWatch::rows.size(), 6u);
  EXPECT_EQ(TickWatch::rows, (std::vector<std::string>{"", "", "", "", "", "0:0"}));
  std::vector<std::string> divisorBytes;
  for (const auto& r : rig.log) {
    if (r.kind == machine::IoRecord::Kind::PortWrite && r.port == 0x40 && r.time >= TickWatch::entries[5]) {
      divisorBytes.push_back(machine::formatIoRecord(r).substr(12));

    }
  }
  EXPECT_EQ(divisorBytes, (std::vector<std::string>{"out 040 53", "out 040 3d", "out 040 37", "out 040 5d"}));

  // Position 39 jumps back to 7: the return plays on tick 15,300, and then
  // every 12,672 ticks.
  const std::size_t ticks = 15'300 + 2 * 12'672;
  while (TickWatch::rows.size() < ticks) idleUntil(rig.m, rig.m.now() + 10 * kSecond);
  std::vector<std::size_t> returns;  // tick numbers, from 1
  std::string previousRow;
  for (std::size_t t = 0; t < ticks; ++t) {
    const std::string& row = TickWatch::rows[t];
    if (row.empty()) continue;
    if (row == "7:0" && previousRow == "39:63") returns.push_back(t + 1);
    previousRow = row;
  }
  EXPECT_EQ(returns, (std::vector<std::size_t>{15'300, 27'972, 40'644}));
  const auto rowTicks = std::count_if(TickWatch::rows.begin(), TickWatch::rows.begin() + 15'299,
                                      [](const std::string& r) { return !r.empty(); });
  EXPECT_EQ(rowTicks, 2'525) << "rows of the first pass";
}

// ---- the program with the player's hooks ----------------------------------

std::vector<std::string> exitSequence(const test::ViewerRun& run) {
  const auto traffic = run.traffic();
  const auto mask = std::find(traffic.begin(), traffic.end(), "out 021 00");
  return std::vector<std::string>(mask, traffic.end());
}

TEST(Program, PlaysInTheBackgroundAndGivesTheTimerBackAtExit) {
  const auto run = test::runViewer({{300, {0x01}}}, 400);
  ASSERT_TRUE(run->ended);
  const auto exit = exitSequence(*run);
  ASSERT_GE(exit.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(exit.begin(), exit.begin() + 7),
            (std::vector<std::string>{"out 021 00", "out 040 ff", "out 040 ff", "int 21 ax=2508 ds=f000 dx=fea5",
                                      "out 388 02", "out 389 01", "in  388 06"}));
  const auto mode3 = std::find(exit.begin(), exit.end(), "int 10 ax=0003");
  ASSERT_NE(mode3, exit.end());
  // The detection's write of register 2, then the 256 writes of the reset.
  EXPECT_EQ(std::count_if(exit.begin(), mode3, [](const std::string& line) { return line.rfind("out 389", 0) == 0; }),
            1 + 256);
  EXPECT_EQ(mode3[1].rfind("int 21 ax=0900", 0), 0u);
  // About 4.3 seconds at 50 ticks per second, and notes played on them.
  const auto traffic = run->traffic();
  EXPECT_NEAR(std::count(traffic.begin(), traffic.end(), "out 020 20"), 214, 2);
  for (int c = 0; c < 9; ++c) {
    char keyOn[16];
    std::snprintf(keyOn, sizeof keyOn, "out 388 b%d", c);
    EXPECT_GT(std::count(traffic.begin(), traffic.end(), keyOn), 0) << c;
  }

  // The time of day stood still from installation to exit, was brought
  // forward by the run's 4.3 seconds at removal, and moves on again.
  Machine& m = const_cast<Machine&>(run->machine);
  EXPECT_NEAR(biosTicks(m), static_cast<double>(biosWouldCount(0, 0, m.now())), 1);
  idleUntil(m, m.now() + kSecond);
  EXPECT_NEAR(biosTicks(m), static_cast<double>(biosWouldCount(0, 0, m.now())), 1);
}

TEST(Program, WithoutAChipTheTimerStillRunsAndIsGivenBack) {
  const auto run = test::runViewer({{300, {0x01}}}, 400, [](Machine& m) { m.setFmChipFitted(false); });
  ASSERT_TRUE(run->ended);
  const auto traffic = run->traffic();
  EXPECT_EQ(std::vector<std::string>(traffic.begin(), traffic.begin() + 3),
            (std::vector<std::string>{"out 388 02", "out 389 01", "in  388 ff"}));
  // 50 interrupts per second for about 4.3 seconds.
  EXPECT_NEAR(std::count(traffic.begin(), traffic.end(), "out 020 20"), 214, 2);
  EXPECT_EQ(exitSequence(*run), (std::vector<std::string>{"out 021 00", "out 040 ff", "out 040 ff",
                                                          "int 21 ax=2508 ds=f000 dx=fea5", "out 388 02",
                                                          "out 389 01", "in  388 ff", "int 10 ax=0003",
                                                          exitSequence(*run)[8], "int 16 ax=0100 -> zf=1 ax=0000",
                                                          "int 21 ax=4c00"}));
}

TEST(Program, RunsInOneProcessDoNotShareState) {
  // A run stopped by the frame limit leaves the player installed; the next
  // run starts from the program's start state all the same.
  test::runViewer({}, 50);
  const auto withoutChip = test::runViewer({{100, {0x01}}}, 200, [](Machine& m) { m.setFmChipFitted(false); });
  const auto a = test::runViewer({{100, {0x01}}}, 200);
  const auto b = test::runViewer({{100, {0x01}}}, 200);
  ASSERT_TRUE(a->ended && b->ended && withoutChip->ended);
  EXPECT_EQ(a->traffic(), b->traffic());
  EXPECT_EQ(withoutChip->traffic()[2], "in  388 ff");
}

}  // namespace
}  // namespace drift::player_test
