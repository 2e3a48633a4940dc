// Song -> image. The bytes are laid out in the order of the image; each span of
// bytes remembers the place in the source that made it, so that a rule the
// finished image breaks (validate() has the last word) is reported there.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cp437.h"
#include "files.h"
#include "song_image.h"
#include "songcheck.h"
#include "songlib.h"
#include "utf8.h"

namespace drift::song {

namespace {

// "0x0431": an offset in an image, as the messages give it.
std::string hexOffset(std::uint32_t offset) {
  // Formats the offset as "0x" plus at least four lowercase hex digits, so 0x431 prints as
  // "0x0431". Larger offsets simply print wider, and sixteen bytes hold any 32-bit value.
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04x", static_cast<unsigned>(offset));
  return buf;
}

// Collects the image bytes in image order, plus a list of breakpoints (offset, source position).
// Each breakpoint covers the bytes from its offset up to the next breakpoint. Breakpoints are only
// ever added at the current end of bytes, so their offsets stay ascending, and originOf depends on
// that.
struct Builder {
  std::vector<std::uint8_t> bytes;
  std::vector<std::pair<std::uint32_t, SourcePos>> origins;  // from this offset on: made here

  // Marks the bytes written from now on as made at pos. If the last breakpoint already starts here
  // because nothing has been written since, it is overwritten instead of appended, so no two
  // breakpoints share an offset.
  void from(SourcePos pos) {
    const auto at = static_cast<std::uint32_t>(bytes.size());
    if (!origins.empty() && origins.back().first == at) origins.back().second = pos;
    else origins.push_back({at, pos});
  }
  void byte(std::uint8_t b, SourcePos pos) {
    from(pos);
    bytes.push_back(b);
  }
  // Little-endian: 0x0123 is written as 0x23 and then 0x01.
  void word(std::uint16_t w, SourcePos pos) {
    from(pos);
    bytes.push_back(static_cast<std::uint8_t>(w));
    bytes.push_back(static_cast<std::uint8_t>(w >> 8));
  }
  // upper_bound finds the first breakpoint that starts after offset; the one before it covers
  // offset. With breakpoints at 0 and 48, offset 50 maps to the one at 48. The fallback is used
  // only when no breakpoint starts at or before offset, which happens when nothing has been
  // written.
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
  // These offsets count from the track's first byte; compile shifts them by the track's place in
  // the image.
  std::vector<std::pair<std::uint32_t, SourcePos>> origins;  // offsets within bytes
  // Records the source position at the event's first byte, then appends the three bytes that
  // player::encodeEvent fills in.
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
  // Writes empty rows as run bytes: the high bit is set and the length goes in the low seven bits.
  // Runs are split at 127, so 200 rows become 0xFF (127 rows) and 0xC9 (73 rows). Zero rows write
  // nothing.
  void run(unsigned rows, SourcePos pos) {
    while (rows > 0) {
      const unsigned n = std::min(rows, 127u);
      origins.push_back({static_cast<std::uint32_t>(bytes.size()), pos});
      bytes.push_back(static_cast<std::uint8_t>(0x80 | n));
      rows -= n;
    }
  }
};

// One track to store: its number and the source position used for the number word, then its
// events.
struct StoredTrack {
  std::uint16_t number;
  SourcePos pos;
  TrackBytes events;
};

// The channel's column of a grid as a track: empty rows as runs, each as long
// as it can be, the last ending at row 63.
TrackBytes gridTrack(const GridPattern& p, std::size_t channel) {
  // The rows are taken in the order p.rows lists them, each one after next; adjacent notes give a
  // zero-length run, which writes nothing.
  TrackBytes t;
  unsigned next = 0;  // first row not yet written
  for (const GridRow& r : p.rows) {
    const auto& cell = r.cells[channel];
    if (!cell) continue;
    t.run(r.row - next, p.pos);
    t.note(cell->event, cell->pos);
    next = r.row + 1u;
  }
  // Pads to the end of the track. A column whose only note is at row 10 becomes run 10, the note,
  // then run 53. An empty column becomes a single run of kRowsPerTrack rows.
  t.run(player::kRowsPerTrack - next, p.pos);
  return t;
}

std::string line(SourcePos p) { return std::to_string(p.line); }

// The sort is stable, so errors at the same line and column keep the order in which they were
// found.
CompileResult sorted(CompileResult r) {
  std::stable_sort(r.errors.begin(), r.errors.end(), [](const Diagnostic& x, const Diagnostic& y) {
    return x.pos.line != y.pos.line ? x.pos.line < y.pos.line : x.pos.column < y.pos.column;
  });
  return r;
}

// The code point at the start of UTF-8 text and its length; 0 when invalid.
std::size_t decodeUtf8(std::string_view s, char32_t& cp) {
  const auto b = static_cast<unsigned char>(s[0]);
  const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || len > s.size()) return 0;
  cp = len == 1 ? b : b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (c & 0x3F);
  }
  return len;
}

// The code page 437 bytes of UTF-8 text that tags hold, or nullopt.
std::optional<std::vector<std::uint8_t>> tagBytes(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::size_t at = 0;
  while (at < text.size()) {
    char32_t cp = 0;
    const std::size_t len = decodeUtf8(text.substr(at), cp);
    if (len == 0) return std::nullopt;
    at += len;
    const auto b = cp437::fromUnicode(cp);
    if (!b || *b < 0x20 || *b == 0xFF) return std::nullopt;
    out.push_back(*b);
  }
  return out;
}

// Maps each byte back through the cp437 table and appends the result as UTF-8, the reverse of
// tagBytes.
std::string tagText(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::uint8_t b : bytes) utf8::append(out, cp437::kToUnicode[b]);
  return out;
}

}  // namespace

// Lays out the title bytes from offset 0, then one zero, then the author, then zeros up to
// kLeadInSize. Title "Ab" with author "C" gives 'A','b',0,'C',0,0,… and two empty tags give an
// all-zero lead-in.
std::optional<std::vector<std::uint8_t>> leadInOfTags(std::string_view title, std::string_view author) {
  const auto t = tagBytes(title);
  const auto a = tagBytes(author);
  if (!t || !a || t->size() + a->size() > kMaxTagBytes) return std::nullopt;
  std::vector<std::uint8_t> lead(player::kLeadInSize, 0);
  std::copy(t->begin(), t->end(), lead.begin());
  std::copy(a->begin(), a->end(), lead.begin() + static_cast<std::ptrdiff_t>(t->size() + 1));
  return lead;
}

// Reads the title up to the first zero and the author up to the next zero. If the image is too
// short or either field holds a non-text byte, empty tags are returned. With exact, the tags must
// also re-encode to the whole lead-in byte for byte, so stray bytes after the author's zero also
// give empty tags.
SongTags tagsOfImage(std::span<const std::uint8_t> image, bool exact) {
  if (image.size() < player::kLeadInSize) return {};
  const auto lead = image.first(player::kLeadInSize);
  const auto text = [](std::uint8_t b) { return b >= 0x20 && b != 0xFF; };
  std::size_t end = 0;
  while (end < lead.size() && lead[end] != 0) ++end;
  const auto title = lead.first(end);
  // When the title has no zero and fills the lead-in, min keeps from at the end, and the author is
  // empty.
  std::size_t from = std::min(end + 1, lead.size()), to = from;
  while (to < lead.size() && lead[to] != 0) ++to;
  const auto author = lead.subspan(from, to - from);
  if (!std::all_of(title.begin(), title.end(), text) || !std::all_of(author.begin(), author.end(), text)) return {};
  SongTags tags{tagText(title), tagText(author), {}};
  if (exact) {
    const auto again = leadInOfTags(tags.title, tags.author);
    if (!again || !std::equal(again->begin(), again->end(), lead.begin(), lead.end())) return {};
  }
  return tags;
}

// First checks the song and collects every error. If there are any, it returns them sorted and
// writes no image. Otherwise it lays out the image with a source position for each span, runs
// validate, and maps each problem back to its source line. The image is set only when no error
// came from either stage.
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
  // The patterns > 0 guard avoids flooding messages when the missing-pattern error has already
  // fired, and keeps patterns - 1 from wrapping around.
  for (std::size_t i = 0; i < s.order.size() && patterns > 0; ++i) {
    if (s.order[i] >= patterns) {
      error(i < s.orderItemPos.size() ? s.orderItemPos[i] : s.orderPos,
            "position " + std::to_string(i) + " names pattern " + std::to_string(s.order[i]) +
                ", but the last pattern is " + std::to_string(patterns - 1));
    }
  }
  // These are the bytes of the order list left after the positions. With too many positions min
  // makes this 0 rather than letting it wrap. The error points at the first tail byte that does
  // not fit.
  const std::size_t tailRoom =
      player::kOrderListSize - std::min<std::size_t>(s.order.size(), player::kOrderListSize);
  if (s.orderTail.bytes.size() > tailRoom) {
    error(s.orderTail.at(tailRoom), "order-tail has " + std::to_string(s.orderTail.bytes.size()) +
                                        " bytes, but only " + std::to_string(tailRoom) +
                                        " lie behind " + std::to_string(s.order.size()) +
                                        " positions");
  }
  if (s.leadIn.bytes.size() > player::kLeadInSize) error(s.leadIn.at(48), "leadin holds 48 bytes");
  // Title and author fill the lead-in.
  const bool tagged = s.titlePos.line != 0 || s.authorPos.line != 0 || !s.tags.title.empty() || !s.tags.author.empty();
  std::optional<std::vector<std::uint8_t>> tagLeadIn;
  if (tagged) {
    const SourcePos at = s.titlePos.line != 0 ? s.titlePos : s.authorPos;
    if (!s.leadIn.bytes.empty()) {
      error(s.leadIn.at(0), "title and author are kept in the lead-in: a song gives them or 'leadin', not both");
    }
    // Both the conflict with 'leadin' and the fit error can be reported for the same song.
    tagLeadIn = leadInOfTags(s.tags.title, s.tags.author);
    if (!tagLeadIn) {
      error(at, "title and author do not fit the image's lead-in: at most " + std::to_string(kMaxTagBytes) +
                    " code page 437 characters together, without control characters");
    }
  }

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
          // The table slot is left unset, but the error stops compile before layout.
          continue;
        }
        known.emplace(std::move(key), static_cast<std::uint16_t>(number));
        table[p][c] = static_cast<std::uint16_t>(number);
        tracks.push_back({static_cast<std::uint16_t>(number), s.grids[p].pos, std::move(t)});
      }
    }
  } else {
    // Holds the first position of each track number. It is used both for duplicate reports and for
    // checking the numbers patterns refer to.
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
      // past makes sure each track reports overflowing row 63 only once, at the first item that
      // crosses it.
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
          // The run byte is written as given; a length outside 1..127 has already been reported as
          // an error.
          t.bytes.push_back(static_cast<std::uint8_t>(0x80 | (item.runLength & 0x7F)));
        } else {
          t.note(item.event, item.pos);
        }
      }
      // The hint gives the missing run length, so a track of 60 rows suggests '~4'.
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
  // Everything below relies on these checks having passed: at least one pattern, so .back() is
  // valid, and an order and tail that fit the order list.
  if (!result.errors.empty()) return sorted(std::move(result));

  // Lay out the image.
  Builder b;
  // Tags take priority; otherwise the given leadin bytes are padded with zeros, each byte tied to
  // its own place in the leadin.
  for (std::size_t i = 0; i < player::kLeadInSize; ++i) {
    if (tagLeadIn) b.byte((*tagLeadIn)[i], s.titlePos.line != 0 ? s.titlePos : s.authorPos);
    else b.byte(i < s.leadIn.bytes.size() ? s.leadIn.bytes[i] : 0, s.leadIn.at(i));
  }
  // This is indexed by instrument number with slot 0 unused. Numbers outside 1..26 are ignored,
  // and a repeated number keeps the last one declared.
  std::array<const Instrument*, 27> declared{};
  for (const Instrument& ins : s.instruments) {
    if (ins.number >= 1 && ins.number <= 26) declared[ins.number] = &ins;
  }
  const Instrument silent;
  // Undeclared numbers are written from a default Instrument and are blamed on the song header.
  // Each record is the name bytes followed by the register bytes.
  for (std::size_t n = 1; n <= player::kInstrumentCount; ++n) {
    const Instrument& ins = declared[n] ? *declared[n] : silent;
    const SourcePos pos = declared[n] ? ins.pos : s.headerPos;
    for (std::uint8_t c : ins.name) b.byte(c, pos);
    for (std::uint8_t r : ins.registers) b.byte(r, pos);
  }
  // The song length comes first, then the last pattern index: three patterns store 2.
  b.byte(static_cast<std::uint8_t>(s.order.size()), s.orderPos);
  b.byte(static_cast<std::uint8_t>(patterns - 1),
         s.explicitTracks ? s.trackPatterns.back().pos : s.grids.back().pos);
  // The order list has a fixed size: positions first, then tail bytes, then zeros. The zeros are
  // blamed on the last tail byte, or on the order line when there is no tail.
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
  // The pattern table holds one little-endian track-number word per channel for each pattern.
  for (std::size_t p = 0; p < patterns; ++p) {
    for (std::size_t c = 0; c < player::kChannelCount; ++c) {
      b.word(table[p][c], s.explicitTracks ? s.trackPatterns[p].trackPos[c] : s.grids[p].pos);
    }
  }
  // The track count comes first. Then each track is written as its number word followed by its
  // event bytes, with the track's breakpoints shifted by base so that a problem inside the events
  // points at the item that made it.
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

// A song source is compiled and its problems are reported against the text. Anything else is
// treated as an image and validated as it stands. When longer is set, either kind is refused
// without being read.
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
    if (result.ok()) {
      file.image = std::move(result.image);
      // The tags are parsed again from the text, since CompileResult carries only the image and
      // errors.
      file.tags = parse(text).song.tags;
    }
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
  if (file.problems.empty()) {
    file.image.assign(bytes.begin(), bytes.end());
    file.tags = tagsOfImage(file.image);
  }
  return file;
}

}  // namespace drift::song
