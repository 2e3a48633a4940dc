// The bank's instruments. Each operator is written as a song source spells
// it (mult am vib sus ksr ksl level attack decay sustain release wave); the
// figures were set by rendering every instrument at its note and listening,
// and are held by tests/song/instrument_bank_test.cpp: each is heard, none
// clips, the struck ones die away and the held ones hold.
//
// The player never keys a note off: a note ends by SetVolume:0 or the next
// note. So struck sounds (bells, plucks, drums) leave `sus` 0 and fade by
// their own release; held sounds (pads, organ, strings) keep `sus` 1.
#include "instrument_bank.h"

#include <algorithm>

namespace drift::song {

namespace {

// One operator's settings, in the order a song source spells them.
struct Op {
  std::uint8_t mult, am, vib, sus, ksr, ksl, level, attack, decay, sustain, release, wave;
};

// Packs modulator m and carrier c into 11 register bytes. Each operator gives five bytes, and the
// last byte holds feedback and the connection bit. Fields are not masked, so each must fit its bit
// width: mult and the envelope rates 0..15, level 0..63, ksl 0..3, and flags 0 or 1.
constexpr std::array<std::uint8_t, 11> regs(Op m, Op c, std::uint8_t feedback, bool additive) {
  // Bit 7 is am, bit 6 vib, bit 5 sus, bit 4 ksr, and the low four bits are mult. Warm Bass's
  // modulator {1,0,0,1,…} gives 0x21.
  auto r20 = [](Op o) { return static_cast<std::uint8_t>(o.am << 7 | o.vib << 6 | o.sus << 5 | o.ksr << 4 | o.mult); };
  auto r40 = [](Op o) { return static_cast<std::uint8_t>(o.ksl << 6 | o.level); };
  // Attack goes in the high nibble and decay in the low one, so Warm Bass's modulator gives
  // 15<<4|5 = 0xF5; the next byte is built the same way from sustain and release, giving 4<<4|6 =
  // 0x46.
  auto r60 = [](Op o) { return static_cast<std::uint8_t>(o.attack << 4 | o.decay); };
  auto r80 = [](Op o) { return static_cast<std::uint8_t>(o.sustain << 4 | o.release); };
  // The order is the modulator's four packed bytes and wave, the same for the carrier, then
  // feedback<<1 with the connection bit. Feedback 5 with kFm gives 0x0A.
  return {r20(m), r40(m), r60(m), r80(m), m.wave, r20(c), r40(c), r60(c), r80(c), c.wave,
          static_cast<std::uint8_t>(feedback << 1 | (additive ? 1 : 0))};
}

// kFm clears bit 0 of the last register byte and kAdd sets it. Only the two additive entries,
// Drawbar Organ and Pipe Organ, give their carrier a nonzero level (4).
constexpr bool kFm = false;
constexpr bool kAdd = true;

//                    mult am vib sus ksr ksl lvl att dec sus rel wave
constexpr BankInstrument kBank[] = {
    // ---- bass ----
    {"warm-bass", "Warm Bass", "bass", "C-2", "round and full, held; the all-round bass line",
     regs({1, 0, 0, 1, 0, 0, 26, 15, 5, 4, 6, 0}, {1, 0, 0, 1, 0, 0, 0, 15, 2, 2, 7, 0}, 5, kFm)},
    {"picked-bass", "Picked Bass", "bass", "C-2", "a plucked string that rings down",
     regs({1, 0, 0, 0, 0, 0, 22, 15, 6, 6, 6, 0}, {1, 0, 0, 0, 0, 0, 0, 15, 3, 5, 6, 0}, 6, kFm)},
    {"synth-bass", "Synth Bass", "bass", "C-2", "buzzy and firm, for driving lines",
     regs({1, 0, 0, 1, 0, 0, 18, 15, 3, 5, 6, 1}, {1, 0, 0, 1, 0, 0, 0, 15, 3, 1, 7, 0}, 7, kFm)},
    {"sub-bass", "Sub Bass", "bass", "C-2", "almost a pure sine, felt more than heard",
     regs({1, 0, 0, 1, 0, 0, 40, 15, 2, 2, 6, 0}, {1, 0, 0, 1, 0, 0, 0, 14, 1, 1, 7, 0}, 0, kFm)},
    {"slap-bass", "Slap Bass", "bass", "C-2", "a bright snap that closes fast",
     regs({2, 0, 0, 0, 0, 0, 16, 15, 8, 9, 7, 0}, {1, 0, 0, 0, 0, 0, 0, 15, 4, 5, 6, 0}, 5, kFm)},
    // ---- lead ----
    {"square-lead", "Square Lead", "lead", "C-4", "hollow, reedy chip lead",
     regs({2, 0, 0, 1, 0, 0, 31, 15, 0, 0, 5, 0}, {1, 0, 0, 1, 0, 0, 0, 14, 2, 1, 5, 0}, 3, kFm)},
    {"saw-lead", "Saw Lead", "lead", "C-4", "bright and cutting, for melodies over a full mix",
     regs({1, 0, 0, 1, 0, 0, 16, 15, 0, 0, 5, 0}, {1, 0, 0, 1, 0, 0, 0, 14, 2, 1, 5, 0}, 6, kFm)},
    {"soft-lead", "Soft Lead", "lead", "C-4", "gentle, with vibrato",
     regs({1, 0, 1, 1, 0, 0, 34, 10, 2, 2, 5, 0}, {1, 0, 1, 1, 0, 0, 0, 10, 2, 1, 5, 0}, 2, kFm)},
    {"flute", "Flute", "lead", "C-5", "breathy, a soft onset and vibrato",
     regs({1, 0, 1, 1, 0, 0, 38, 7, 2, 2, 5, 0}, {1, 0, 1, 1, 0, 0, 0, 8, 1, 1, 5, 0}, 6, kFm)},
    {"whistle", "Whistle", "lead", "C-5", "a clean sine an octave up",
     regs({1, 0, 0, 1, 0, 0, 63, 15, 0, 0, 5, 0}, {2, 0, 1, 1, 0, 0, 0, 9, 1, 1, 5, 0}, 0, kFm)},
    // ---- pad ----
    {"warm-pad", "Warm Pad", "pad", "C-4", "slow swell, soft and wide, for chords",
     regs({1, 0, 1, 1, 0, 0, 30, 4, 2, 3, 4, 1}, {1, 0, 1, 1, 0, 0, 0, 4, 1, 1, 4, 0}, 4, kFm)},
    {"glass-pad", "Glass Pad", "pad", "C-4", "a shimmering, trembling chord sound",
     regs({3, 1, 0, 1, 0, 0, 36, 3, 2, 2, 4, 0}, {1, 1, 0, 1, 0, 0, 0, 4, 1, 1, 4, 0}, 3, kFm)},
    {"choir", "Choir", "pad", "C-4", "soft 'aah' voices",
     regs({2, 0, 1, 1, 0, 0, 40, 5, 2, 2, 5, 2}, {1, 0, 1, 1, 0, 0, 0, 5, 1, 1, 5, 0}, 5, kFm)},
    // ---- organ ----
    {"drawbar-organ", "Drawbar Organ", "organ", "C-4", "two pipes, 8' and 4', held at once",
     regs({2, 0, 0, 1, 0, 0, 10, 15, 0, 0, 8, 0}, {1, 0, 0, 1, 0, 0, 4, 15, 0, 0, 8, 0}, 0, kAdd)},
    {"reed-organ", "Reed Organ", "organ", "C-4", "nasal and warm, like a harmonium",
     regs({1, 0, 0, 1, 0, 0, 26, 13, 0, 0, 6, 0}, {1, 0, 0, 1, 0, 0, 0, 13, 0, 0, 6, 1}, 6, kFm)},
    {"pipe-organ", "Pipe Organ", "organ", "C-3", "a full church stop, 8' and 2'",
     regs({4, 0, 0, 1, 0, 0, 14, 12, 0, 0, 7, 0}, {1, 0, 0, 1, 0, 0, 4, 12, 0, 0, 7, 0}, 3, kAdd)},
    // ---- strings ----
    {"strings", "String Section", "strings", "C-4", "bowed, a gentle attack with vibrato",
     regs({1, 0, 1, 1, 0, 0, 26, 6, 2, 2, 5, 0}, {1, 0, 1, 1, 0, 0, 0, 6, 1, 1, 5, 0}, 6, kFm)},
    {"pizzicato", "Pizzicato", "strings", "C-4", "plucked strings, short",
     regs({1, 0, 0, 0, 0, 0, 28, 15, 6, 6, 6, 0}, {1, 0, 0, 0, 0, 0, 0, 15, 6, 10, 6, 0}, 4, kFm)},
    // ---- brass ----
    {"brass", "Brass Section", "brass", "C-4", "swelling and bright",
     regs({1, 0, 0, 1, 0, 0, 22, 10, 3, 4, 5, 0}, {1, 0, 0, 1, 0, 0, 0, 12, 2, 1, 5, 0}, 6, kFm)},
    {"trumpet", "Trumpet", "brass", "C-4", "a single bright horn with vibrato",
     regs({1, 0, 1, 1, 0, 0, 19, 11, 2, 2, 5, 0}, {1, 0, 1, 1, 0, 0, 0, 12, 2, 1, 5, 0}, 5, kFm)},
    // ---- bell ----
    {"tube-bell", "Tube Bell", "bell", "C-4", "a long, metallic ring",
     regs({7, 0, 0, 0, 0, 0, 26, 15, 3, 7, 4, 0}, {2, 0, 0, 0, 0, 0, 0, 15, 2, 6, 4, 0}, 0, kFm)},
    {"music-box", "Music Box", "bell", "C-5", "small and sweet, dies away",
     regs({5, 0, 0, 0, 0, 0, 32, 15, 5, 8, 5, 0}, {4, 0, 0, 0, 0, 0, 0, 15, 4, 8, 5, 0}, 0, kFm)},
    {"vibraphone", "Vibraphone", "bell", "C-4", "soft mallets with a tremolo",
     regs({4, 1, 0, 0, 0, 0, 34, 15, 3, 5, 4, 0}, {1, 1, 0, 0, 0, 0, 0, 15, 2, 4, 4, 0}, 0, kFm)},
    {"glockenspiel", "Glockenspiel", "bell", "C-5", "high, hard and bright",
     regs({7, 0, 0, 0, 0, 0, 30, 15, 5, 8, 5, 0}, {4, 0, 0, 0, 0, 0, 0, 15, 4, 7, 5, 0}, 0, kFm)},
    // ---- pluck and keys ----
    {"harp", "Harp", "pluck", "C-4", "round plucked strings",
     regs({2, 0, 0, 0, 0, 0, 36, 15, 5, 6, 5, 0}, {1, 0, 0, 0, 0, 0, 0, 15, 3, 7, 5, 0}, 2, kFm)},
    {"nylon-guitar", "Nylon Guitar", "pluck", "C-4", "a warm plucked guitar",
     regs({3, 0, 0, 0, 0, 0, 30, 15, 5, 6, 5, 0}, {1, 0, 0, 0, 0, 0, 0, 15, 3, 7, 5, 0}, 3, kFm)},
    {"marimba", "Marimba", "pluck", "C-4", "a wooden knock",
     regs({4, 0, 0, 0, 0, 0, 32, 15, 7, 15, 5, 0}, {1, 0, 0, 0, 0, 0, 0, 15, 5, 12, 5, 0}, 0, kFm)},
    {"electric-piano", "Electric Piano", "keys", "C-4", "a soft bell-like piano",
     regs({1, 0, 0, 0, 0, 0, 30, 15, 5, 7, 5, 0}, {1, 0, 0, 0, 0, 0, 0, 15, 2, 5, 5, 0}, 1, kFm)},
    {"clavinet", "Clavinet", "keys", "C-4", "funky, thin and snappy",
     regs({3, 0, 0, 0, 0, 0, 22, 15, 5, 6, 6, 1}, {1, 0, 0, 0, 0, 0, 0, 15, 3, 6, 6, 1}, 6, kFm)},
    // ---- drum (on melodic channels) ----
    {"kick", "Kick Drum", "drum", "C-2", "a low thump; play it at C-2 or A-1",
     regs({1, 0, 0, 0, 0, 0, 16, 15, 9, 15, 9, 0}, {1, 0, 0, 0, 0, 0, 0, 15, 6, 15, 6, 0}, 2, kFm)},
    {"snare", "Snare Drum", "drum", "C-4", "a noisy crack",
     regs({15, 0, 0, 0, 0, 0, 0, 15, 6, 15, 6, 0}, {1, 0, 0, 0, 0, 0, 2, 15, 7, 15, 7, 0}, 7, kFm)},
    {"hihat", "Closed Hi-Hat", "drum", "C-7", "a short tick of noise",
     regs({15, 0, 0, 0, 0, 0, 0, 15, 8, 15, 8, 0}, {15, 0, 0, 0, 0, 0, 2, 15, 9, 15, 9, 0}, 7, kFm)},
    {"open-hihat", "Open Hi-Hat", "drum", "C-7", "a longer hiss of noise",
     regs({15, 0, 0, 0, 0, 0, 0, 15, 6, 15, 6, 0}, {15, 0, 0, 0, 0, 0, 6, 15, 6, 15, 6, 0}, 7, kFm)},
    {"tom", "Tom", "drum", "C-3", "a tuned drum; toms at A-2, C-3, E-3",
     regs({1, 0, 0, 0, 0, 0, 24, 15, 8, 15, 7, 0}, {1, 0, 0, 0, 0, 0, 0, 15, 5, 15, 6, 0}, 4, kFm)},
};

}  // namespace

std::span<const BankInstrument> instrumentBank() { return kBank; }

// Finds the entry whose key equals the argument exactly, searching in table order. Returns null
// when no key matches.
const BankInstrument* findBankInstrument(std::string_view key) {
  const auto it = std::find_if(std::begin(kBank), std::end(kBank), [&](const BankInstrument& b) { return b.key == key; });
  return it == std::end(kBank) ? nullptr : &*it;
}

}  // namespace drift::song
