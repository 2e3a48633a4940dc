// drift's instrument bank: named FM instruments of our own, made and tuned by
// ear for the player, that a song source takes by name (`bank warm-bass` in
// an instrument) instead of its eleven register bytes. A named instrument
// compiles to its registers; the image does not know the bank.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace drift::song {

struct BankInstrument {
  std::string_view key;     // as a source names it: lower-case words joined by '-'
  std::string_view name;    // the record's name, at most 23 characters of ASCII
  std::string_view family;  // bass, lead, pad, organ, strings, brass, bell, pluck, keys, drum
  std::string_view note;    // where it sounds best, and what audition plays: "C-3"
  std::string_view about;   // one line for `drift-song instruments`
  // Modulator 0x20 0x40 0x60 0x80 0xE0, carrier the same, 0xC0.
  std::array<std::uint8_t, 11> registers;
};

// Every instrument of the bank, by family.
std::span<const BankInstrument> instrumentBank();

// The instrument of that key, or nullptr.
const BankInstrument* findBankInstrument(std::string_view key);

}  // namespace drift::song
