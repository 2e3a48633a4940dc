// The instrument bank (src/songlib/instrument_bank.h) as the player sounds
// it: every instrument, one note held 2.4 s as `drift-song audition` plays
// it, is heard, never near clipping, and a struck sound dies away while a
// held one holds; names and keys fit the song format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "instrument_bank.h"
#include "song_stream.h"
#include "songlib.h"

namespace drift::songsound {
namespace {

constexpr int kRate = 48'000;

// dBFS of the root mean square of samples [from, to) seconds.
double levelDb(const std::vector<std::int16_t>& s, double from, double to) {
  const auto a = static_cast<std::size_t>(from * kRate), b = static_cast<std::size_t>(to * kRate);
  double sum = 0;
  for (std::size_t i = a; i < b; ++i) sum += double(s[i]) * s[i];
  return 10 * std::log10(std::max(sum / double(b - a), 1e-3) / (32768.0 * 32768.0));
}

TEST(InstrumentBank, NamesAndKeysFitTheFormat) {
  const auto bank = song::instrumentBank();
  EXPECT_GE(bank.size(), 24u);
  std::set<std::string_view> keys, families;
  for (const song::BankInstrument& b : bank) {
    SCOPED_TRACE(b.key);
    EXPECT_TRUE(keys.insert(b.key).second) << "key given twice";
    EXPECT_LE(b.name.size(), 23u);
    EXPECT_TRUE(std::all_of(b.key.begin(), b.key.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; }));
    EXPECT_EQ(song::findBankInstrument(b.key), &b);
    families.insert(b.family);
  }
  for (std::string_view f : {"bass", "lead", "pad", "organ", "strings", "brass", "bell", "pluck", "drum"}) {
    EXPECT_TRUE(families.contains(f)) << "no instrument of the family " << f;
  }
}

TEST(InstrumentBank, EachIsHeardUnclippedAndDecaysAsItShould) {
  for (const song::BankInstrument& b : song::instrumentBank()) {
    SCOPED_TRACE(b.key);
    // The note starts at 0.12 s (the player's first row) and is cut by
    // SetVolume:0 at 2.52 s.
    const auto compiled = song::compileSource("drift-song 1\ninstrument 1\n  bank " + std::string(b.key) +
                                              "\norder 0\npattern 0\n00 | " + std::string(b.note) +
                                              " 01\n20 | --- .. SetVolume:0\n");
    ASSERT_TRUE(compiled.ok());
    SongStream stream(compiled.image, StreamOptions{kRate});
    std::vector<std::int16_t> s;
    stream.render(3 * kRate, s);
    const int peak = std::abs(*std::max_element(s.begin(), s.end(), [](int x, int y) { return std::abs(x) < std::abs(y); }));
    EXPECT_LT(peak, 32768 / 4) << "one voice louder than -12 dBFS leaves a mix of nine no room";
    EXPECT_GT(peak, 32768 / 32) << "quieter than -30 dBFS at its peak";
    const double onset = levelDb(s, 0.12, 0.42);
    const double later = levelDb(s, 2.0, 2.4);
    const double after = levelDb(s, 2.6, 3.0);
    // A drum's tick or a pad's swell: heard in its first tenth or its first half second.
    EXPECT_GT(std::max(levelDb(s, 0.12, 0.22), levelDb(s, 0.12, 0.62)), -40) << "barely heard";
    const bool held = (b.registers[5] & 0x20) != 0;  // the carrier's sustaining envelope
    if (held) {
      EXPECT_GT(later, onset - 6) << "a held sound that does not hold";
    } else {
      EXPECT_LT(later, onset - 9) << "a struck sound that does not die away";
    }
    EXPECT_LT(after, onset - 9) << "SetVolume:0 leaves it sounding";
  }
}

}  // namespace
}  // namespace drift::songsound
