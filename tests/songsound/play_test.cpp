// drift-song play without speakers or terminal: where it ends, what a skip
// does, the keys and the status lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "built_in_song.h"
#include "play_session.h"
#include "songrun.h"

namespace drift::songsound {
namespace {

std::span<const std::uint8_t> builtIn() { return {player::builtInSong, player::builtInSongSize}; }

PlayOptions optionsFor(const songrun::SongRun& run, int rate) {
  PlayOptions o;
  o.stream.rate = rate;
  o.looping = run.returned();
  o.loopPosition = run.loopPosition;
  o.loopRow = run.loopRow;
  return o;
}

// Found as it plays, the end of one loop and its fade is where render puts
// it from the runner's figures, with the same samples.
TEST(PlaySession, EndsWhereRenderEnds) {
  constexpr int kRate = 8'000;
  const songrun::SongRun run = songrun::runSong(builtIn());
  PlayOptions o = optionsFor(run, kRate);
  o.loops = 1;
  o.fade = 2 * songrun::kSecond;
  std::vector<std::int16_t> played;
  {
    // One player at a time: the session goes before the stream comes.
    PlaySession session(builtIn(), o);
    std::int16_t piece[1000];
    while (std::size_t n = session.render(1000, piece)) played.insert(played.end(), piece, piece + n);
    EXPECT_TRUE(session.ended());
    EXPECT_EQ(session.statusAt(played.size() - 1).returns, 1u);
  }

  SongStream stream(builtIn(), StreamOptions{kRate, opl2::kAllChannels});
  const std::uint64_t start = stream.outputSampleAt(run.targetPlays[1].time);
  stream.setFade(start, 2 * kRate);
  std::vector<std::int16_t> rendered;
  stream.render(static_cast<std::size_t>(start + 2 * kRate), rendered);
  EXPECT_EQ(played.size(), rendered.size());
  EXPECT_TRUE(played == rendered);
}

TEST(PlaySession, SkipsMoveThePositionAndWrap) {
  const songrun::SongRun run = songrun::runSong(builtIn());
  PlaySession session(builtIn(), optionsFor(run, 8'000));
  std::int16_t piece[8'000];
  session.render(8'000, piece);  // one second: position 0
  EXPECT_EQ(session.statusAt(7'999).position, 0);
  const int positions = session.statusAt(0).positions;
  ASSERT_EQ(positions, 40);

  const struct {
    int delta, position;
  } steps[] = {{+3, 3}, {-5, positions - 2}, {+2, 0}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.delta);
    session.skip(s.delta);
    session.render(4'000, piece);
    const PlayStatus status = session.statusAt(session.produced() - 1);
    EXPECT_EQ(status.position, s.position);
    EXPECT_GT(status.row, 0);  // played on from row 0
    EXPECT_LT(status.row, 20);
  }
  EXPECT_FALSE(session.ended());  // endless without --loops
}

// A capture with a loop (a DRO's, in milliseconds): --loops 2 ends at the
// loop's second return, the end captureEnd gives and render uses, with the
// same samples; the loop's second pass sounds as the first. Without --loops
// it plays on.
TEST(PlaySession, CaptureEndsAtItsLoopsReturn) {
  constexpr std::uint64_t kMs = 1'000'000;
  capture::CaptureFile file;
  file.format = capture::CaptureFormat::Dro;
  file.capture.writes = {{0, 0x20, 0x01}, {0, 0x40, 0x10}, {0, 0x60, 0xF4}, {0, 0x80, 0x55},
                         {0, 0x23, 0x01}, {0, 0x43, 0x00}, {0, 0x63, 0xF4}, {0, 0x83, 0x55},
                         {0, 0xA0, 0x98}, {10 * kMs, 0xB0, 0x31}, {60 * kMs, 0xB0, 0x11}};
  file.capture.length = 100 * kMs;
  file.loop = capture::LoopPoint{9, 10 * kMs};
  EXPECT_EQ(captureEnd(file, 1), 100 * kMs);
  EXPECT_EQ(captureEnd(file, 3), 280 * kMs);

  PlayOptions o;
  o.stream.rate = kNativeFileRate;
  o.loops = 2;
  std::vector<std::int16_t> played;
  PlaySession session(file, o);
  std::int16_t piece[1000];
  while (std::size_t n = session.render(1000, piece)) played.insert(played.end(), piece, piece + n);
  EXPECT_TRUE(session.ended());
  const PlayStatus status = session.statusAt(played.size() - 1);
  EXPECT_EQ(status.positions, 0);  // no positions: a capture
  EXPECT_EQ(status.returns, 1u);

  SongStream stream(file, StreamOptions{kNativeFileRate, opl2::kAllChannels});
  std::vector<std::int16_t> rendered;
  stream.render(static_cast<std::size_t>(stream.outputSampleAt(captureEnd(file, 2))), rendered);
  EXPECT_TRUE(played == rendered);
  // The note of the loop sounds in both passes (keyed on at 10 and 110 ms),
  // and is silent before the first.
  const auto peak = [&](std::uint64_t fromMs, std::uint64_t toMs) {
    int p = 0;
    for (std::size_t i = stream.outputSampleAt(fromMs * kMs); i < stream.outputSampleAt(toMs * kMs); ++i) {
      p = std::max(p, std::abs(static_cast<int>(played[i])));
    }
    return p;
  };
  EXPECT_EQ(peak(0, 9), 0);
  EXPECT_GT(peak(20, 50), 1'000);
  EXPECT_GT(peak(120, 150), 1'000);
  EXPECT_EQ(session.statusAt(stream.outputSampleAt(99 * kMs)).returns, 0u);
  EXPECT_EQ(session.statusAt(stream.outputSampleAt(101 * kMs)).returns, 1u);

  PlayOptions endless = o;
  endless.loops = 0;
  PlaySession on(file, endless);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(on.render(1000, piece), 1000u);
  EXPECT_FALSE(on.ended());
}

// The meters as play looks at them: pieces of 512 samples queued 100 ms
// ahead (fewer output samples than the chip's chunks of 1,024), a look every
// 10 ms at the sample heard. Two sustained notes show at every look, steadily;
// the silent channel never does.
TEST(PlaySession, MetersShowEverySustainedNote) {
  constexpr std::uint64_t kMs = 1'000'000;
  constexpr int kRate = 48'000;
  capture::CaptureFile file;
  file.format = capture::CaptureFormat::Dro;
  // Channels 0 and 1: sustaining envelopes (0x20 bit 5), keyed on at 10 ms
  // and held; channel 2 never keyed.
  for (std::uint8_t op : {0x00, 0x03, 0x01, 0x04}) {
    file.capture.writes.push_back({0, static_cast<std::uint8_t>(0x20 + op), 0x21});
    file.capture.writes.push_back({0, static_cast<std::uint8_t>(0x40 + op), 0x08});
    file.capture.writes.push_back({0, static_cast<std::uint8_t>(0x60 + op), 0xFF});
    file.capture.writes.push_back({0, static_cast<std::uint8_t>(0x80 + op), 0x35});
  }
  file.capture.writes.push_back({0, 0xA0, 0x98});
  file.capture.writes.push_back({0, 0xA1, 0x30});
  file.capture.writes.push_back({10 * kMs, 0xB0, 0x31});
  file.capture.writes.push_back({10 * kMs, 0xB1, 0x2D});
  file.capture.length = 2'000 * kMs;

  PlayOptions o;
  o.stream.rate = kRate;
  PlaySession session(file, o);
  std::int16_t piece[512];
  std::uint16_t lowest[2] = {0xFFFF, 0xFFFF}, highest[2] = {0, 0};
  for (std::uint64_t heard = kRate / 10; heard < kRate; heard += kRate / 100) {
    while (session.produced() < heard + kRate / 10) session.render(512, piece);
    const PlayStatus status = session.statusAt(heard);
    SCOPED_TRACE(heard);
    for (int c = 0; c < 2; ++c) {
      lowest[c] = std::min(lowest[c], status.peaks[c]);
      highest[c] = std::max(highest[c], status.peaks[c]);
    }
    EXPECT_EQ(status.peaks[2], 0);
    const std::string meters = formatStatus(status).substr(formatStatus(status).find('\n') + 1);
    EXPECT_EQ(meters.find("0|      "), std::string::npos) << meters;
    EXPECT_EQ(meters.find("1|      "), std::string::npos) << meters;
    EXPECT_NE(meters.find("2|      "), std::string::npos) << meters;
  }
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    EXPECT_GT(lowest[c], 500);               // about -18 dB of a full-level operator and more
    EXPECT_GT(lowest[c] * 2, highest[c]);    // steady: within 6 dB
  }
}

TEST(PlayKeys, Decoded) {
  using K = PlayKey;
  const struct {
    const char* bytes;
    std::vector<PlayKey> keys;
  } cases[] = {
      {" ", {K::Pause}},
      {"nNpP", {K::Next, K::Next, K::Previous, K::Previous}},
      {"\x1b[C\x1b[D\x1bOC", {K::Next, K::Previous, K::Next}},
      {"\x1b[A", {}},          // up: nothing
      {"\x1b", {K::Quit}},     // Esc alone
      {"q", {K::Quit}},
      {"\x03", {K::Quit}},     // Ctrl-C as a byte
      {"><", {K::NextFile, K::PreviousFile}},
      {"xyz\x1b[", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(decodeKeys(c.bytes), c.keys);
  }
}

// Where a key leads in a list: a song's n and p skip positions, a capture's
// go to files; with no file beyond, the play stays and says so (one file
// alone included).
TEST(PlayKeys, Actions) {
  using K = PlayKey;
  using A = KeyAction::Kind;
  const struct {
    PlayKey key;
    bool capture;
    std::size_t index, count;
    KeyAction action;
  } cases[] = {
      {K::Next, false, 0, 1, {A::Skip, 1}},
      {K::Previous, false, 0, 1, {A::Skip, -1}},
      {K::NextFile, false, 0, 1, {A::NoFile, 1}},
      {K::PreviousFile, false, 0, 1, {A::NoFile, -1}},
      {K::Next, true, 0, 1, {A::NoFile, 1}},
      {K::Previous, true, 0, 1, {A::NoFile, -1}},
      {K::NextFile, false, 0, 3, {A::File, 1}},
      {K::NextFile, false, 1, 3, {A::File, 1}},
      {K::NextFile, false, 2, 3, {A::NoFile, 1}},
      {K::PreviousFile, false, 2, 3, {A::File, -1}},
      {K::Previous, true, 1, 3, {A::File, -1}},
      {K::Next, true, 2, 3, {A::NoFile, 1}},
      {K::Pause, true, 0, 1, {A::Pause, 0}},
      {K::Quit, false, 0, 1, {A::Quit, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.key) << " capture " << c.capture << " at " << c.index
                                    << " of " << c.count);
    EXPECT_EQ(actionOf(c.key, c.capture, c.index, c.count), c.action);
  }
  PlayStatus s;
  s.positions = 40;
  s.note = noFileNote(1);
  const std::string text = formatStatus(s);
  EXPECT_EQ(text.substr(0, text.find('\n')), "position   1/40  row  0  0:00.0  [no next file]");
}

TEST(PlayStatusLine, ShowsPlaceTimeAndMeters) {
  PlayStatus s;
  s.position = 7;
  s.positions = 40;
  s.row = 12;
  s.time = 83'450'000'000;
  s.length = 217'261'000'000;
  s.loops = 2;
  s.returns = 1;
  s.paused = true;
  s.peaks = {4084, 0, 1, 4084 / 16, 0, 0, 0, 0, 0};
  s.heard = 0x1FF & ~(1u << 8);
  const std::string text = formatStatus(s);
  EXPECT_EQ(text.substr(0, text.find('\n')), "position   8/40  row 12  1:23.4 / 3:37.2  loop 2/2  [paused]");
  s.position = 39;  // the last position
  const std::string last = formatStatus(s);
  EXPECT_EQ(last.substr(0, last.find('\n')), "position  40/40  row 12  1:23.4 / 3:37.2  loop 2/2  [paused]");
  const std::string meters = text.substr(text.find('\n') + 1);
  // Full level: six full cells; -24 dB: three; silence and -72 dB: none.
  EXPECT_EQ(meters.substr(0, 2 + 6 * 3), "0|\u2588\u2588\u2588\u2588\u2588\u2588");
  EXPECT_NE(meters.find("1|      "), std::string::npos);
  EXPECT_NE(meters.find("2|      "), std::string::npos);
  EXPECT_NE(meters.find("3|\u2588\u2588\u2588   "), std::string::npos);
  EXPECT_NE(meters.find("8 muted"), std::string::npos);
}

}  // namespace
}  // namespace drift::songsound
