// Pieces of the source syntax shared by the parser and the writer: note and
// effect names, the columns of an instrument's operator line.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "songcheck.h"
#include "songlib.h"

namespace drift::song::text {

// "C-", "C#", ... "B-" for notes 1..12.
inline constexpr std::array<std::string_view, 12> kNoteNames = {
    "C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};

using drift::song::kEffectNames;  // songcheck.h

// The twelve values of a `mod` or `car` line: name, largest value.
struct OperatorField {
  std::string_view name;
  std::uint8_t max;
};
inline constexpr std::array<OperatorField, 12> kOperatorFields = {{
    {"mult", 15},
    {"am", 1},
    {"vib", 1},
    {"sus", 1},
    {"ksr", 1},
    {"ksl", 3},
    {"level", 63},
    {"attack", 15},
    {"decay", 15},
    {"sustain", 15},
    {"release", 15},
    {"wave", 3},
}};

// The five register bytes (0x20 0x40 0x60 0x80 0xE0) of one operator's fields.
inline std::array<std::uint8_t, 5> operatorRegisters(const std::array<std::uint8_t, 12>& v) {
  return {static_cast<std::uint8_t>(v[1] << 7 | v[2] << 6 | v[3] << 5 | v[4] << 4 | v[0]),
          static_cast<std::uint8_t>(v[5] << 6 | v[6]),
          static_cast<std::uint8_t>(v[7] << 4 | v[8]),
          static_cast<std::uint8_t>(v[9] << 4 | v[10]), v[11]};
}

// The fields of one operator's five register bytes (bits outside them dropped).
inline std::array<std::uint8_t, 12> operatorFields(const std::uint8_t* r) {
  return {static_cast<std::uint8_t>(r[0] & 0x0F), static_cast<std::uint8_t>(r[0] >> 7),
          static_cast<std::uint8_t>(r[0] >> 6 & 1), static_cast<std::uint8_t>(r[0] >> 5 & 1),
          static_cast<std::uint8_t>(r[0] >> 4 & 1), static_cast<std::uint8_t>(r[1] >> 6),
          static_cast<std::uint8_t>(r[1] & 0x3F), static_cast<std::uint8_t>(r[2] >> 4),
          static_cast<std::uint8_t>(r[2] & 0x0F), static_cast<std::uint8_t>(r[3] >> 4),
          static_cast<std::uint8_t>(r[3] & 0x0F), static_cast<std::uint8_t>(r[4] & 0x03)};
}

// True when every set bit of the eleven registers belongs to a field that the
// spelled-out form (mod, car, feedback, connection) can write.
inline bool spellable(const std::array<std::uint8_t, 11>& regs) {
  return (regs[4] & 0xFC) == 0 && (regs[9] & 0xFC) == 0 && (regs[10] & 0xF0) == 0;
}

// The text of a note event as a cell or track line shows it: "C#4 01 SetVolume:40".
std::string eventText(const NoteEvent& e);

}  // namespace drift::song::text
