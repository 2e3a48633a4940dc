// The song runner: rows and loops found from the player's own state, the
// timer's times, the cap for songs that take too long, and any bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "built_in_song.h"
#include "live_song.h"
#include "songlib.h"
#include "songrun.h"

namespace drift::songrun {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr Nanos kPitTicksPerSecond = 1'193'180;

Bytes compile(const std::string& body) {
  const song::CompileResult r = song::compileSource("drift-song 1\ninstrument 1\n  regs 01 8A F0 F4 00 01 40 F0 F4 00 00\n" + body);
  EXPECT_TRUE(r.ok()) << body;
  return r.image;
}

Bytes builtIn() { return Bytes(player::builtInSong, player::builtInSong + player::builtInSongSize); }

// The time of `ticks` timer periods of `divisor` input clocks, in ns, exact
// to within the clock's rounding.
double periods(std::uint64_t ticks, std::uint64_t divisor) {
  return static_cast<double>(ticks * divisor) * 1e9 / kPitTicksPerSecond;
}

void expectWellFormed(const SongRun& r) {
  EXPECT_TRUE(std::is_sorted(r.writes.begin(), r.writes.end(),
                             [](const capture::ChipWrite& a, const capture::ChipWrite& b) { return a.time < b.time; }));
  if (!r.writes.empty()) {
    EXPECT_LT(r.writes.back().time, r.end);
  }
  EXPECT_FALSE(player::playerGlobals.installed) << "the player is removed after a run";
}

TEST(SongRun, BuiltInSongReturnsToPositionSevenEvery12672Ticks) {
  RunOptions options;
  options.returns = 3;
  const SongRun r = runSong(builtIn(), options);
  expectWellFormed(r);
  ASSERT_FALSE(r.capped);
  EXPECT_EQ(r.loopPosition, 7);
  EXPECT_EQ(r.loopRow, 0);
  ASSERT_EQ(r.targetPlays.size(), 4u);
  EXPECT_EQ(r.targetPlays[0].tick, 2'628u);
  EXPECT_EQ(r.firstPass().tick, 15'299u);  // the return plays on tick 15,300
  EXPECT_EQ(r.firstPass().time, r.targetPlays[1].time);
  for (std::size_t k = 1; k <= 3; ++k) {
    EXPECT_EQ(r.loop(k).tick, 12'672u) << k;
    // 76 ticks a second (divisor 15,699) all through the loop.
    EXPECT_NEAR(static_cast<double>(r.loop(k).time), periods(12'672, 15'699), 1.0) << k;
  }
  EXPECT_EQ(r.end, r.targetPlays[3].time);
  EXPECT_EQ(r.ticks, 40'643u);

  // The chip detection and reset of the installation come first, from time 0.
  ASSERT_GT(r.writes.size(), 258u);
  EXPECT_EQ(r.writes[0].reg, 0x02);
  EXPECT_EQ(r.writes[0].value, 0x01);
  EXPECT_LT(r.writes[0].time, 10'000u);

  // The same again: a run leaves nothing behind for the next one.
  options.returns = 1;
  const SongRun again = runSong(builtIn(), options);
  ASSERT_LE(again.writes.size(), r.writes.size());
  EXPECT_TRUE(std::equal(again.writes.begin(), again.writes.end(), r.writes.begin()));
  EXPECT_EQ(again.end, r.targetPlays[1].time);
}

TEST(SongRun, TheLoopTargetIsTheFirstRowPlayedTwice) {
  struct Case {
    const char* name;
    std::string body;
    std::uint8_t position, row;
    std::uint64_t firstPlay, firstReturn;
  };
  const Case cases[] = {
      // Wrap at the end of the order: back to position 0, row 0 after 128 rows.
      {"wrap", "order 0 1\npattern 0\n00 | C-4 01\npattern 1\n00 | D-4 01\n", 0, 0, 6, 6 + 128 * 6},
      // A break into position 1 at row 20, a jump back to position 1 at its
      // end: rows 0..19 of position 1 are new, row 20 is the first repeat.
      {"break and jump",
       "order 0 1 2\npattern 0\n10 | C-4 01 PatternBreak:20\npattern 1\n00 | D-4 01\n"
       "pattern 2\n63 | E-4 01 PositionJump:1\n",
       1, 20, 6 + 11 * 6, 6 + (11 + 44 + 64 + 20) * 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Mark> rows;
    RunOptions options;
    options.onTick = [&](const TickView& v) {
      if (v.playedRow) rows.push_back(v.mark);
    };
    const SongRun r = runSong(compile(c.body), options);
    expectWellFormed(r);
    ASSERT_TRUE(r.returned());
    EXPECT_EQ(r.loopPosition, c.position);
    EXPECT_EQ(r.loopRow, c.row);
    EXPECT_EQ(r.targetPlays[0].tick, c.firstPlay);
    EXPECT_EQ(r.targetPlays[1].tick, c.firstReturn);
    EXPECT_EQ(r.loop().tick, 128u * 6);
    // 50 ticks a second from installation on.
    EXPECT_NEAR(static_cast<double>(r.loop().time), periods(128 * 6, 23'863), 1.0);
    // A row every sixth tick, each seen by the observer at its tick's time.
    ASSERT_GE(rows.size(), 2u);
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].tick, 6 + 6 * i) << i;
    EXPECT_EQ(rows.back(), r.targetPlays[1]);
  }
}

TEST(SongRun, ACapEndsASongThatTakesTooLong) {
  RunOptions options;
  options.maxTime = kSecond;
  std::uint64_t ticksBeforeCap = 0;
  options.onTick = [&](const TickView& v) { ticksBeforeCap += v.mark.time < kSecond; };
  const SongRun r = runSong(compile("order 0 1\npattern 0\n00 | C-4 01\npattern 1\n00 | D-4 01\n"), options);
  expectWellFormed(r);
  EXPECT_TRUE(r.capped);
  EXPECT_FALSE(r.returned());
  EXPECT_TRUE(r.targetPlays.empty());
  EXPECT_EQ(r.end, kSecond);
  EXPECT_EQ(r.ticks, ticksBeforeCap);
  EXPECT_NEAR(static_cast<double>(r.ticks), 49, 1);
}

TEST(SongRun, AnyBytesPlaySafely) {
  // An empty image, a cut one and noise: the player stays inside them and the
  // run ends, at a return or at the cap.
  Bytes noise(3000);
  std::uint32_t x = 12345;
  for (auto& b : noise) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  Bytes cut = builtIn();
  cut.resize(2000);
  for (const Bytes& image : {Bytes{}, cut, noise}) {
    RunOptions options;
    options.maxTime = 30 * kSecond;
    const SongRun r = runSong(image, options);
    expectWellFormed(r);
    EXPECT_TRUE(r.returned() || r.capped);
  }
  EXPECT_THROW(runSong(Bytes(65'536)), std::invalid_argument);
}

// The player keeps its state in the program's globals: while one song plays,
// starting another throws and leaves the one playing undisturbed.
TEST(SongRun, OnePlayerAtATime) {
  const Bytes image = builtIn();
  using Writes = std::vector<capture::ChipWrite>;
  const auto into = [](Writes& writes) {
    return [&writes](Nanos time, std::uint8_t reg, std::uint8_t value) { writes.push_back({time, reg, value}); };
  };
  const auto from = [](const Writes& writes, Nanos t) {
    return Writes(std::find_if(writes.begin(), writes.end(), [t](const auto& w) { return w.time >= t; }),
                  writes.end());
  };

  // A LiveSong plays: runSong and a second LiveSong are refused, and the
  // live song's writes from 2 s to 4 s are those it makes alone.
  Writes alone, tried;
  {
    LiveSong live(image, into(alone));
    live.runTo(4 * kSecond);
  }
  {
    LiveSong live(image, into(tried));
    live.runTo(2 * kSecond);
    EXPECT_THROW(runSong(image), std::logic_error);
    EXPECT_THROW(LiveSong(image, {}), std::logic_error);
    live.runTo(4 * kSecond);
  }
  EXPECT_FALSE(player::playerGlobals.installed);
  const Writes later = from(alone, 2 * kSecond);
  EXPECT_GT(later.size(), 100u);
  EXPECT_TRUE(from(tried, 2 * kSecond) == later)
      << from(tried, 2 * kSecond).size() << " writes from 2 s on, alone " << later.size();
  EXPECT_TRUE(tried == alone);

  // runSong in progress: from its tick observer, a LiveSong and a second run
  // are refused, and the run gives what it gives undisturbed.
  RunOptions options;
  options.returns = 2;
  int refusals = 0;
  options.onTick = [&](const TickView& v) {
    if (v.mark.tick != 100) return;
    EXPECT_THROW(LiveSong(image, {}), std::logic_error);
    EXPECT_THROW(runSong(image), std::logic_error);
    refusals += 2;
  };
  const SongRun run = runSong(image, options);
  EXPECT_EQ(refusals, 2);
  options.onTick = {};
  const SongRun plain = runSong(image, options);
  EXPECT_TRUE(run.writes == plain.writes) << run.writes.size() << " writes, undisturbed " << plain.writes.size();
  EXPECT_TRUE(run.targetPlays == plain.targetPlays);
  EXPECT_EQ(run.ticks, plain.ticks);
  EXPECT_EQ(run.end, plain.end);
  expectWellFormed(run);
}

}  // namespace
}  // namespace drift::songrun
