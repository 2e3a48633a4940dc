// Song -> image. The bytes are laid out in the order of the image; each span of
// bytes remembers the place in the source that made it, so that a rule the
// finished image breaks (validate() has the last word) is reported there.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "files.h"
#include "song_image.h"
#include "songcheck.h"
#include "songlib.h"

namespace drift::song {

namespace {

// "0x0431": an offset in an image, as the messages give it.
std::string hexOffset(std::uint32_t offset) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04x", static_cast<unsigned>(offset));
  return buf;
}

struct Builder {
  std::vector<std::uint8_t> bytes;
  std::vector<std::pair<std::uint32_t, SourcePos>> origins;  // from this offset on: made here

  void from(SourcePos pos) {
    const auto at = static_cast<std::uint32_t>(bytes.size());
    if (!origins.empty() && origins.back().first == at) origins.back().second = pos;
    else origins.push_back({at, pos});
  }
  void byte(std::uint8_t b, SourcePos pos) {
    from(pos);
    bytes.push_back(b);
  }
  void word(std::uint16_t w, SourcePos pos) {
    from(pos);
    bytes.push_back(static_cast<std::uint8_t>(w));
    bytes.push_back(static_cast<std::uint8_t>(w >> 8));
  }
  SourcePos originOf(std::uint32_t offset, SourcePos fallback) const {
    auto it = std::upper_bound(origins.begin(), origins.end(), offset,
                               [](std::uint32_t o, const auto& e) { return o < e.first; });
    if (it == origins.begin()) return fallback;
    return std::prev(it)->second;
  }
};

// One track's events with the place each came from.
struct TrackBytes {
  std::vector<std::uint8_t> bytes;
  std::vector<std::pair<std::uint32_t, SourcePos>> origins;  // offsets within bytes
  void note(const NoteEvent& e, SourcePos pos) {
    origins.push_back({static_cast<std::uint32_t>(bytes.size()), pos});
    player::TrackEvent te{};
    te.note = e.note;
    te.octave = e.octave;
    te.instrument = e.instrument;
    te.effect = e.effect;
    te.parameter = e.parameter;
    std::uint8_t out[3];
    player::encodeEvent(te, out);
    bytes.insert(bytes.end(), out, out + 3);
  }
  void run(unsigned rows, SourcePos pos) {
    while (rows > 0) {
      const unsigned n = std::min(rows, 127u);
      origins.push_back({static_cast<std::uint32_t>(bytes.size()), pos});
      bytes.push_back(static_cast<std::uint8_t>(0x80 | n));
      rows -= n;
    }
  }
};

struct StoredTrack {
  std::uint16_t number;
  SourcePos pos;
  TrackBytes events;
};

// The channel's column of a grid as a track: empty rows as runs, each as long
// as it can be, the last ending at row 63.
TrackBytes gridTrack(const GridPattern& p, std::size_t channel) {
  TrackBytes t;
  unsigned next = 0;  // first row not yet written
  for (const GridRow& r : p.rows) {
    const auto& cell = r.cells[channel];
    if (!cell) continue;
    t.run(r.row - next, p.pos);
    t.note(cell->event, cell->pos);
    next = r.row + 1u;
  }
  t.run(player::kRowsPerTrack - next, p.pos);
  return t;
}

std::string line(SourcePos p) { return std::to_string(p.line); }

CompileResult sorted(CompileResult r) {
  std::stable_sort(r.errors.begin(), r.errors.end(), [](const Diagnostic& x, const Diagnostic& y) {
    return x.pos.line != y.pos.line ? x.pos.line < y.pos.line : x.pos.column < y.pos.column;
  });
  return r;
}

}  // namespace

CompileResult compile(const Song& s) {
  CompileResult result;
  auto error = [&](SourcePos pos, std::string message) {
    result.errors.push_back({pos, std::move(message)});
  };

  const std::size_t patterns = s.explicitTracks ? s.trackPatterns.size() : s.grids.size();
  if (patterns == 0) error(s.headerPos, "the song has no pattern: it needs at least 'pattern 0'");
  if (patterns > 256) error(s.headerPos, "the song has more than 256 patterns");
  if (!s.hasOrder) error(s.headerPos, "the song has no 'order' line: it needs at least one position");
  if (s.order.size() > player::kOrderListSize) {
    error(s.orderPos, "the order holds at most 138 positions");
  }
  for (std::size_t i = 0; i < s.order.size() && patterns > 0; ++i) {
    if (s.order[i] >= patterns) {
      error(i < s.orderItemPos.size() ? s.orderItemPos[i] : s.orderPos,
            "position " + std::to_string(i) + " names pattern " + std::to_string(s.order[i]) +
                ", but the last pattern is " + std::to_string(patterns - 1));
    }
  }
  const std::size_t tailRoom =
      player::kOrderListSize - std::min<std::size_t>(s.order.size(), player::kOrderListSize);
  if (s.orderTail.bytes.size() > tailRoom) {
    error(s.orderTail.at(tailRoom), "order-tail has " + std::to_string(s.orderTail.bytes.size()) +
                                        " bytes, but only " + std::to_string(tailRoom) +
                                        " lie behind " + std::to_string(s.order.size()) +
                                        " positions");
  }
  if (s.leadIn.bytes.size() > player::kLeadInSize) error(s.leadIn.at(48), "leadin holds 48 bytes");

  // The tracks, in stored order, and each pattern's nine track numbers.
  std::vector<StoredTrack> tracks;
  std::vector<std::array<std::uint16_t, 9>> table(patterns);
  if (!s.explicitTracks) {
    // Keyed by the bytes as a string: GCC 12 misreads the bound of the
    // vector comparison (-Wstringop-overread).
    std::map<std::string, std::uint16_t> known;
    for (std::size_t p = 0; p < s.grids.size() && p < 256; ++p) {
      for (std::size_t c = 0; c < player::kChannelCount; ++c) {
        TrackBytes t = gridTrack(s.grids[p], c);
        std::string key(t.bytes.begin(), t.bytes.end());
        const auto it = known.find(key);
        if (it != known.end()) {
          table[p][c] = it->second;
          continue;
        }
        const std::size_t number = player::kChannelCount * p + c;
        if (number >= player::kTrackNumberLimit) {
          error(s.grids[p].pos, "pattern " + std::to_string(p) + ", channel " + std::to_string(c) +
                                    ": a new track here would be number " + std::to_string(number) +
                                    ", but track numbers end at 575 (from pattern 64 on, a "
                                    "channel can only repeat a track of an earlier pattern)");
          continue;
        }
        known.emplace(std::move(key), static_cast<std::uint16_t>(number));
        table[p][c] = static_cast<std::uint16_t>(number);
        tracks.push_back({static_cast<std::uint16_t>(number), s.grids[p].pos, std::move(t)});
      }
    }
  } else {
    std::map<std::uint16_t, SourcePos> numbers;
    for (const Track& tr : s.tracks) {
      if (tr.number >= player::kTrackNumberLimit) {
        error(tr.pos, "track " + std::to_string(tr.number) + " is out of range 0..575");
      }
      if (const auto [it, fresh] = numbers.emplace(tr.number, tr.pos); !fresh) {
        error(tr.pos, "track " + std::to_string(tr.number) + " is given twice (first on line " +
                          line(it->second) + ")");
      }
      TrackBytes t;
      unsigned rows = 0;
      bool past = false;
      for (const TrackItem& item : tr.items) {
        const unsigned add = item.isRun ? item.runLength : 1;
        if (item.isRun && (item.runLength < 1 || item.runLength > 127)) {
          error(item.pos, "an empty run is 1..127 rows long");
        }
        if (!past && rows + add > player::kRowsPerTrack) {
          past = true;
          error(item.pos, "track " + std::to_string(tr.number) + " runs past row 63 here (this " +
                              (item.isRun ? "run covers rows " + std::to_string(rows) + ".." +
                                                std::to_string(rows + add - 1)
                                          : "event is row " + std::to_string(rows)) +
                              "); a track covers exactly 64 rows");
        }
        rows += add;
        if (item.isRun) {
          t.origins.push_back({static_cast<std::uint32_t>(t.bytes.size()), item.pos});
          t.bytes.push_back(static_cast<std::uint8_t>(0x80 | (item.runLength & 0x7F)));
        } else {
          t.note(item.event, item.pos);
        }
      }
      if (rows < player::kRowsPerTrack) {
        error(tr.pos, "track " + std::to_string(tr.number) + " covers " + std::to_string(rows) +
                          " rows; a track covers exactly 64 (add '~" +
                          std::to_string(player::kRowsPerTrack - rows) + "' at its end?)");
      }
      tracks.push_back({tr.number, tr.pos, std::move(t)});
    }
    for (std::size_t p = 0; p < s.trackPatterns.size() && p < 256; ++p) {
      const TrackPattern& tp = s.trackPatterns[p];
      for (std::size_t c = 0; c < player::kChannelCount; ++c) {
        table[p][c] = tp.tracks[c];
        if (!numbers.contains(tp.tracks[c])) {
          error(tp.trackPos[c], "pattern " + std::to_string(p) + ", channel " + std::to_string(c) +
                                    ": there is no track " + std::to_string(tp.tracks[c]));
        }
      }
    }
    if (s.tracks.empty() && patterns > 0) error(s.headerPos, "the song has no track");
  }
  if (!result.errors.empty()) return sorted(std::move(result));

  // Lay out the image.
  Builder b;
  for (std::size_t i = 0; i < player::kLeadInSize; ++i) {
    b.byte(i < s.leadIn.bytes.size() ? s.leadIn.bytes[i] : 0, s.leadIn.at(i));
  }
  std::array<const Instrument*, 27> declared{};
  for (const Instrument& ins : s.instruments) {
    if (ins.number >= 1 && ins.number <= 26) declared[ins.number] = &ins;
  }
  const Instrument silent;
  for (std::size_t n = 1; n <= player::kInstrumentCount; ++n) {
    const Instrument& ins = declared[n] ? *declared[n] : silent;
    const SourcePos pos = declared[n] ? ins.pos : s.headerPos;
    for (std::uint8_t c : ins.name) b.byte(c, pos);
    for (std::uint8_t r : ins.registers) b.byte(r, pos);
  }
  b.byte(static_cast<std::uint8_t>(s.order.size()), s.orderPos);
  b.byte(static_cast<std::uint8_t>(patterns - 1),
         s.explicitTracks ? s.trackPatterns.back().pos : s.grids.back().pos);
  for (std::size_t i = 0; i < player::kOrderListSize; ++i) {
    if (i < s.order.size()) {
      b.byte(s.order[i], i < s.orderItemPos.size() ? s.orderItemPos[i] : s.orderPos);
    } else {
      const std::size_t k = i - s.order.size();
      const bool given = k < s.orderTail.bytes.size();
      b.byte(given ? s.orderTail.bytes[k] : 0,
             given ? s.orderTail.at(k) : s.orderTail.pos.empty() ? s.orderPos : s.orderTail.pos.back());
    }
  }
  for (std::size_t p = 0; p < patterns; ++p) {
    for (std::size_t c = 0; c < player::kChannelCount; ++c) {
      b.word(table[p][c], s.explicitTracks ? s.trackPatterns[p].trackPos[c] : s.grids[p].pos);
    }
  }
  b.word(static_cast<std::uint16_t>(tracks.size()), s.headerPos);
  for (const StoredTrack& t : tracks) {
    b.word(t.number, t.pos);
    const auto base = static_cast<std::uint32_t>(b.bytes.size());
    for (const auto& [offset, pos] : t.events.origins) b.origins.push_back({base + offset, pos});
    b.bytes.insert(b.bytes.end(), t.events.bytes.begin(), t.events.bytes.end());
  }

  // The image must be valid whatever the source said.
  for (const Problem& p : validate(b.bytes)) {
    error(b.originOf(p.offset, s.headerPos), p.message + " (image offset " + hexOffset(p.offset) + ")");
  }
  if (result.errors.empty()) result.image = std::move(b.bytes);
  return sorted(std::move(result));
}

CompileResult compileSource(std::string_view text) {
  ParseResult parsed = parse(text);
  if (!parsed.errors.empty()) return CompileResult{{}, std::move(parsed.errors)};
  return compile(parsed.song);
}

SongFile takeSongFile(std::string_view name, std::span<const std::uint8_t> bytes, bool longer) {
  SongFile file;
  if (isSongSource(bytes)) {
    file.source = true;
    if (longer) {
      file.problems.push_back(
          files::fault(name, "1:1", "larger than " + std::to_string(kMaxSourceFileBytes) + " bytes; not a song source"));
      return file;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    CompileResult result = compileSource(text);
    file.problems = sourceErrors(name, text, result.errors);
    if (result.ok()) file.image = std::move(result.image);
    return file;
  }
  if (longer || bytes.size() > kMaxImageFileBytes) {
    file.problems.push_back(files::fault(name, hexOffset(kMaxImageFileBytes),
                                      "the file goes on past " + std::to_string(kMaxImageFileBytes) +
                                          " bytes; no song image is that large"));
    return file;
  }
  for (const Problem& p : validate(bytes)) {
    file.problems.push_back(files::fault(name, hexOffset(p.offset), p.message));
  }
  if (file.problems.empty()) file.image.assign(bytes.begin(), bytes.end());
  return file;
}

}  // namespace drift::song
