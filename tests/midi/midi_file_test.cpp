// The MIDI reader (src/midi/midi_file.h) on files made here: what it reads,
// and every broken file refused at its offset with its rule, never read out
// of bounds (every truncation of a good file, and bytes mangled at random).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "midi_file.h"
#include "midi_writer.h"

namespace drift::midi {
namespace {

using namespace drift::testing;

Bytes goodFile() {
  return midiFile(1, 96,
                  {trackChunk({tempo(0, 400000), meta(0, 3, "Song"), meta(96, 6, "loopStart")}),
                   trackChunk({program(0, 0, 33), noteOn(0, 0, 60), noteOff(96, 0, 60), noteOn(96, 0, 64, 64),
                               noteOff(192, 0, 64), {200, {0xE0, 0x00, 0x50}}})});
}

TEST(MidiFile, ReadsEventsAtTheirTicksAndOffsets) {
  File f;
  Error e;
  ASSERT_TRUE(read(goodFile(), f, e)) << e.message;
  EXPECT_EQ(f.format, 1);
  EXPECT_EQ(f.division, 96);
  ASSERT_EQ(f.tracks.size(), 2u);
  ASSERT_EQ(f.tracks[0].events.size(), 3u);
  EXPECT_EQ(f.tracks[0].events[0].kind, Event::Kind::Tempo);
  EXPECT_EQ(f.tracks[0].events[0].a, 400000u);
  EXPECT_EQ(f.tracks[0].events[2].text, "loopStart");
  EXPECT_EQ(f.tracks[0].events[2].tick, 96u);
  const auto& t = f.tracks[1].events;
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[1].kind, Event::Kind::NoteOn);
  EXPECT_EQ(t[1].a, 60u);
  EXPECT_EQ(t[4].kind, Event::Kind::NoteOff);
  EXPECT_EQ(t[4].tick, 192u);
  EXPECT_EQ(t[5].kind, Event::Kind::PitchBend);
  EXPECT_EQ(t[5].a, 0x50u << 7);
  EXPECT_EQ(t[0].offset, f.tracks[1].offset + 9);  // behind "MTrk", the length and the delta
}

TEST(MidiFile, RunningStatusHugeDeltasAndEmptyTracks) {
  // Note on, then two more under running status, the last a velocity 0 (an off).
  Bytes body{0x00, 0x90, 60, 100, 0x10, 62, 90, 0xFF, 0xFF, 0xFF, 0x7F, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
  Bytes track{'M', 'T', 'r', 'k', 0, 0, 0, static_cast<std::uint8_t>(body.size())};
  for (std::uint8_t b : body) track.push_back(b);
  const Bytes empty{'M', 'T', 'r', 'k', 0, 0, 0, 0};
  File f;
  Error e;
  ASSERT_TRUE(read(midiFile(1, 480, {track, empty}), f, e)) << e.message;
  ASSERT_EQ(f.tracks.size(), 2u);
  ASSERT_EQ(f.tracks[0].events.size(), 3u);
  EXPECT_EQ(f.tracks[0].events[1].a, 62u);
  EXPECT_EQ(f.tracks[0].events[1].tick, 16u);
  EXPECT_EQ(f.tracks[0].events[2].kind, Event::Kind::NoteOff);
  EXPECT_EQ(f.tracks[0].events[2].tick, 16u + 0x0FFFFFFF);
  EXPECT_TRUE(f.tracks[1].events.empty());
}

TEST(MidiFile, BrokenFilesAreRefusedAtTheirOffset) {
  const Bytes good = goodFile();
  auto with = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    Bytes b = good;
    for (std::uint8_t v : bytes) b.at(at++) = v;
    return b;
  };
  const std::size_t track1 = std::search(good.begin() + 20, good.end(), std::begin("MTrk"), std::begin("MTrk") + 4) - good.begin();
  const struct {
    const char* what;
    Bytes bytes;
    std::uint32_t offset;
    const char* says;
  } cases[] = {
      {"not MIDI", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, "not a Standard MIDI File"},
      {"empty", Bytes{}, 0, "not a Standard MIDI File"},
      {"header cut", Bytes(good.begin(), good.begin() + 10), 0, "cut short"},
      {"format 2", with(9, {2}), 8, "format 2 (independent sequences) is not imported"},
      {"format 0 of two tracks", with(9, {0}), 10, "format 0 holds one track"},
      {"SMPTE time", with(12, {0xE7, 0x28}), 12, "SMPTE"},
      {"no track", with(10, {0, 0}), 10, "no track"},
      {"a track missing", with(11, {3}), static_cast<std::uint32_t>(good.size()), "ends after 2 of the 3 tracks"},
      {"chunk longer than the file", with(track1 + 4, {0, 0, 1, 0}), static_cast<std::uint32_t>(track1 + 4), "claims 256 bytes"},
      {"data byte without status", with(track1 + 9, {0x40}), static_cast<std::uint32_t>(track1 + 9), "no status before it"},
      {"status where data belongs", with(track1 + 10, {0x90}), static_cast<std::uint32_t>(track1 + 10), "where a channel message's data byte"},
      {"a real-time byte", with(track1 + 9, {0xF8}), static_cast<std::uint32_t>(track1 + 9), "does not belong in a file"},
      {"delta of five bytes", with(track1 + 8, {0x81, 0x81, 0x81, 0x81, 0x81}), static_cast<std::uint32_t>(track1 + 8), "runs past 4 bytes"},
      {"tempo of 2 bytes", with(22 + 1, {0xFF, 0x51, 2}), 23, "a tempo event holds 3 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    File f;
    Error e;
    ASSERT_FALSE(read(c.bytes, f, e));
    EXPECT_EQ(e.offset, c.offset) << e.message;
    EXPECT_NE(e.message.find(c.says), std::string::npos) << e.message;
    EXPECT_TRUE(f.tracks.empty());
  }
}

// Every truncation is refused with an offset inside the bytes given, and
// bytes mangled at random are read or refused, never read past their end
// (the sanitizers' builds watch that).
TEST(MidiFile, TruncationsAndMangledBytes) {
  const Bytes good = goodFile();
  for (std::size_t n = 0; n < good.size(); ++n) {
    File f;
    Error e;
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(read(cut, f, e)) << n;
    EXPECT_LE(e.offset, n);
  }
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    Bytes b = good;
    for (int k = 0; k < 1 + i % 4; ++k) b[random() % b.size()] = static_cast<std::uint8_t>(random());
    File f;
    Error e;
    if (!read(b, f, e)) {
      EXPECT_LE(e.offset, b.size());
    }
  }
}

}  // namespace
}  // namespace drift::midi
