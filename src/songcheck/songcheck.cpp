// Checking and describing song images. Everything here reads through one
// bounded walk (walkTrack): a position only ever moves forward, by at least one
// byte per event, and never past the end of the span, so any input ends.
#include "songcheck.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <utility>

#include "cp437.h"
#include "utf8.h"
#include "song_image.h"

namespace drift::song {
namespace {

using Bytes = std::span<const std::uint8_t>;
using player::TrackEvent;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Measures the text with a null buffer first, then prints into a string of that length; the
// va_copy is needed because the first vsnprintf consumes `args`. A result of zero characters or an
// encoding error (n <= 0) gives an empty string.
std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string out;
  if (n > 0) {
    // One byte more for the terminating NUL that vsnprintf always writes; the resize two lines
    // down drops it again.
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, again);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(again);
  return out;
}

// Narrows a size for the %u conversions; a value wider than unsigned keeps only its low bits.
unsigned u(std::size_t v) { return static_cast<unsigned>(v); }

// Index 0 ("-") stands for an event without a note; 1 to 12 are C to B, the same numbering
// EventChecker checks against and describe prints.
const char* const kNoteNames[13] = {"-",  "C", "C#", "D",  "D#", "E", "F",
                                    "F#", "G", "G#", "A",  "A#", "B"};

// Only the low 4 bits count, so the result is one of 16 effects: 0 to 9 take their kEffectNames
// entry, 10 to 15 read e.g. "effect 10" (for 0x1A as well as 0x0A).
std::string effectName(unsigned effect) {
  effect &= 0x0F;
  return effect < kEffectNames.size() ? std::string(kEffectNames[effect]) : "effect " + std::to_string(effect);
}

// Endings of 11, 12 and 13 in the last two digits take "th": 21 gives "21st", 112 gives "112th",
// 101 gives "101st".
std::string ordinal(std::size_t n) {
  const char* suffix = "th";
  if (n % 100 < 11 || n % 100 > 13) {
    if (n % 10 == 1) suffix = "st";
    if (n % 10 == 2) suffix = "nd";
    if (n % 10 == 3) suffix = "rd";
  }
  return format("%u%s", u(n), suffix);
}

// ---------------------------------------------------------------------------
// The header: everything in front of the first track.

struct Header {
  // Raw byte; readHeader takes it as stored, and range checks happen in checkHeaderFields and
  // validate.
  std::uint8_t songLength;
  std::uint8_t lastPattern;
  std::uint32_t trackCountAt;  // offset of the trackCount word
  // As stored; validate compares it with the tracks it actually finds.
  std::uint16_t trackCount;
  std::uint32_t firstTrack;    // offset of the first track
};

// Returns nothing when the image stops before the pattern table or before the end of the
// trackCount word. The first check comes first because the position of trackCount depends on the
// lastPattern byte, which must be readable before trackCountOffset can be asked.
std::optional<Header> readHeader(Bytes image) {
  if (image.size() < player::kPatternTableOffset) return std::nullopt;
  Header h{};
  h.songLength = image[player::kSongLengthOffset];
  h.lastPattern = image[player::kLastPatternOffset];
  h.trackCountAt = player::trackCountOffset(h.lastPattern);
  // 32-bit sum, so a large offset cannot wrap before the comparison.
  if (image.size() < h.trackCountAt + 2u) return std::nullopt;
  h.trackCount = player::readWord(image.data(), h.trackCountAt);
  h.firstTrack = h.trackCountAt + 2;
  return h;
}

// "the image ends at 0x03b0, inside the order list": for an image that ends
// in front of its first track.
std::string headerCutMessage(Bytes image) {
  // Picks the header field the image's end falls into and says "before" when the end is exactly
  // that field's first byte, "inside" otherwise. Example: an end two whole instrument records and
  // a few bytes into the records gives record 2, printed as "instrument record 3 of 26", inside
  // it.
  const std::size_t end = image.size();
  if (end == 0) return "the image is empty; a song image starts with 48 lead-in bytes";
  std::size_t start = 0;
  std::string what;
  if (end < player::kInstrumentsOffset) {
    what = "the lead-in";
  } else if (end < player::kSongLengthOffset) {
    const std::size_t record = (end - player::kInstrumentsOffset) / player::kInstrumentRecordSize;
    start = player::kInstrumentsOffset + record * player::kInstrumentRecordSize;
    what = format("instrument record %u of 26", u(record + 1));
  } else if (end == player::kSongLengthOffset) {
    start = end;
    what = "songLength";
  } else if (end == player::kLastPatternOffset) {
    start = end;
    what = "lastPattern";
  } else if (end < player::kPatternTableOffset) {
    start = player::kOrderListOffset;
    what = "the order list";
  } else {
    // Here the image reaches the pattern table, so the lastPattern byte is readable; this branch
    // covers images that end inside the pattern table or the trackCount word.
    const std::uint8_t lastPattern = image[player::kLastPatternOffset];
    const std::size_t table = player::trackCountOffset(lastPattern);
    if (end < table) {
      // The pattern is printed zero-based and the count as lastPattern + 1, so an end in the first
      // pattern of four reads "pattern 0 of 4".
      const std::size_t pattern = (end - player::kPatternTableOffset) / player::kPatternSize;
      start = player::kPatternTableOffset + pattern * player::kPatternSize;
      what = format("the pattern table (pattern %u of %u)", u(pattern), u(lastPattern + 1u));
    } else {
      start = table;
      what = "trackCount";
    }
  }
  return format("the image ends at 0x%04x, %s %s", u(end), end == start ? "before" : "inside",
                what.c_str());
}

// ---------------------------------------------------------------------------
// One track, walked as far as the image holds it.

enum class TrackEnd {
  Complete,     // the rows reached 64 (or more, with a last run past row 63)
  InNumber,     // the image ends inside the trackNumber word
  InEvents,     // the image ends between events, before row 64
  InNoteEvent,  // the image ends inside a note event
};

// The result of one bounded walk. `how` starts as InNumber so an early return for a missing number
// word needs no further setting; for any walk that is not complete, `end` is the image size.
struct TrackWalk {
  std::uint16_t number = 0;
  std::size_t offset = 0;       // of the trackNumber word
  std::size_t eventsOffset = 0;
  std::size_t end = 0;          // behind the last byte that belongs to it
  std::size_t lastEvent = 0;    // offset of its last event
  // Sum of the rows each event covers; a last run can push it past 64.
  std::uint32_t rows = 0;
  TrackEnd how = TrackEnd::InNumber;
  bool complete() const { return how == TrackEnd::Complete; }
};

// Walks the track at `at` (at most image.size()), calling
// onEvent(offset, row, event) for each whole event.
template <class OnEvent>
TrackWalk walkTrack(Bytes image, std::size_t at, OnEvent&& onEvent) {
  // Every way out leaves `end` no further than image.size(). The loop relies on each event
  // reported by eventAt needing at least one byte, so `pos` moves forward on every pass.
  TrackWalk t;
  t.offset = at;
  const std::size_t size = image.size();
  // Testing `at > size` first keeps `size - at` from wrapping; fewer than two bytes cannot hold
  // the number word.
  if (at > size || size - at < 2) {
    t.end = size;
    return t;
  }
  t.number = player::readWord(image.data(), static_cast<std::uint32_t>(at));
  t.eventsOffset = at + 2;
  std::size_t pos = t.eventsOffset;
  while (t.rows < player::kRowsPerTrack) {
    // The player's reader, on the (at most 3) bytes from pos on.
    const auto left = static_cast<std::uint16_t>(std::min<std::size_t>(size - pos, 3));
    // The player's own reader is given at most 3 bytes, so it never sees past the span; e.size is
    // what the event needs, which may be more than `left`.
    const TrackEvent e = player::eventAt(image.data() + pos, left, 0);
    if (left < e.size) {
      // Zero bytes left means the image stopped cleanly between events; any shortfall with bytes
      // still there is labelled InNoteEvent.
      t.how = left == 0 ? TrackEnd::InEvents : TrackEnd::InNoteEvent;
      t.end = size;
      return t;
    }
    onEvent(pos, t.rows, e);
    t.lastEvent = pos;
    // A run may overshoot: at row 60 a run of 8 brings rows to 68, the loop stops and the walk
    // still counts as Complete; checkTrack reports the overshoot.
    t.rows += e.rows();
    pos += e.size;
  }
  t.how = TrackEnd::Complete;
  // One past the last event byte, i.e. where the next track starts.
  t.end = pos;
  return t;
}

TrackWalk walkTrack(Bytes image, std::size_t at) {
  // Same walk with a callback that does nothing, for callers that need only the bounds and the row
  // count.
  return walkTrack(image, at, [](std::size_t, std::uint32_t, const TrackEvent&) {});
}

// walkTracks passes only complete walks, whose end lies behind eventsOffset, so the size here is
// the number of event bytes, without the number word.
TrackInfo info(const TrackWalk& t) {
  return TrackInfo{t.number, static_cast<std::uint32_t>(t.offset),
                   static_cast<std::uint32_t>(t.eventsOffset),
                   static_cast<std::uint32_t>(t.end - t.eventsOffset)};
}

// ---------------------------------------------------------------------------
// Collecting problems.

// Keeps every problem in front of `boundary` (the header: a bounded number)
// and the first kProblemLimit behind it, which arrive in rising offset order;
// the rest are only counted. That is enough to list the first kProblemLimit
// by offset without holding one string per byte of a huge broken image.
class Problems {
 public:
  // Until this is called the boundary is SIZE_MAX, so every problem counts as in front of it and
  // is kept; validate sets it once the header has been read.
  void setBoundary(std::size_t boundary) { boundary_ = boundary; }

  template <class MakeMessage>
  void add(std::size_t offset, MakeMessage&& make) {
    // Kept when in front of the boundary, or while fewer than kProblemLimit kept problems lie
    // behind it; only those behind count against the limit.
    if (offset < boundary_ || behind_ < kProblemLimit) {
      if (offset >= boundary_) ++behind_;
      list_.push_back(Problem{static_cast<std::uint32_t>(offset), make()});
    } else {
      ++dropped_;
      // Only the offset of the first refused problem is remembered; finish uses it as the place of
      // the "... and N more" entry.
      if (dropped_ == 1) firstDropped_ = offset;
    }
  }

  // Rvalue-qualified so that it is called once, as std::move(problems).finish(), handing over the
  // list. The stable sort keeps problems with the same offset in the order they were added.
  std::vector<Problem> finish() && {
    std::stable_sort(list_.begin(), list_.end(),
                     [](const Problem& a, const Problem& b) { return a.offset < b.offset; });
    if (list_.size() + dropped_ <= kProblemLimit) return std::move(list_);
    // Example: 30 header problems plus 100 behind kept and 50 refused gives 180 in all, so more =
    // 80; the list is cut to 100 and one entry is added, at most kProblemLimit + 1 entries, the
    // bound the fuzzer checks.
    const std::size_t more = list_.size() + dropped_ - kProblemLimit;
    // If more than kProblemLimit were kept, the first left out is the sorted entry at index
    // kProblemLimit; otherwise the first refused one. Refusal only starts once 100 problems behind
    // the boundary are kept, so in that case list_ holds exactly those and the refused offset
    // follows them.
    const std::uint32_t at = list_.size() > kProblemLimit
                                 ? list_[kProblemLimit].offset
                                 : static_cast<std::uint32_t>(firstDropped_);
    list_.resize(kProblemLimit);
    list_.push_back(Problem{at, format("... and %u more", u(more))});
    return std::move(list_);
  }

 private:
  std::vector<Problem> list_;
  std::size_t boundary_ = SIZE_MAX;
  // Kept problems at or behind the boundary.
  std::size_t behind_ = 0;
  std::size_t dropped_ = 0;
  std::size_t firstDropped_ = 0;
};

// Rules 6 and 7 for the events of one track; the rows themselves are checked
// once the walk is over.
struct EventChecker {
  Problems& problems;
  // The track's number, used in the messages only.
  std::uint16_t number;

  // A run is checked only for length 0; a note event is checked against each rule on its own, so
  // one event can add several problems at the same offset. The lambdas capture by reference, which
  // holds because add calls them before returning.
  void operator()(std::size_t at, std::uint32_t row, const TrackEvent& e) const {
    if (e.isRun()) {
      if (e.runLength == 0)
        problems.add(at, [&] {
          return format("track %u, row %u: an empty run of 0 rows (byte 0x80)", u(number), u(row));
        });
      return;
    }
    if (e.note > 12)
      problems.add(at, [&] {
        return format("track %u, row %u: note %u does not exist; notes are 1 (C) to 12 (B)",
                      u(number), u(row), u(e.note));
      });
    if (e.instrument > player::kInstrumentCount)
      problems.add(at, [&] {
        return format("track %u, row %u: instrument %u does not exist; instruments are 1 to 26",
                      u(number), u(row), u(e.instrument));
      });
    if (e.effect == player::SetVolume && e.parameter > 63)
      problems.add(at, [&] {
        return format("track %u, row %u: SetVolume %u is above 63", u(number), u(row),
                      u(e.parameter));
      });
    if (e.effect == player::Extended && e.parameter > 99)
      problems.add(at, [&] {
        return format("track %u, row %u: Extended %u is above 99", u(number), u(row),
                      u(e.parameter));
      });
  }
};

// The tracks found so far, by number (first of each number).
using TrackTable = std::unordered_map<std::uint16_t, std::size_t>;

// Walks one track that belongs to the image, reporting rules 5, 6 and 7.
TrackWalk checkTrack(Bytes image, std::size_t at, Problems& problems, TrackTable& seen) {
  // Callers pass `at` below the image size, so the subtraction cannot wrap. With fewer than two
  // bytes there is no number to check, and walkTrack then ends the walk as InNumber.
  const bool numbered = image.size() - at >= 2;
  const std::uint16_t number =
      numbered ? player::readWord(image.data(), static_cast<std::uint32_t>(at)) : 0;
  if (numbered) {
    if (number >= player::kTrackNumberLimit)
      problems.add(at, [&] { return format("track number %u is above 575", u(number)); });
    // emplace keeps the first offset for a number, so a repeat names where the first one lies.
    const auto [it, fresh] = seen.emplace(number, at);
    if (!fresh)
      problems.add(at, [&, first = it->second] {
        return format("track number %u is used again; the first track %u is at 0x%04x",
                      u(number), u(number), u(first));
      });
  }
  // The number reported through EventChecker is the one read just above.
  TrackWalk t = walkTrack(image, at, EventChecker{problems, number});
  // A complete walk with rows other than 64 can only have overshot, so the problem goes on its
  // last event, the run that passes row 63.
  if (t.complete() && t.rows != player::kRowsPerTrack)
    problems.add(t.lastEvent, [&] {
      return format("track %u covers %u rows, not 64: this run goes past row 63", u(t.number),
                    u(t.rows));
    });
  return t;
}

// Whether the bytes from `at` to the end are whole tracks a song could hold
// (each exactly 64 rows, no run of 0, a number up to 575); how many.
std::optional<std::size_t> wholeTracksBehind(Bytes image, std::size_t at) {
  // Succeeds only if the bytes from `at` up to the very end are consecutive complete tracks with
  // exactly 64 rows, no run of length 0 and a number below the limit; a track cut by the end
  // fails. Nothing left (`at` at the end) gives 0. Duplicate numbers are not looked at here. Each
  // complete walk consumes at least the 2-byte number word, so the loop ends.
  std::size_t count = 0;
  while (at < image.size()) {
    bool zeroRun = false;
    const TrackWalk t = walkTrack(image, at, [&](std::size_t, std::uint32_t, const TrackEvent& e) {
      if (e.isRun() && e.runLength == 0) zeroRun = true;
    });
    if (!t.complete() || t.rows != player::kRowsPerTrack || zeroRun ||
        t.number >= player::kTrackNumberLimit)
      return std::nullopt;
    at = t.end;
    ++count;
  }
  return count;
}

// The first PatternBreak to a row other than 0 in the tracks of `pattern`.
struct Break {
  // Offset of the PatternBreak event, and the row it breaks to (the low 6 bits of its parameter).
  std::size_t at;
  unsigned row;
};
// For each channel, the pattern-table word names a track, looked up by its first offset; numbers
// not in the table are skipped. Across channels the lowest offset in the image wins, not the
// lowest row or channel. The caller must keep `pattern` at most lastPattern so the table words
// read lie inside the header that readHeader found.
std::optional<Break> breakInPattern(Bytes image, std::uint8_t pattern, const TrackTable& tracks) {
  std::optional<Break> found;
  for (std::uint8_t c = 0; c < player::kChannelCount; ++c) {
    const auto it = tracks.find(player::readWord(image.data(), player::patternTrackOffset(pattern, c)));
    if (it == tracks.end()) continue;
    walkTrack(image, it->second, [&](std::size_t at, std::uint32_t, const TrackEvent& e) {
      // A break to row 0 (low 6 bits zero) is ignored.
      if (!e.isRun() && e.effect == player::PatternBreak && (e.parameter & 0x3F) != 0 &&
          (!found || at < found->at))
        found = Break{at, e.parameter & 0x3Fu};
    });
  }
  return found;
}

// Runs before readHeader, so songLength and the order entries are checked even on an image cut
// short; every read is guarded by the size.
void checkHeaderFields(Bytes image, Problems& problems) {
  const std::size_t size = image.size();
  if (size <= player::kSongLengthOffset) return;
  const unsigned songLength = image[player::kSongLengthOffset];
  if (songLength < 1 || songLength > player::kOrderListSize)
    problems.add(player::kSongLengthOffset, [&] {
      return format("songLength is %u; a song needs 1 to 138 positions", songLength);
    });
  if (size <= player::kLastPatternOffset) return;
  const unsigned lastPattern = image[player::kLastPatternOffset];
  // The order list is walked for at most kOrderListSize entries, so an out-of-range songLength
  // still checks only the list itself.
  const std::size_t positions = std::min<std::size_t>(songLength, player::kOrderListSize);
  for (std::size_t i = 0; i < positions; ++i) {
    const std::size_t at = player::kOrderListOffset + i;
    // A truncated order list: the cut itself is reported by validate.
    if (at >= size) break;
    if (image[at] > lastPattern)
      problems.add(at, [&] {
        return format("position %u plays pattern %u, but the last pattern is %u", u(i),
                      u(image[at]), lastPattern);
      });
  }
}

}  // namespace

// ---------------------------------------------------------------------------

std::string imageSizeMessage(std::size_t bytes) {
  return format("the image has %zu bytes; the player reaches at most 65,535 bytes", bytes);
}

// Stages run in a fixed order: size, header fields, header cut, the announced tracks (rules 5 to
// 7), trackCount and leftovers (rule 4), the pattern table (rule 3), and the break at the last
// position (rule 2).
std::vector<Problem> validate(Bytes image) {
  Problems problems;
  const std::size_t size = image.size();
  if (size > kMaxImageBytes)
    problems.add(kMaxImageBytes, [&] { return imageSizeMessage(size); });
  checkHeaderFields(image, problems);
  const std::optional<Header> header = readHeader(image);
  if (!header) {
    // A cut header gives one problem at the end of the image and stops, since nothing behind it
    // can be located.
    problems.add(size, [&] { return headerCutMessage(image); });
    return std::move(problems).finish();
  }
  const Header& h = *header;
  // Set only now, so the size and header-field problems added above are all kept.
  problems.setBoundary(h.firstTrack);

  // The tracks trackCount announces.
  TrackTable seen;
  std::size_t pos = h.firstTrack;
  std::size_t held = 0;  // whole tracks
  bool cut = false;      // the image ends inside a track
  // If the image ends exactly between two announced tracks, that is not a cut: the loop stops,
  // `held` stays below trackCount, and the shortfall is reported as a trackCount mismatch.
  for (; held < h.trackCount && pos < size; ++held) {
    const TrackWalk t = checkTrack(image, pos, problems, seen);
    if (!t.complete()) {
      cut = true;
      problems.add(size, [&] {
        // Example: the image ends inside the number word of the third track, so held is 2 and the
        // message reads "the 3rd track of N".
        if (t.how == TrackEnd::InNumber)
          return format("the image ends at 0x%04x, inside the trackNumber of the %s track of %u",
                        u(size), ordinal(held + 1).c_str(), u(h.trackCount));
        return format("the image ends at 0x%04x, inside %strack %u (at 0x%04x), after %u of its 64 rows",
                      u(size), t.how == TrackEnd::InNoteEvent ? "a note event of " : "",
                      u(t.number), u(t.offset), u(t.rows));
      });
      break;
    }
    pos = t.end;
  }

  // Rule 4, and what lies behind the announced tracks.
  if (!cut) {
    // The announced tracks held, plus any whole tracks found behind them.
    std::size_t follow = held;
    bool leftOver = false;
    if (pos < size) {
      if (const auto more = wholeTracksBehind(image, pos)) {
        // The extra tracks are counted and then walked again by checkTrack so that rules 5 to 7
        // apply to them as well; if they are not all whole, the bytes count as left over and are
        // not checked.
        follow += *more;
        while (pos < size) pos = checkTrack(image, pos, problems, seen).end;
      } else {
        leftOver = true;
      }
    }
    // A trackCount of 0 with tracks behind it falls to the next branch instead, e.g. "trackCount
    // is 0, but 2 tracks follow".
    if (h.trackCount == 0 && follow == 0) {
      problems.add(h.trackCountAt, [] { return std::string("trackCount is 0; a song needs at least 1 track"); });
    } else if (follow != h.trackCount) {
      problems.add(h.trackCountAt, [&] {
        if (follow == 0) return format("trackCount is %u, but no tracks follow", u(h.trackCount));
        // Example: trackCount 3 with 1 track found reads "trackCount is 3, but only 1 track
        // follows"; trackCount 1 with 2 found reads "but 2 tracks follow".
        return format("trackCount is %u, but %s%u track%s follow%s", u(h.trackCount),
                      follow < h.trackCount ? "only " : "", u(follow), follow == 1 ? "" : "s",
                      follow == 1 ? "s" : "");
      });
    }
    if (leftOver)
      problems.add(pos, [&] {
        return format("%u byte%s left over behind the last track, from 0x%04x to the end",
                      u(size - pos), size - pos == 1 ? " is" : "s are", u(pos));
      });
  }

  // Rule 3. When the image holds fewer tracks than it announces, the missing
  // ones may be the tracks named: that is reported once above, not here.
  if (!cut && held == h.trackCount) {
    // `p` is unsigned rather than a byte so that `p <= lastPattern` can become false when
    // lastPattern is 255.
    for (unsigned p = 0; p <= h.lastPattern; ++p) {
      for (std::uint8_t c = 0; c < player::kChannelCount; ++c) {
        const std::uint32_t at = player::patternTrackOffset(static_cast<std::uint8_t>(p), c);
        // The table words for patterns 0 to lastPattern lie in front of trackCountAt, which
        // readHeader found inside the image.
        const std::uint16_t number = player::readWord(image.data(), at);
        if (!seen.contains(number))
          problems.add(at, [&] {
            return format("pattern %u, channel %u names track %u, which the image does not hold",
                          p, u(c), u(number));
          });
      }
    }
  }

  // Rule 2, second half: a last position that breaks to a row other than 0
  // plays on at the position behind it.
  const unsigned songLength = h.songLength;
  // Skipped for an out-of-range songLength, which rule 1 already reports; in range, the order
  // entry read next lies in front of the pattern table.
  if (songLength >= 1 && songLength <= player::kOrderListSize) {
    const std::uint8_t lastPlayed = image[player::kOrderListOffset + songLength - 1];
    // breakInPattern reads that pattern's table words, so a pattern beyond lastPattern is not
    // looked at.
    if (lastPlayed <= h.lastPattern) {
      if (const auto brk = breakInPattern(image, lastPlayed, seen)) {
        // With all 138 positions used there is no entry behind the last one for the break to
        // continue at.
        if (songLength == player::kOrderListSize) {
          problems.add(player::kSongLengthOffset, [&] {
            return format("the last position (137) breaks to row %u at 0x%04x, so the song needs "
                          "a position behind it: songLength must be below 138",
                          brk->row, u(brk->at));
          });
        } else {
          // Example: songLength 4 whose position 3 breaks to row 16 makes position 4 play too, so
          // its entry must be at most lastPattern.
          const std::size_t at = player::kOrderListOffset + songLength;
          if (image[at] > h.lastPattern)
            problems.add(at, [&] {
              return format("position %u plays pattern %u, but the last pattern is %u; it is "
                            "played because the last position breaks to row %u at 0x%04x",
                            songLength, u(image[at]), u(h.lastPattern), brk->row, u(brk->at));
            });
        }
      }
    }
  }

  return std::move(problems).finish();
}

// The same track loop as validate without any checks: only announced tracks, stopping at the first
// one that does not fit, so what it returns lies back to back from the first track on.
std::vector<TrackInfo> walkTracks(Bytes image) {
  std::vector<TrackInfo> tracks;
  const std::optional<Header> h = readHeader(image);
  if (!h) return tracks;
  std::size_t pos = h->firstTrack;
  for (std::size_t i = 0; i < h->trackCount && pos < image.size(); ++i) {
    const TrackWalk t = walkTrack(image, pos);
    if (!t.complete()) break;
    tracks.push_back(info(t));
    pos = t.end;
  }
  return tracks;
}

// ---------------------------------------------------------------------------
// Statistics and the summary.

namespace {


// An instrument name as UTF-8: 0xFF (and 0x00, which has no glyph) as a
// blank, trailing blanks cut; empty when the name is all blank.
std::string nameText(const std::uint8_t* name) {
  // Reads kInstrumentNameSize bytes, which the caller must have in the image. Bytes map through
  // the CP437 table; leading and inner blanks stay.
  std::string out;
  for (std::size_t i = 0; i < player::kInstrumentNameSize; ++i) {
    const std::uint8_t b = name[i];
    utf8::append(out, b == player::kNameBlank || b == 0x00 ? U' ' : cp437::kToUnicode[b]);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// "a (n), b (m)" over the non-zero counts of values lo..hi.
template <std::size_t N>
std::string countList(const std::array<std::uint32_t, N>& counts, std::size_t lo, std::size_t hi) {
  // Zero counts are skipped and v never reaches N; counts[3] = 2 and counts[7] = 1 give "3 (2), 7
  // (1)".
  std::string out;
  for (std::size_t v = lo; v <= hi && v < N; ++v) {
    if (counts[v] == 0) continue;
    if (!out.empty()) out += ", ";
    out += format("%u (%u)", u(v), u(counts[v]));
  }
  return out;
}

std::string parameterText(unsigned effect, const std::array<std::uint32_t, 128>& counts) {
  // Arpeggio starts at 1 because Arpeggio with parameter 0 is printed apart, as "(no effect)", in
  // describe.
  if (effect != player::SetSpeed) return countList(counts, effect == player::Arpeggio ? 1 : 0, 127);
  std::string out;
  // SetSpeed parameters are split in three bands: 0, 1 to 31 and 32 to 127. Example: counts[6] = 4
  // and counts[50] = 1 give "speeds 6 (4); tick rates 50 (1)".
  if (counts[0] != 0) out = format("timer divisor 65535 (%u)", u(counts[0]));
  const std::string speeds = countList(counts, 1, 31);
  const std::string rates = countList(counts, 32, 127);
  if (!speeds.empty()) out += (out.empty() ? "" : "; ") + ("speeds " + speeds);
  if (!rates.empty()) out += (out.empty() ? "" : "; ") + ("tick rates " + rates);
  return out;
}

// The label is padded to this width by the %-*s in `line`.
constexpr int kLabel = 14;  // width of the label column
// The track index line lists at most this many tracks, then "...".
constexpr std::size_t kIndexShown = 6;

void line(std::string& out, const char* label, const std::string& text) {
  out += format("%-*s%s\n", kLabel, label, text.c_str());
}

}  // namespace

SongStats stats(Bytes image) {
  SongStats s;
  // Capped so a larger image does not wrap in the 32-bit field.
  s.size = static_cast<std::uint32_t>(std::min<std::size_t>(image.size(), UINT32_MAX));
  const std::optional<Header> h = readHeader(image);
  // Without a whole header every other figure stays at zero or empty.
  if (!h) return s;
  s.header = true;
  s.songLength = h->songLength;
  s.lastPattern = h->lastPattern;
  s.trackCount = h->trackCount;
  // One counter per pattern 0 to lastPattern; order entries above lastPattern are still listed in
  // `order` but counted nowhere.
  s.plays.assign(h->lastPattern + 1u, 0);
  const std::size_t positions = std::min<std::size_t>(h->songLength, player::kOrderListSize);
  for (std::size_t i = 0; i < positions; ++i) {
    const std::uint8_t p = image[player::kOrderListOffset + i];
    s.order.push_back(p);
    if (p <= h->lastPattern) ++s.plays[p];
  }
  for (std::size_t n = 0; n < player::kInstrumentCount; ++n)
    s.names[n] = nameText(image.data() + player::kInstrumentsOffset + n * player::kInstrumentRecordSize);

  s.tracks = walkTracks(image);
  for (const TrackInfo& t : s.tracks) {
    s.eventBytes += t.size;
    // walkTracks returns only complete tracks, so this second walk visits every event of each; it
    // is needed because walkTracks keeps no event contents.
    walkTrack(image, t.offset, [&](std::size_t, std::uint32_t, const TrackEvent& e) {
      if (e.isRun()) {
        ++s.emptyRuns;
        ++s.runLengths[e.runLength];
        return;
      }
      ++s.noteEvents;
      ++s.notes[e.note];
      ++s.instruments[e.instrument];
      ++s.effects[e.effect];
      ++s.parameters[e.effect][e.parameter];
      // Any non-zero note counts, 13 to 15 included; `bare` takes only events whose note and
      // instrument are both 0.
      if (e.note != 0) {
        ++s.withNote;
        ++s.octaves[e.octave];
        if (e.instrument != 0) ++s.withNoteAndInstrument;
      } else if (e.instrument == 0) {
        ++s.bare;
      }
    });
  }
  return s;
}

std::string describe(Bytes image, const ReportLines& playing) {
  // Every figure comes from stats; without a header the report is the size line and the cut
  // message.
  const SongStats s = stats(image);
  std::string out;
  line(out, "size", format("%u bytes (0x%04x)", u(s.size), u(s.size)));
  if (!s.header) {
    line(out, "not a song", headerCutMessage(image));
    return out;
  }

  std::string order;
  for (const std::uint8_t p : s.order) order += format(" %u", u(p));
  line(out, "positions", format("%u:%s", u(s.songLength), order.c_str()));
  // The caller's playing lines go directly behind the positions line, in the order given.
  for (const auto& [label, text] : playing) line(out, label.c_str(), text);

  std::string plays;
  for (std::size_t p = 0; p < s.plays.size(); ++p)
    plays += format("%s%u (%u)", p == 0 ? "" : ", ", u(p), u(s.plays[p]));
  // The pattern count is lastPattern + 1, the size of `plays`.
  line(out, "patterns", format("%u (lastPattern %u), played: %s", u(s.plays.size()),
                               u(s.lastPattern), plays.c_str()));

  if (s.tracks.empty()) {
    line(out, "tracks", format("none (trackCount %u)", u(s.trackCount)));
  } else {
    // Gives the range of track numbers: the first lowest and the last highest.
    const auto byNumber = std::minmax_element(
        s.tracks.begin(), s.tracks.end(),
        [](const TrackInfo& a, const TrackInfo& b) { return a.number < b.number; });
    // Of equal sizes, the first in stored order.
    const auto bySize = [](const TrackInfo& a, const TrackInfo& b) { return a.size < b.size; };
    const TrackInfo& smallest = *std::min_element(s.tracks.begin(), s.tracks.end(), bySize);
    const TrackInfo& largest = *std::max_element(s.tracks.begin(), s.tracks.end(), bySize);
    line(out, "tracks",
         format("%u (trackCount %u), numbers %u..%u, %u event bytes, per track %u (track %u) "
                "to %u (track %u)",
                u(s.tracks.size()), u(s.trackCount), u(byNumber.first->number),
                u(byNumber.second->number), u(s.eventBytes), u(smallest.size),
                u(smallest.number), u(largest.size), u(largest.number)));
  }
  line(out, "events", format("%u note events, %u empty runs", u(s.noteEvents), u(s.emptyRuns)));
  // Three wordings: none, all with an instrument, or how many of them.
  line(out, "with a note",
       s.withNote == 0 ? std::string("0")
       : s.withNote == s.withNoteAndInstrument
           ? format("%u, all with an instrument", u(s.withNote))
           : format("%u, %u of them with an instrument", u(s.withNote), u(s.withNoteAndInstrument)));
  line(out, "bare", format("%u without note and instrument", u(s.bare)));

  std::string notes;
  unsigned noteKinds = 0;
  for (std::size_t n = 1; n <= 12; ++n) {
    if (s.notes[n] == 0) continue;
    notes += format("%s%s", notes.empty() ? "" : " ", kNoteNames[n]);
    ++noteKinds;
  }
  // Notes 13 to 15 are printed by number but do not count toward the "of 12".
  for (std::size_t n = 13; n < 16; ++n)
    if (s.notes[n] != 0) notes += format("%snote %u", notes.empty() ? "" : " ", u(n));
  line(out, "notes", notes.empty() ? "none" : format("%s (%u of 12)", notes.c_str(), noteKinds));

  std::string octaves;
  for (std::size_t o = 0; o < s.octaves.size(); ++o)
    if (s.octaves[o] != 0) octaves += format("%s%u", octaves.empty() ? "" : " ", u(o));
  line(out, "octaves", octaves.empty() ? "none" : octaves);

  std::string used;
  unsigned usedKinds = 0;
  // Starts at 1 because field 0 means no instrument; values above 26 are listed too.
  for (std::size_t i = 1; i < s.instruments.size(); ++i) {
    if (s.instruments[i] == 0) continue;
    used += format("%s%u", used.empty() ? "" : " ", u(i));
    ++usedKinds;
  }
  line(out, "instruments",
       used.empty() ? "none used" : format("used %s (%u)", used.c_str(), usedKinds));
  std::size_t named = 0;
  for (const std::string& n : s.names) named += !n.empty();
  line(out, "named", format("%u", u(named)));
  for (std::size_t i = 0; i < s.names.size(); ++i)
    if (!s.names[i].empty()) out += format("  %2u \"%s\"\n", u(i + 1), s.names[i].c_str());

  out += "effects\n";
  // Arpeggio with parameter 0 is taken as no effect: it is subtracted from the Arpeggio count and
  // always printed on its own line, even when 0.
  const std::uint32_t plain = s.parameters[player::Arpeggio][0];
  for (unsigned e = 0; e < 16; ++e) {
    const std::uint32_t count = s.effects[e] - (e == player::Arpeggio ? plain : 0);
    if (count == 0) continue;
    out += format("  %-16s%4u: %s\n", effectName(e).c_str(), u(count), parameterText(e, s.parameters[e]).c_str());
  }
  out += format("  %-16s%4u: effect 0 with parameter 0\n", "(no effect)", u(plain));

  std::vector<std::pair<std::uint32_t, unsigned>> runs;  // (count, length)
  for (unsigned r = 0; r < s.runLengths.size(); ++r)
    if (s.runLengths[r] != 0) runs.emplace_back(s.runLengths[r], r);
  // Most frequent run lengths first; the stable sort leaves ties in rising length, the order they
  // were collected in.
  std::stable_sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::string runText;
  for (const auto& [count, length] : runs)
    runText += format("%s%u (%u)", runText.empty() ? "" : ", ", length, u(count));
  line(out, "run lengths", runText.empty() ? "none" : runText);

  std::string index;
  // Only the first kIndexShown tracks in stored order; ", ..." marks that there are more.
  for (std::size_t i = 0; i < s.tracks.size() && i < kIndexShown; ++i)
    index += format("%strack %u events at 0x%04x", i == 0 ? "" : ", ", u(s.tracks[i].number),
                    u(s.tracks[i].eventsOffset));
  if (s.tracks.size() > kIndexShown) index += ", ...";
  line(out, "track index", index.empty() ? "none" : index);
  return out;
}

}  // namespace drift::song
