// MIDI file -> Song: see midi_import.h for the rules.
#include "midi_import.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>

#include "cp437.h"
#include "instrument_bank.h"
#include "song_image.h"
#include "utf8.h"

namespace drift::midi {

namespace {

constexpr int kChannels = player::kChannelCount;
constexpr unsigned kRows = player::kRowsPerTrack;
// Grid patterns make new tracks up to pattern 63 (track numbers end at 575);
// one pattern of room is kept for the split a loop start makes.
constexpr unsigned kMaxRows = 63 * kRows;
constexpr std::uint8_t kDrumChannel = 9;  // MIDI channel 10
constexpr int kFirstDrumVoice = 6;

struct Note {
  std::uint64_t start = 0, end = 0;
  std::uint8_t key = 0, velocity = 0, channel = 0;
  std::size_t part = 0;
  unsigned startRow = 0, endRow = 0;
};

struct Part {
  std::size_t track = 0;
  std::uint8_t channel = 0, program = 0;
  std::size_t notes = 0, kept = 0;
  std::string bank;
  std::vector<int> voices;  // channels it played on, in order of first use
};

// The bank instrument nearest a General MIDI program, by its family and,
// where the family holds different sounds, by the program itself.
std::string_view bankFor(std::uint8_t program) {
  switch (program / 8) {
    case 0: return "electric-piano";
    case 1: {
      static constexpr std::array<std::string_view, 8> k = {"glockenspiel", "glockenspiel", "music-box", "vibraphone",
                                                            "marimba",      "marimba",      "tube-bell", "harp"};
      return k[program % 8];
    }
    case 2: return program == 19 ? "pipe-organ" : program >= 20 ? "reed-organ" : "drawbar-organ";
    case 3: return program == 29 || program == 30 ? "saw-lead" : program >= 27 ? "clavinet" : "nylon-guitar";
    case 4: {
      static constexpr std::array<std::string_view, 8> k = {"warm-bass", "picked-bass", "picked-bass", "warm-bass",
                                                            "slap-bass", "slap-bass",   "synth-bass",  "synth-bass"};
      return k[program % 8];
    }
    case 5: return program == 45 ? "pizzicato" : program == 46 ? "harp" : program == 47 ? "tom" : "strings";
    case 6: return program >= 52 && program <= 54 ? "choir" : program == 55 ? "brass" : "strings";
    case 7: return program == 56 || program == 59 ? "trumpet" : "brass";
    case 8: return "square-lead";
    case 9: return program >= 78 ? "whistle" : "flute";
    case 10: return program == 80 ? "square-lead" : program == 84 || program == 85 ? "soft-lead" : "saw-lead";
    case 11: return program == 91 ? "choir" : program == 92 || program == 94 ? "glass-pad" : "warm-pad";
    case 12: return "glass-pad";
    case 13: {
      static constexpr std::array<std::string_view, 8> k = {"nylon-guitar", "nylon-guitar", "nylon-guitar", "harp",
                                                            "music-box",    "reed-organ",   "strings",      "square-lead"};
      return k[program % 8];
    }
    case 14: return program == 112 ? "glockenspiel" : program >= 116 && program <= 118 ? "tom" : program == 119 ? "open-hihat" : "marimba";
    default: return program == 122 || program == 126 || program == 127 ? "open-hihat" : "glass-pad";
  }
}

// Where a General MIDI drum goes: its channel (6, 7, 8), bank instrument,
// the note it sounds at and its rank among drums that meet on one row.
struct Drum {
  int voice;
  std::string_view bank;
  std::uint8_t note, octave;  // song format: 1 = C .. 12 = B
  int rank;
};
Drum drumFor(std::uint8_t key) {
  switch (key) {
    case 35: case 36: return {6, "kick", 1, 2, 3};
    case 41: return {6, "tom", 6, 2, 2};
    case 43: return {6, "tom", 10, 2, 2};
    case 45: return {6, "tom", 1, 3, 2};
    case 47: return {6, "tom", 3, 3, 2};
    case 48: return {6, "tom", 6, 3, 2};
    case 50: return {6, "tom", 10, 3, 2};
    case 37: return {7, "snare", 8, 4, 1};
    case 38: case 40: return {7, "snare", 1, 4, 3};
    case 39: return {7, "snare", 3, 4, 2};
    case 42: return {8, "hihat", 1, 7, 1};
    case 44: return {8, "hihat", 8, 6, 1};
    case 46: return {8, "open-hihat", 1, 7, 2};
    case 49: case 52: case 55: case 57: return {8, "open-hihat", 10, 6, 3};
    case 51: case 53: case 59: return {8, "hihat", 8, 6, 2};
    default: return key < 54 ? Drum{6, "tom", 1, 3, 0} : Drum{8, "hihat", 5, 7, 0};
  }
}

// The closest ticks a row and ticks a second to a row of `seconds`.
std::pair<unsigned, unsigned> speedFor(double seconds) {
  std::pair<unsigned, unsigned> best{6, 50};
  double bestCost = 1e9;
  for (unsigned s = 1; s <= 31; ++s) {
    for (unsigned r = 32; r <= 127; ++r) {
      const double cost = std::abs(double(s) / r - seconds) / seconds + 0.0005 * std::abs(int(s) - 6);
      if (cost < bestCost) bestCost = cost, best = {s, r};
    }
  }
  return best;
}

// A title the lead-in can hold: code page 437 text, '?' for the rest, cut to fit.
std::string fitTitle(const std::string& raw) {
  std::string out;
  std::size_t bytes = 0;
  for (unsigned char c : raw) {
    if (bytes == song::kMaxTagBytes) break;
    // A MIDI text is bytes: ASCII, and the rest as code page 437; no
    // control characters (0x00 to 0x1F, 0x7F) and no 0xFF.
    if (c < 0x20 || c == 0x7F || c == 0xFF) continue;
    const char32_t cp = c < 0x80 ? c : cp437::kToUnicode[c];
    utf8::append(out, cp);
    ++bytes;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

std::optional<ImportResult> importFile(const File& file, const ImportOptions& options, std::string& why) {
  ImportResult result;
  ImportReport& report = result.report;
  const std::uint64_t division = file.division;

  // ---- every event in time order (ties: by track, then as written) ----
  struct Placed {
    const Event* e;
    std::size_t track;
  };
  std::vector<Placed> all;
  for (std::size_t t = 0; t < file.tracks.size(); ++t) {
    for (const Event& e : file.tracks[t].events) all.push_back({&e, t});
  }
  std::stable_sort(all.begin(), all.end(), [](const Placed& x, const Placed& y) { return x.e->tick < y.e->tick; });

  std::vector<Note> notes;
  std::vector<Part> parts;
  std::map<std::tuple<std::size_t, std::uint8_t, std::uint8_t>, std::size_t> partOf;
  std::array<std::uint8_t, 16> program{};
  std::map<std::pair<std::uint8_t, std::uint8_t>, std::vector<std::size_t>> open;  // (channel, key) -> notes
  std::vector<std::pair<std::uint64_t, std::uint32_t>> tempos;                      // tick, µs a quarter
  std::array<std::vector<std::pair<std::uint64_t, std::uint32_t>>, 16> bends;
  std::pair<std::uint32_t, std::uint32_t> meter{4, 4};
  std::optional<std::uint64_t> loopStart, loopEnd;
  std::string title;
  std::uint64_t last = 0;
  for (const Placed& p : all) {
    const Event& e = *p.e;
    last = std::max(last, e.tick);
    switch (e.kind) {
      case Event::Kind::NoteOn: {
        const bool drums = e.channel == kDrumChannel;
        const auto key = std::make_tuple(p.track, e.channel, drums ? std::uint8_t{0} : program[e.channel]);
        auto [it, fresh] = partOf.emplace(key, parts.size());
        if (fresh) parts.push_back({p.track, e.channel, drums ? std::uint8_t{0} : program[e.channel], 0, 0, {}, {}});
        ++parts[it->second].notes;
        open[{e.channel, static_cast<std::uint8_t>(e.a)}].push_back(notes.size());
        notes.push_back({e.tick, e.tick, static_cast<std::uint8_t>(e.a), static_cast<std::uint8_t>(e.b), e.channel,
                         it->second, 0, 0});
        break;
      }
      case Event::Kind::NoteOff: {
        auto it = open.find({e.channel, static_cast<std::uint8_t>(e.a)});
        if (it != open.end() && !it->second.empty()) {
          notes[it->second.front()].end = e.tick;
          it->second.erase(it->second.begin());
        }
        break;
      }
      case Event::Kind::Program: program[e.channel] = static_cast<std::uint8_t>(e.a); break;
      case Event::Kind::PitchBend: bends[e.channel].push_back({e.tick, e.a}); break;
      case Event::Kind::Tempo: tempos.push_back({e.tick, e.a}); break;
      case Event::Kind::Meter:
        if (e.tick == 0) meter = {e.a, e.b};
        break;
      case Event::Kind::Marker: {
        std::string m = e.text;
        std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (m == "loopstart" && !loopStart) loopStart = e.tick;
        if (m == "loopend" && !loopEnd) loopEnd = e.tick;
        break;
      }
      case Event::Kind::Name:
        if (title.empty() && p.track == 0) title = e.text;
        break;
      case Event::Kind::Other: break;
    }
  }
  // Notes still sounding at the end end there.
  for (auto& [key, list] : open) {
    for (std::size_t n : list) notes[n].end = std::max(last, notes[n].start);
  }
  report.notes = notes.size();
  if (notes.empty()) {
    why = "the file holds no note";
    return std::nullopt;
  }

  // ---- the grid ----
  unsigned rpb = options.rowsPerBeat.value_or(0);
  if (rpb == 0) {
    rpb = 4;
    for (unsigned c : {1u, 2u, 3u, 4u, 6u, 8u, 12u, 16u}) {
      const auto on = std::count_if(notes.begin(), notes.end(), [&](const Note& n) { return n.start * c % division == 0; });
      if (on * 100 >= 95 * static_cast<long>(notes.size())) {
        rpb = c;
        break;
      }
    }
  }
  report.rowsPerBeat = rpb;
  const auto toRow = [&](std::uint64_t tick) -> std::uint64_t { return (2 * tick * rpb + division) / (2 * division); };
  const unsigned barRows = std::max(1u, (4 * rpb * meter.first) % meter.second == 0 ? 4 * rpb * meter.first / meter.second
                                                                                     : rpb * 4);

  // ---- length and loop ----
  std::uint64_t endRow = 0;
  for (Note& n : notes) {
    n.startRow = static_cast<unsigned>(std::min<std::uint64_t>(toRow(n.start), kMaxRows + 1));
    n.endRow = static_cast<unsigned>(std::min<std::uint64_t>(std::max<std::uint64_t>(toRow(n.end), n.startRow + 1), kMaxRows + 1));
    endRow = std::max<std::uint64_t>(endRow, n.endRow);
  }
  unsigned startLoop = 0;
  if (loopEnd && loopStart && toRow(*loopEnd) > toRow(*loopStart) && toRow(*loopEnd) <= kMaxRows) {
    report.loopMarkers = true;
    startLoop = static_cast<unsigned>(toRow(*loopStart));
    endRow = toRow(*loopEnd);
  } else {
    endRow = std::min<std::uint64_t>((endRow + barRows - 1) / barRows * barRows, kMaxRows);
  }
  const auto length = static_cast<unsigned>(std::max<std::uint64_t>(endRow, 1));
  report.rows = length;

  // cells[row][channel]
  std::vector<std::array<std::optional<song::NoteEvent>, kChannels>> cells(length);

  // ---- instruments ----
  std::vector<std::string> slots;
  auto slotOf = [&](std::string_view key) -> std::uint8_t {
    const auto it = std::find(slots.begin(), slots.end(), key);
    if (it != slots.end()) return static_cast<std::uint8_t>(it - slots.begin() + 1);
    if (slots.size() < player::kInstrumentCount) {
      slots.emplace_back(key);
      return static_cast<std::uint8_t>(slots.size());
    }
    // Every record taken: the first of the same family, else the first.
    const auto* want = song::findBankInstrument(key);
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (want && song::findBankInstrument(slots[i])->family == want->family) return static_cast<std::uint8_t>(i + 1);
    }
    return 1;
  };
  const auto volumeOf = [](std::uint8_t velocity) { return static_cast<std::uint8_t>((velocity * 63 + 63) / 127); };

  // ---- voices: the busiest parts first ----
  const bool hasDrums = std::any_of(parts.begin(), parts.end(), [](const Part& p) { return p.channel == kDrumChannel; });
  const int melodic = hasDrums ? kFirstDrumVoice : kChannels;
  std::vector<std::size_t> byBusy(parts.size());
  std::iota(byBusy.begin(), byBusy.end(), 0);
  std::stable_sort(byBusy.begin(), byBusy.end(), [&](std::size_t a, std::size_t b) { return parts[a].notes > parts[b].notes; });
  std::array<std::vector<int>, kChannels> owner;  // per channel and row: the note sounding, -1 none
  for (auto& o : owner) o.assign(length + 1, -1);
  std::vector<std::vector<int>> drumRankAt(length, std::vector<int>(3, -1));
  for (std::size_t pi : byBusy) {
    Part& part = parts[pi];
    const bool drums = part.channel == kDrumChannel;
    if (!drums) part.bank = std::string(bankFor(part.program));
    std::vector<std::size_t> mine;
    for (std::size_t i = 0; i < notes.size(); ++i) {
      if (notes[i].part == pi) mine.push_back(i);
    }
    std::stable_sort(mine.begin(), mine.end(), [&](std::size_t a, std::size_t b) {
      return notes[a].startRow != notes[b].startRow ? notes[a].startRow < notes[b].startRow : notes[a].key > notes[b].key;
    });
    for (std::size_t i : mine) {
      Note& n = notes[i];
      if (n.startRow >= length) {
        ++report.droppedLength;
        continue;
      }
      if (drums) {
        const Drum d = drumFor(n.key);
        auto& cell = cells[n.startRow][d.voice];
        int& rank = drumRankAt[n.startRow][d.voice - kFirstDrumVoice];
        if (cell) {
          ++report.mergedDrums;
          if (d.rank <= rank) continue;
        }
        rank = d.rank;
        const std::uint8_t v = volumeOf(n.velocity);
        cell = song::NoteEvent{d.note, d.octave, slotOf(d.bank), static_cast<std::uint8_t>(v < 63 ? player::SetVolume : 0),
                               static_cast<std::uint8_t>(v < 63 ? v : 0)};
        if (std::find(part.voices.begin(), part.voices.end(), d.voice) == part.voices.end()) part.voices.push_back(d.voice);
        ++part.kept;
        continue;
      }
      const auto free = [&](int c) {
        for (unsigned r = n.startRow; r < std::min(n.endRow, length); ++r) {
          if (owner[c][r] != -1) return false;
        }
        return true;
      };
      int voice = -1;
      for (int c : part.voices) {
        if (free(c)) {
          voice = c;
          break;
        }
      }
      for (int c = 0; c < melodic && voice < 0; ++c) {
        bool unused = true;
        for (const Part& other : parts) unused = unused && std::find(other.voices.begin(), other.voices.end(), c) == other.voices.end();
        if (unused && free(c)) voice = c;
      }
      for (int c = 0; c < melodic && voice < 0; ++c) {
        if (free(c)) voice = c;
      }
      if (voice < 0) {
        ++report.droppedPolyphony;
        continue;
      }
      for (unsigned r = n.startRow; r < std::min(n.endRow, length); ++r) owner[voice][r] = static_cast<int>(i);
      if (std::find(part.voices.begin(), part.voices.end(), voice) == part.voices.end()) part.voices.push_back(voice);
      int key = n.key;
      while (key < 12) key += 12, ++report.movedOctave;
      while (key > 107) key -= 12, ++report.movedOctave;
      const std::uint8_t v = volumeOf(n.velocity);
      cells[n.startRow][voice] =
          song::NoteEvent{static_cast<std::uint8_t>(key % 12 + 1), static_cast<std::uint8_t>(key / 12 - 1),
                          slotOf(part.bank), static_cast<std::uint8_t>(v < 63 ? player::SetVolume : 0),
                          static_cast<std::uint8_t>(v < 63 ? v : 0)};
      ++part.kept;
      n.key = static_cast<std::uint8_t>(key);
    }
  }

  // ---- note ends, then pitch bends, on the rows each note owns ----
  for (int c = 0; c < melodic; ++c) {
    for (unsigned r = 0; r < length; ++r) {
      const int n = owner[c][r];
      if (n < 0 || (r + 1 <= length && owner[c][r + 1] == n)) continue;
      // Row r is the last of note n: it ends at r + 1.
      if (r + 1 < length && owner[c][r + 1] == -1 && !cells[r + 1][c]) {
        cells[r + 1][c] = song::NoteEvent{0, 0, 0, player::SetVolume, 0};
      }
    }
  }
  const auto [firstSpeed, firstRate] =
      speedFor((tempos.empty() || tempos.front().first > 0 ? 500000.0 : tempos.front().second) / 1e6 / rpb);
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const Note& n = notes[i];
    if (n.channel == kDrumChannel) continue;
    // The bends while it sounds: the last one sets where it goes.
    const auto& list = bends[n.channel];
    std::optional<std::pair<std::uint64_t, std::uint32_t>> first, final;
    for (const auto& b : list) {
      if (b.first > n.start && b.first < n.end) {
        if (!first && b.second != 8192) first = b;
        final = b;
      }
    }
    if (!first) continue;
    int voice = -1;
    for (int c = 0; c < melodic; ++c) {
      if (n.startRow < length && owner[c][n.startRow] == static_cast<int>(i)) voice = c;
    }
    if (voice < 0) continue;
    const double semis = (double(final->second) - 8192) * 2 / 8192;
    const auto whole = std::lround(semis);
    const auto row = static_cast<unsigned>(toRow(first->first));
    const int target = n.key + static_cast<int>(whole);
    if (std::abs(semis - whole) > 0.1 || whole == 0 || row <= n.startRow || row >= n.endRow || row >= length ||
        cells[row][voice] || target < 12 || target > 107) {
      ++report.bendsDropped;
      continue;
    }
    const auto ticks = std::max<std::uint64_t>(1, (toRow(final->first) - row + 1) * firstSpeed);
    const auto steps = std::abs(whole) * 30;
    cells[row][voice] = song::NoteEvent{static_cast<std::uint8_t>(target % 12 + 1), static_cast<std::uint8_t>(target / 12 - 1), 0,
                                        player::TonePortamento,
                                        static_cast<std::uint8_t>(std::clamp<std::uint64_t>((steps + ticks - 1) / ticks, 1, 127))};
    ++report.bendsAsPortamento;
  }

  // ---- effects of the song's structure: a cell free, a plain one, or a volume given up ----
  const auto place = [&](unsigned row, std::uint8_t effect, std::uint8_t parameter) {
    auto& r = cells[row];
    for (int pass = 0; pass < 3; ++pass) {
      for (int c = kChannels - 1; c >= 0; --c) {
        auto& cell = r[c];
        const bool fits = pass == 0   ? !cell.has_value()
                          : pass == 1 ? cell->effect == 0 && cell->parameter == 0
                                      : cell->effect == player::SetVolume;
        if (!fits) continue;
        if (pass == 2) ++report.volumesDropped;
        if (!cell) cell = song::NoteEvent{};
        cell->effect = effect;
        cell->parameter = parameter;
        return;
      }
    }
  };
  report.speed = firstSpeed;
  report.tickRate = firstRate;
  place(0, player::SetSpeed, static_cast<std::uint8_t>(firstSpeed));
  place(0, player::SetSpeed, static_cast<std::uint8_t>(firstRate));
  unsigned speed = firstSpeed, rate = firstRate;
  for (const auto& [tick, micros] : tempos) {
    const std::uint64_t row = toRow(tick);
    if (row == 0 || row >= length) continue;
    const double seconds = micros / 1e6 / rpb;
    unsigned r = static_cast<unsigned>(std::lround(speed / seconds));
    unsigned s = speed;
    if (r < 32 || r > 127) std::tie(s, r) = speedFor(seconds);
    if (s != speed) place(static_cast<unsigned>(row), player::SetSpeed, static_cast<std::uint8_t>(s));
    if (r != rate) place(static_cast<unsigned>(row), player::SetSpeed, static_cast<std::uint8_t>(r));
    if (s != speed || r != rate) ++report.tempoChanges;
    speed = s, rate = r;
  }

  // ---- patterns: the rows before the loop start, then the loop, in 64s ----
  std::vector<std::pair<unsigned, unsigned>> patterns;  // first row, rows
  for (unsigned from = 0; from < startLoop; from += kRows) patterns.push_back({from, std::min(kRows, startLoop - from)});
  const std::size_t loopPosition = patterns.size();
  for (unsigned from = startLoop; from < length; from += kRows) patterns.push_back({from, std::min(kRows, length - from)});
  for (std::size_t p = 0; p < patterns.size(); ++p) {
    const auto [from, rows] = patterns[p];
    const unsigned lastRow = from + rows - 1;
    if (p + 1 == patterns.size() && report.loopMarkers) {
      place(lastRow, player::PositionJump, static_cast<std::uint8_t>(loopPosition));
    } else if (rows < kRows) {
      place(lastRow, player::PatternBreak, 0);
    }
  }
  report.positions = static_cast<unsigned>(patterns.size());

  // ---- the song ----
  song::Song& s = result.song;
  s.tags.title = fitTitle(title.empty() ? options.title : title);
  s.tags.comment = "Imported from a MIDI file by drift-song import";
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const song::BankInstrument* b = song::findBankInstrument(slots[i]);
    song::Instrument ins;
    ins.number = static_cast<std::uint8_t>(i + 1);
    ins.bank = std::string(b->key);
    std::copy(b->registers.begin(), b->registers.end(), ins.registers.begin());
    ins.name.fill(player::kNameBlank);
    for (std::size_t k = 0; k < b->name.size(); ++k) {
      ins.name[k] = b->name[k] == ' ' ? player::kNameBlank : static_cast<std::uint8_t>(b->name[k]);
    }
    s.instruments.push_back(ins);
  }
  s.hasOrder = true;
  for (std::size_t p = 0; p < patterns.size(); ++p) {
    s.order.push_back(static_cast<std::uint8_t>(p));
    song::GridPattern grid;
    for (unsigned r = 0; r < patterns[p].second; ++r) {
      const auto& row = cells[patterns[p].first + r];
      if (std::none_of(row.begin(), row.end(), [](const auto& c) { return c.has_value(); })) continue;
      song::GridRow g;
      g.row = static_cast<std::uint8_t>(r);
      for (int c = 0; c < kChannels; ++c) {
        if (row[c]) g.cells[c] = song::GridCell{*row[c], {}};
      }
      grid.rows.push_back(g);
    }
    s.grids.push_back(std::move(grid));
  }

  for (const Part& p : parts) {
    report.kept += p.kept;
    std::string voices;
    for (int v : p.voices) voices += (voices.empty() ? "" : ",") + std::to_string(v);
    char line[200];
    std::snprintf(line, sizeof line, "track %zu, MIDI channel %u%s: %zu notes, %zu kept -> %s, channels %s", p.track,
                  p.channel + 1u,
                  p.channel == kDrumChannel ? " (drums)" : (" (program " + std::to_string(p.program) + ")").c_str(),
                  p.notes, p.kept, p.channel == kDrumChannel ? "kick, snare, hi-hat" : p.bank.c_str(),
                  voices.empty() ? "none" : voices.c_str());
    report.parts.push_back(line);
  }
  return result;
}

}  // namespace drift::midi
