// Standard MIDI Files (formats 0 and 1) read into their tracks' events, every
// event with its absolute time in the file's ticks and its byte offset. Our
// own reader: it names the offset and the rule of every fault, caps what a
// hostile file can make it hold, and needs nothing beyond the bytes.
//
//   "MThd" length(4, ≥ 6) format(2) tracks(2) division(2)
//   "MTrk" length(4) events: delta-time (variable length, ≤ 4 bytes, ≤ 0x0FFFFFFF)
//        then a channel message (running status allowed), F0/F7 length data
//        (system exclusive), or FF type length data (meta)
// Other chunk types are passed over. All numbers are big-endian.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace drift::midi {

struct Event {
  enum class Kind : std::uint8_t {
    NoteOn,     // key, velocity (a velocity of 0 is a NoteOff)
    NoteOff,    // key
    Program,    // program 0..127
    PitchBend,  // value 0..16383, 8192 none
    Tempo,      // microseconds a quarter note
    Meter,      // numerator, denominator (a power of two)
    Marker,     // text
    Name,       // a track's name (meta 3)
    Other,      // everything else: kept for nothing but its count
  };
  Kind kind = Kind::Other;
  std::uint64_t tick = 0;
  std::uint32_t offset = 0;  // of the event's first byte (its status or data)
  std::uint8_t channel = 0;  // 0..15 for channel messages
  std::uint32_t a = 0, b = 0;
  std::string text;
};

struct Track {
  std::uint32_t offset = 0;  // of its "MTrk"
  std::vector<Event> events;
};

struct File {
  std::uint16_t format = 0;
  std::uint16_t division = 0;  // ticks a quarter note
  std::vector<Track> tracks;
};

struct Error {
  std::uint32_t offset = 0;
  std::string message;
};

// At most this many events are kept (a hostile file of tiny events would
// otherwise hold gigabytes).
inline constexpr std::size_t kMaxEvents = 1u << 21;
inline constexpr std::size_t kMaxFileBytes = 16u << 20;

// The file in `bytes`; false with `error` at the first broken rule.
bool read(std::span<const std::uint8_t> bytes, File& file, Error& error);

}  // namespace drift::midi
