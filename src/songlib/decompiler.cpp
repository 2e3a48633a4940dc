// Image -> Song. A valid image is rebuilt as pattern grids first; when the
// compiler would lay those grids out differently (tracks in another order or
// with other numbers, runs split, tracks no pattern names) the song keeps the
// image's tracks as they stand.
#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "instrument_bank.h"
#include "song_image.h"
#include "songcheck.h"
#include "songlib.h"
#include "text.h"

namespace drift::song {

namespace {

// Decodes events from eventsOffset for size bytes, moving forward by each event's own size. Runs
// become run items and everything else becomes note items.
std::vector<TrackItem> trackItems(std::span<const std::uint8_t> image, const TrackInfo& t) {
  std::vector<TrackItem> items;
  std::uint32_t at = t.eventsOffset;
  const std::uint32_t end = t.eventsOffset + t.size;
  while (at < end) {
    // A valid image has at most kMaxImageBytes bytes: its offsets fit 16 bits.
    const player::TrackEvent e =
        player::eventAt(image.data(), static_cast<std::uint16_t>(image.size()), static_cast<std::uint16_t>(at));
    TrackItem item;
    if (e.isRun()) {
      item.isRun = true;
      item.runLength = e.runLength;
    } else {
      item.event = NoteEvent{e.note, e.octave, e.instrument, e.effect, e.parameter};
    }
    items.push_back(item);
    at += e.size;
  }
  return items;
}

}  // namespace

// Returns nullopt for an invalid image. Otherwise it builds a song from the lead-in, the
// instruments and the order, and then picks a pattern form that compiles back to exactly these
// bytes.
std::optional<Song> songFromImage(std::span<const std::uint8_t> image) {
  if (!validate(image).empty()) return std::nullopt;
  const std::uint8_t* d = image.data();

  Song s;
  // The raw lead-in is kept unless it round-trips exactly as a title and author.
  s.leadIn.bytes.assign(d + player::kLeadInOffset, d + player::kLeadInOffset + player::kLeadInSize);
  // A lead-in that is a title and author, as the compiler lays them out, is
  // written as them.
  if (const SongTags tags = tagsOfImage(image, true); !tags.title.empty() || !tags.author.empty()) {
    s.tags = tags;
    s.leadIn.bytes.clear();
  }
  const Instrument silent;
  // Records sit at a fixed stride from kInstrumentsOffset. A record equal to the default
  // Instrument is left out, because compile writes that default for any number that is not
  // declared.
  for (std::uint8_t n = 1; n <= player::kInstrumentCount; ++n) {
    const std::uint8_t* rec = d + player::kInstrumentsOffset + player::kInstrumentRecordSize * (n - 1u);
    Instrument ins;
    ins.number = n;
    std::copy(rec, rec + player::kInstrumentNameSize, ins.name.begin());
    std::copy(rec + player::kInstrumentNameSize, rec + player::kInstrumentRecordSize,
              ins.registers.begin());
    if (ins.name == silent.name && ins.registers == silent.registers) continue;
    ins.spelled = text::spellable(ins.registers);
    // Only the first bank entry whose registers match is named.
    for (const BankInstrument& b : instrumentBank()) {
      if (std::equal(b.registers.begin(), b.registers.end(), ins.registers.begin())) {
        ins.bank = std::string(b.key);
        break;
      }
    }
    s.instruments.push_back(ins);
  }
  const std::uint8_t songLength = d[player::kSongLengthOffset];
  const std::size_t patterns = d[player::kLastPatternOffset] + 1u;
  s.hasOrder = true;
  // The order list bytes past the song length are kept as orderTail, so recompiling restores them
  // too.
  s.order.assign(d + player::kOrderListOffset, d + player::kOrderListOffset + songLength);
  s.orderTail.bytes.assign(d + player::kOrderListOffset + songLength,
                           d + player::kOrderListOffset + player::kOrderListSize);

  // byNumber is for looking tracks up; stored keeps the image's track order for the explicit form.
  std::map<std::uint16_t, std::vector<TrackItem>> byNumber;
  std::vector<std::uint16_t> stored;
  for (const TrackInfo& t : walkTracks(image)) {
    byNumber[t.number] = trackItems(image, t);
    stored.push_back(t.number);
  }
  auto trackOf = [&](std::size_t p, std::size_t c) {
    return player::readWord(d, player::patternTrackOffset(static_cast<std::uint8_t>(p),
                                                          static_cast<std::uint8_t>(c)));
  };

  // First try: the patterns as grids.
  Song grid = s;
  // Each channel's track is expanded into 64 rows, and runs move the row forward.
  for (std::size_t p = 0; p < patterns; ++p) {
    std::array<std::array<std::optional<NoteEvent>, 9>, 64> rows{};
    for (std::size_t c = 0; c < player::kChannelCount; ++c) {
      unsigned row = 0;
      for (const TrackItem& item : byNumber.at(trackOf(p, c))) {
        if (item.isRun) {
          row += item.runLength;
        } else {
          rows.at(row)[c] = item.event;
          ++row;
        }
      }
    }
    GridPattern gp;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (std::none_of(rows[r].begin(), rows[r].end(), [](const auto& e) { return e.has_value(); })) {
        continue;
      }
      GridRow row;
      row.row = static_cast<std::uint8_t>(r);
      for (std::size_t c = 0; c < 9; ++c) {
        if (rows[r][c]) row.cells[c] = GridCell{*rows[r][c], {}};
      }
      gp.rows.push_back(row);
    }
    grid.grids.push_back(std::move(gp));
  }
  // The grid form is returned only when it compiles to these exact bytes. One example that fails:
  // an image splitting 64 empty rows into runs of 30 and 34, since gridTrack would write a single
  // run.
  const CompileResult again = compile(grid);
  if (again.ok() && std::equal(again.image.begin(), again.image.end(), image.begin(), image.end())) {
    return grid;
  }

  // Otherwise the tracks as they stand.
  s.explicitTracks = true;
  for (std::uint16_t number : stored) s.tracks.push_back(Track{number, {}, byNumber[number]});
  for (std::size_t p = 0; p < patterns; ++p) {
    TrackPattern tp;
    for (std::size_t c = 0; c < player::kChannelCount; ++c) tp.tracks[c] = trackOf(p, c);
    s.trackPatterns.push_back(tp);
  }
  return s;
}

// Problems alone are returned for an invalid image; source text is returned only for a valid one.
DecompileResult decompile(std::span<const std::uint8_t> image) {
  DecompileResult result;
  result.problems = validate(image);
  if (!result.problems.empty()) return result;
  if (const auto song = songFromImage(image)) result.source = writeSource(*song);
  return result;
}

}  // namespace drift::song
