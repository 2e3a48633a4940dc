// songmeter: what a song sounds like, in figures. An analysis tool for the
// song's author, not part of drift: it plays a song image (the built-in song
// by default) through the player on the emulated PC up to its first return to
// the loop target, renders the chip's writes with our OPL2 at its own rate,
// and reports
//   - the mix's peak and RMS (and whether anything clipped),
//   - each channel alone: its RMS over the windows where it sounds, its peak,
//     and the level of its notes (RMS of the first 50 ms after each key-on),
//   - the runs of the mix below -60 dBFS longer than 0.1 s, with where they
//     fall in the song,
//   - the loudness (RMS) of every order position and, for the built-in song,
//     of every section of its plan;
// and writes the mix (or chosen channels) as a WAV file when asked.
//
//   songmeter [IMAGE] [--wav OUT.wav] [--wav-channels LIST] [--gaps-only]
//
// Levels are dBFS of the 16-bit output: 0 dB is a sample of 32,767; one
// full-level operator peaks at 4,084 (-18.1 dBFS).
#include <algorithm>
#include <array>
#include <iterator>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "built_in_song.h"
#include "files.h"
#include "opl2.h"
#include "songcheck.h"
#include "songrun.h"
#include "timed_opl2.h"

namespace {

using drift::songrun::Nanos;

constexpr double kRate = drift::chipclock::kSampleRate;
constexpr double kFull = 32767.0;
constexpr std::size_t kWindow = 497;  // samples: 10 ms, the gap and activity grid
constexpr double kGapLevel = -60.0;   // dBFS: a window this quiet is a gap
constexpr double kGapLength = 0.1;    // s: shorter gaps are the music's breathing
constexpr double kActiveLevel = -75.0;  // dBFS: a channel sounds in a window above this

double dB(double amplitude) { return amplitude > 0 ? 20.0 * std::log10(amplitude / kFull) : -200.0; }

// RMS over [first, last) of a rendering.
double rms(const std::vector<std::int16_t>& s, std::size_t first, std::size_t last) {
  last = std::min(last, s.size());
  if (first >= last) return 0;
  double sum = 0;
  for (std::size_t i = first; i < last; ++i) sum += double(s[i]) * s[i];
  return std::sqrt(sum / double(last - first));
}

int peakOf(const std::vector<std::int16_t>& s, std::size_t first, std::size_t last) {
  int peak = 0;
  for (std::size_t i = first; i < std::min(last, s.size()); ++i) peak = std::max(peak, std::abs(int(s[i])));
  return peak;
}

std::size_t chipSampleAt(Nanos t) { return static_cast<std::size_t>(drift::chipclock::chipSampleAt(t)); }

// A row as the player played it, and when.
struct Row {
  Nanos time;
  int position, row;
};

// Where a sample falls in the song: "pos 3 row 12".
std::string placeOf(const std::vector<Row>& rows, std::size_t sample) {
  const Row* at = nullptr;
  for (const Row& r : rows) {
    if (chipSampleAt(r.time) > sample) break;
    at = &r;
  }
  if (!at) return "before the first row";
  char text[48];
  std::snprintf(text, sizeof text, "pos %d row %d", at->position, at->row);
  return text;
}

// The sections of the built-in song's plan (data/song/README.md), by order
// position.
struct Section {
  const char* name;
  int first, last;
};
constexpr Section kPlan[] = {
    {"intro", 0, 2},     {"groove", 3, 6},     {"theme A", 7, 10},    {"lift B", 11, 14},
    {"breakdown", 15, 18}, {"chorus", 19, 22}, {"bridge", 23, 26},    {"last chorus", 27, 31},
    {"reprise", 32, 35}, {"outro", 36, 39},
};

void writeWav(const std::string& path, const std::vector<std::int16_t>& samples) {
  auto put32 = [](std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto put16 = [](std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const auto rate = static_cast<std::uint32_t>(std::lround(kRate));
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> b;
  b.reserve(44 + data);
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  put32(b, 36 + data);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(b, 16);
  put16(b, 1);  // PCM
  put16(b, 1);  // mono
  put32(b, rate);
  put32(b, rate * 2);
  put16(b, 2);
  put16(b, 16);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put32(b, data);
  for (std::int16_t s : samples) put16(b, static_cast<std::uint16_t>(s));
  drift::files::writeFileAtomically(path, b.data(), b.size());
}

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "songmeter: %s\n"
               "usage: songmeter [IMAGE] [--wav OUT.wav] [--wav-channels LIST] [--gaps-only]\n"
               "  IMAGE            a song image (default: the built-in song)\n"
               "  --wav PATH       write the first pass as a 16-bit mono WAV at 49,716 Hz\n"
               "  --wav-channels   channels in the WAV, e.g. 7,8 (default: all)\n"
               "  --gaps-only      list the gaps only, not the levels\n",
               why);
  std::exit(2);
}

std::uint16_t parseChannels(const std::string& list) {
  std::uint16_t mask = 0;
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    const std::string item = list.substr(at, comma - at);
    if (item.size() != 1 || item[0] < '0' || item[0] > '8') usage("--wav-channels takes channels 0..8, e.g. 7,8");
    mask = static_cast<std::uint16_t>(mask | (1u << (item[0] - '0')));
    at = comma + 1;
  }
  if (!mask) usage("--wav-channels needs at least one channel");
  return mask;
}

}  // namespace

int main(int argc, char** argv) {
  std::string imagePath, wavPath;
  std::uint16_t wavMask = drift::opl2::kAllChannels;
  bool gapsOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--wav" || a == "--wav-channels") {
      if (i + 1 >= argc) usage((a + " needs a value").c_str());
      if (a == "--wav") {
        wavPath = argv[++i];
      } else {
        wavMask = parseChannels(argv[++i]);
      }
    } else if (a == "--gaps-only") {
      gapsOnly = true;
    } else if (a.size() > 1 && a[0] == '-') {
      usage(("unknown option " + a).c_str());
    } else if (imagePath.empty()) {
      imagePath = a;
    } else {
      usage("one image at most");
    }
  }

  try {
    if (!wavPath.empty()) {
      const std::string why = drift::files::checkWritable(wavPath);
      if (!why.empty()) throw drift::files::FileError(wavPath, why);
    }
    std::vector<std::uint8_t> image;
    const bool builtIn = imagePath.empty();
    if (builtIn) {
      image.assign(player::builtInSong, player::builtInSong + player::builtInSongSize);
    } else {
      bool longer = false;
      image = drift::files::readFile(imagePath, 65536, longer);
      if (longer) throw drift::files::FileError(imagePath, "larger than a song image can be (65,535 bytes)");
      const auto problems = drift::song::validate(image);
      for (const auto& p : problems) std::fprintf(stderr, "%s: 0x%X: %s\n", imagePath.c_str(), p.offset, p.message.c_str());
      if (!problems.empty()) return 1;
    }

    std::vector<Row> rows;
    drift::songrun::RunOptions options;
    options.onTick = [&](const drift::songrun::TickView& v) {
      if (v.playedRow) rows.push_back({v.mark.time, v.position, v.row});
    };
    const auto run = drift::songrun::runSong(image, options);
    if (!rows.empty() && run.returned()) rows.pop_back();  // the return itself
    const Nanos end = run.end;
    const auto mix = drift::opl2::renderWrites(run.writes, end);
    const double seconds = double(mix.size()) / kRate;

    if (!wavPath.empty()) {
      writeWav(wavPath, wavMask == drift::opl2::kAllChannels ? mix : drift::opl2::renderWrites(run.writes, end, wavMask));
    }

    std::size_t clipped = 0;
    for (std::int16_t s : mix) clipped += (s == 32767 || s <= -32767);
    const int mixPeak = peakOf(mix, 0, mix.size());
    std::printf("first pass: %.1f s (%s), %zu samples at %.1f Hz\n", seconds,
                run.returned() ? "to the first return" : "capped, no return", mix.size(), kRate);
    std::printf("mix: peak %.1f dBFS (%d), RMS %.1f dBFS, %zu samples at full scale\n", dB(mixPeak), mixPeak,
                dB(rms(mix, 0, mix.size())), clipped);

    // Gaps: runs of 10 ms windows below -60 dBFS, after the first sound.
    const std::size_t windows = mix.size() / kWindow;
    std::size_t firstSound = windows;
    for (std::size_t w = 0; w < windows && firstSound == windows; ++w)
      if (dB(rms(mix, w * kWindow, (w + 1) * kWindow)) > kGapLevel) firstSound = w;
    std::printf("\ngaps: runs below %.0f dBFS (10 ms RMS) longer than %.2f s\n", kGapLevel, kGapLength);
    int gaps = 0;
    for (std::size_t w = firstSound; w < windows;) {
      if (dB(rms(mix, w * kWindow, (w + 1) * kWindow)) > kGapLevel) {
        ++w;
        continue;
      }
      std::size_t v = w;
      while (v < windows && dB(rms(mix, v * kWindow, (v + 1) * kWindow)) <= kGapLevel) ++v;
      const double length = double((v - w) * kWindow) / kRate;
      if (length > kGapLength) {
        ++gaps;
        std::printf("  %7.2f s  %.2f s  %s\n", double(w * kWindow) / kRate, length,
                    placeOf(rows, w * kWindow).c_str());
      }
      w = v;
    }
    std::printf("  %d gap%s\n", gaps, gaps == 1 ? "" : "s");
    if (gapsOnly) return 0;

    // Loudness by order position and by section.
    std::vector<std::size_t> starts(256, 0);
    std::vector<bool> seen(256, false);
    std::vector<int> order;
    for (const Row& r : rows) {
      if (r.row == 0 && !seen[r.position]) {
        seen[r.position] = true;
        starts[r.position] = chipSampleAt(r.time);
        order.push_back(r.position);
      }
    }
    auto spanOf = [&](int first, int last) {
      const std::size_t from = seen[first] ? starts[first] : 0;
      std::size_t to = mix.size();
      for (int p : order)
        if (p > last && starts[p] > from) to = std::min(to, starts[p]);
      return std::pair<std::size_t, std::size_t>(from, to);
    };
    // Each channel alone.
    std::printf("\nchannels alone: RMS where it sounds (10 ms windows above %.0f dBFS), share of the\n"
                "time it sounds, peak, and its notes' level (RMS of 50 ms from each key-on: median, max)\n",
                kActiveLevel);
    std::printf("  ch   RMS     share   peak   notes  median    max\n");
    std::vector<std::array<double, drift::opl2::kChannels>> bySection(std::size(kPlan));
    for (int c = 0; c < drift::opl2::kChannels; ++c) {
      const auto solo = drift::opl2::renderWrites(run.writes, end, static_cast<std::uint16_t>(1u << c));
      for (std::size_t k = 0; k < std::size(kPlan); ++k) {
        const auto [from, to] = spanOf(kPlan[k].first, kPlan[k].last);
        bySection[k][c] = seen[kPlan[k].first] ? dB(rms(solo, from, to)) : -200.0;
      }
      double sum = 0;
      std::size_t active = 0;
      for (std::size_t w = 0; w < windows; ++w) {
        const double r = rms(solo, w * kWindow, (w + 1) * kWindow);
        if (dB(r) > kActiveLevel) {
          sum += r * r;
          ++active;
        }
      }
      // Key-ons: a write to 0xB0 + c with bit 5 after one without it.
      std::vector<double> notes;
      bool keyed = true;
      for (const auto& w : run.writes) {
        if (w.reg != 0xB0 + c) continue;
        const bool on = (w.value & 0x20) != 0;
        if (on && !keyed) {
          const std::size_t s = chipSampleAt(w.time);
          notes.push_back(rms(solo, s, s + std::size_t(kRate * 0.05)));
        }
        keyed = on;
      }
      std::sort(notes.begin(), notes.end());
      const double median = notes.empty() ? 0 : notes[notes.size() / 2];
      const double loudest = notes.empty() ? 0 : notes.back();
      std::printf("  %d  %6.1f  %5.1f%%  %6.1f  %5zu  %6.1f  %6.1f\n", c,
                  active ? dB(std::sqrt(sum / double(active))) : -200.0, 100.0 * double(active) / double(windows),
                  dB(peakOf(solo, 0, solo.size())), notes.size(), dB(median), dB(loudest));
    }

    std::printf("\npositions: start, RMS, peak\n");
    for (int p : order) {
      const auto [from, to] = spanOf(p, p);
      std::printf("  %2d  %7.2f s  %6.1f  %6.1f\n", p, double(from) / kRate, dB(rms(mix, from, to)),
                  dB(peakOf(mix, from, to)));
    }
    if (builtIn) {
      std::printf("\nsections of the plan: RMS, peak\n");
      double low = 0, high = -200;
      for (const Section& s : kPlan) {
        if (!seen[s.first]) continue;
        const auto [from, to] = spanOf(s.first, s.last);
        const double level = dB(rms(mix, from, to));
        low = std::min(low, level);
        high = std::max(high, level);
        std::printf("  %-12s %2d-%-2d  %6.1f  %6.1f\n", s.name, s.first, s.last, level, dB(peakOf(mix, from, to)));
      }
      std::printf("  range %.1f dB\n", high - low);
      std::printf("\nsections by channel: RMS over the section (dBFS)\n  %-12s", "");
      for (int c = 0; c < drift::opl2::kChannels; ++c) std::printf("  ch%d  ", c);
      std::printf("\n");
      for (std::size_t k = 0; k < std::size(kPlan); ++k) {
        std::printf("  %-12s", kPlan[k].name);
        for (int c = 0; c < drift::opl2::kChannels; ++c) std::printf(" %6.1f", std::max(bySection[k][c], -99.9));
        std::printf("\n");
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "songmeter: %s\n", e.what());
    return 1;
  }
  return 0;
}
