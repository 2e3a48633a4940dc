// Checking song images that come from outside, and describing them. Every
// access is bounded by the bytes handed in: no input, however broken, makes
// these functions read outside it, loop without end or crash.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "song_image.h"

namespace drift::song {

// The most bytes an image may have (65,535): the player's offsets are 16
// bits. validate() refuses a longer image, and with it the compiler.
using player::kMaxImageBytes;

// The names of effects 0..9, as the tools print and read them; 10..15 have none.
inline constexpr std::array<std::string_view, 10> kEffectNames = {
    "Arpeggio",     "SlideUp",      "SlideDown", "OperatorLevels", "SetVolume",
    "PositionJump", "PatternBreak", "SetSpeed",  "TonePortamento", "Extended"};

// One broken rule: where (byte offset in the image) and a plain sentence.
struct Problem {
  std::uint32_t offset;
  std::string message;
};

// Every broken rule of a valid image, in order of offset (empty: valid):
//  1 songLength is 1..138;
//  2 every order entry below songLength is at most lastPattern (and the entry
//    at songLength too when the last position breaks to a row other than 0);
//  3 every pattern-table word names a track of the image;
//  4 trackCount is at least 1 and equals the number of tracks;
//  5 track numbers are unique and at most 575;
//  6 every track covers exactly 64 rows, no run of length 0;
//  7 notes at most 12, instruments at most 26, SetVolume at most 63,
//    Extended at most 99;
// plus truncation (the image ends inside a field, a track or the table),
// bytes left over behind the last track and more than kMaxImageBytes bytes. At most kProblemLimit problems are
// listed; one more entry, at the offset of the first left out, then reads
// "... and N more".
constexpr std::size_t kProblemLimit = 100;
std::vector<Problem> validate(std::span<const std::uint8_t> image);

// "the image has N bytes; the player reaches at most 65,535 bytes": what
// validate() says at offset kMaxImageBytes of a longer image, for the tools
// that refuse one before anything else.
std::string imageSizeMessage(std::size_t bytes);

// A track as found by walking the image.
struct TrackInfo {
  std::uint16_t number;
  std::uint32_t offset;        // of its trackNumber word
  std::uint32_t eventsOffset;  // of its first event
  std::uint32_t size;          // event bytes
};

// The tracks of an image in stored order: the trackCount tracks it announces,
// as far as the image holds them (the walk stops at the first track that does
// not fit: its events end before they reach row 64). A track whose last run
// reaches past row 63 still counts; validate() reports it.
std::vector<TrackInfo> walkTracks(std::span<const std::uint8_t> image);

// The figures describe() prints, for callers that want numbers rather than
// text. Reads any bytes without failing: what the image does not hold is
// left at zero or empty.
struct SongStats {
  std::uint32_t size = 0;             // bytes handed in
  bool header = false;                // the image holds everything up to the first track
  std::uint8_t songLength = 0;
  std::uint8_t lastPattern = 0;
  std::vector<std::uint8_t> order;    // positions 0..songLength-1 (at most 138)
  std::vector<std::uint32_t> plays;   // per pattern 0..lastPattern: positions that play it
  std::uint16_t trackCount = 0;       // as stored
  std::vector<TrackInfo> tracks;      // walkTracks()
  std::uint32_t eventBytes = 0;       // all tracks, trackNumber words not counted
  std::uint32_t noteEvents = 0;
  std::uint32_t emptyRuns = 0;
  std::uint32_t withNote = 0;         // note events with a note (1..15)
  std::uint32_t withNoteAndInstrument = 0;
  std::uint32_t bare = 0;             // note events without note and instrument
  std::array<std::uint32_t, 16> notes{};        // events by note field (0: none)
  std::array<std::uint32_t, 8> octaves{};       // events with a note, by octave
  std::array<std::uint32_t, 32> instruments{};  // events by instrument field (0: none)
  std::array<std::uint32_t, 16> effects{};      // note events by effect
  std::array<std::array<std::uint32_t, 128>, 16> parameters{};  // [effect][parameter]
  std::array<std::uint32_t, 128> runLengths{};  // empty runs by length
  std::array<std::string, 26> names;  // instruments 1..26 as UTF-8, trailing
                                      // blanks cut; empty: no name
};
SongStats stats(std::span<const std::uint8_t> image);

// A summary of a valid image: positions, patterns, tracks, events, runs,
// notes, octaves, effects with their parameters, run lengths. One report,
// lines of text, for `drift-song info`. Safe on any bytes: of an image that
// is not valid it describes what it can walk. `playing` holds lines (label,
// text) of the song's playing time as the caller measured it (by running the
// player); they go behind the positions.
using ReportLines = std::vector<std::pair<std::string, std::string>>;
std::string describe(std::span<const std::uint8_t> image, const ReportLines& playing = {});

}  // namespace drift::song
