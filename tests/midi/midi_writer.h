// Standard MIDI Files made by hand for the tests: events at absolute ticks,
// each track closed by its end-of-track event.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace drift::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes vlq(std::uint32_t n) {
  Bytes b{static_cast<std::uint8_t>(n & 0x7F)};
  for (n >>= 7; n; n >>= 7) b.insert(b.begin(), static_cast<std::uint8_t>(0x80 | (n & 0x7F)));
  return b;
}

struct MidiEvent {
  std::uint32_t tick;
  Bytes data;
};

inline MidiEvent noteOn(std::uint32_t tick, int channel, int key, int velocity = 100) {
  return {tick, {static_cast<std::uint8_t>(0x90 | channel), static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(velocity)}};
}
inline MidiEvent noteOff(std::uint32_t tick, int channel, int key) {
  return {tick, {static_cast<std::uint8_t>(0x80 | channel), static_cast<std::uint8_t>(key), 0}};
}
inline MidiEvent tempo(std::uint32_t tick, std::uint32_t micros) {
  return {tick, {0xFF, 0x51, 3, static_cast<std::uint8_t>(micros >> 16), static_cast<std::uint8_t>(micros >> 8),
                 static_cast<std::uint8_t>(micros)}};
}
inline MidiEvent meta(std::uint32_t tick, std::uint8_t type, const std::string& text) {
  MidiEvent e{tick, {0xFF, type, static_cast<std::uint8_t>(text.size())}};
  for (char c : text) e.data.push_back(static_cast<std::uint8_t>(c));
  return e;
}
inline MidiEvent program(std::uint32_t tick, int channel, int p) {
  return {tick, {static_cast<std::uint8_t>(0xC0 | channel), static_cast<std::uint8_t>(p)}};
}

inline Bytes trackChunk(std::vector<MidiEvent> events) {
  std::stable_sort(events.begin(), events.end(), [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
  Bytes body;
  std::uint32_t at = 0;
  for (const MidiEvent& e : events) {
    const Bytes d = vlq(e.tick - at);
    body.insert(body.end(), d.begin(), d.end());
    body.insert(body.end(), e.data.begin(), e.data.end());
    at = e.tick;
  }
  body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
  // Built a byte at a time: GCC 12 misreads the bounds of an insert into a
  // vector made from a list (-Warray-bounds).
  Bytes chunk;
  for (char c : std::string("MTrk")) chunk.push_back(static_cast<std::uint8_t>(c));
  for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<std::uint8_t>(body.size() >> shift));
  for (std::uint8_t b : body) chunk.push_back(b);
  return chunk;
}

inline Bytes midiFile(int format, int division, const std::vector<Bytes>& tracks) {
  Bytes f{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, static_cast<std::uint8_t>(format), 0, static_cast<std::uint8_t>(tracks.size()),
          static_cast<std::uint8_t>(division >> 8), static_cast<std::uint8_t>(division)};
  for (const Bytes& t : tracks) {
    for (std::uint8_t b : t) f.push_back(b);
  }
  return f;
}

}  // namespace drift::testing
