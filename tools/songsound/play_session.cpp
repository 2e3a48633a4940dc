#include "play_session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace drift::songsound {

PlaySession::PlaySession(std::span<const std::uint8_t> image, const PlayOptions& options)
    : options_(options), stream_(image, options.stream, [this](const songrun::TickView& t) { onTick(t); }) {
  keepPeaks();
  if (options_.seconds) endAt(*options_.seconds);
}

PlaySession::PlaySession(const capture::CaptureFile& capture, const PlayOptions& options)
    : options_(options), stream_(capture, options.stream), capture_(&capture) {
  keepPeaks();
  if (options_.seconds) endAt(*options_.seconds);
  else if (options_.loops != 0 || !capture.loop) endAt(captureEnd(capture, options_.loops));
}

void PlaySession::keepPeaks() {
  stream_.onPeaks([this](std::uint64_t first, std::uint64_t end,
                         const std::array<std::uint16_t, opl2::kChannels>& peaks) {
    peaks_.push_back({first, end, peaks});
  });
}

void PlaySession::endAt(Nanos t) {
  const std::uint64_t start = stream_.outputSampleAt(t);
  const std::uint64_t length = stream_.outputSampleAt(options_.fade);
  stream_.setFade(start, length);
  end_ = start + length;
}

void PlaySession::onTick(const songrun::TickView& tick) {
  if (!tick.playedRow) return;
  position_ = tick.position;
  row_ = tick.row;
  if (options_.seconds || !options_.looping || end_) return;
  if (tick.position != options_.loopPosition || tick.row != options_.loopRow) return;
  if (!targetPlayed_) {
    targetPlayed_ = true;
    return;
  }
  ++returns_;
  if (options_.loops != 0 && returns_ >= options_.loops) endAt(tick.mark.time);
}

std::size_t PlaySession::render(std::size_t n, std::int16_t* out) {
  if (end_) n = static_cast<std::size_t>(std::min<std::uint64_t>(n, *end_ - std::min(*end_, stream_.produced())));
  if (n == 0) return 0;
  const std::uint64_t first = stream_.produced();
  if (capture_ && capture_->loop) {
    // The loop's returns up to this piece, counted on from the last piece's.
    const Nanos at = stream_.outputSampleTime(first);
    while (capture::loopedTime(*capture_, capture_->capture.length, returns_) <= at) ++returns_;
  }
  std::vector<std::int16_t> piece;
  piece.reserve(n);
  stream_.render(n, piece);
  std::copy(piece.begin(), piece.end(), out);
  history_.push_back({first, position_, row_, returns_});
  // About ten seconds of pieces, enough for any device's buffering.
  const std::uint64_t kept = 10u * static_cast<unsigned>(rate());
  while (history_.size() > 1 && history_.front().sample + kept < first) history_.pop_front();
  while (peaks_.size() > 1 && peaks_.front().end + kept < first) peaks_.pop_front();
  return n;
}

void PlaySession::skip(int delta) {
  // From the position playing (the work area already points at the next
  // row's), or from the one a skip just asked for.
  if (!stream_.hasSong()) return;
  const int positions = stream_.song().positions();
  const int target = ((position_ + delta) % positions + positions) % positions;
  stream_.song().jumpTo(static_cast<unsigned>(target));
  position_ = static_cast<std::uint8_t>(target);
  row_ = 0;
}

PlayStatus PlaySession::statusAt(std::uint64_t heard) const {
  PlayStatus s;
  s.positions = stream_.hasSong() ? stream_.song().positions() : 0;
  s.loops = options_.loops;
  s.heard = options_.stream.heard;
  s.time = stream_.outputSampleTime(heard);
  if (end_) s.length = stream_.outputSampleTime(*end_);
  const Snapshot* at = history_.empty() ? nullptr : &history_.front();
  for (const Snapshot& h : history_) {
    if (h.sample > heard) break;
    at = &h;
  }
  if (at) {
    s.position = at->position;
    s.row = at->row;
    s.returns = at->returns;
  }
  // Every chunk that holds a sample of [heard - window, heard]. The chunks
  // tile the output, so the one holding `heard` is always among them: a
  // channel that sounds never shows an empty meter.
  const std::uint64_t window = stream_.outputSampleAt(kMeterWindow);
  const std::uint64_t from = heard - std::min(heard, window);
  for (const Peaks& p : peaks_) {
    if (p.first > heard) break;
    if (p.end <= from) continue;
    for (int c = 0; c < opl2::kChannels; ++c) s.peaks[c] = std::max(s.peaks[c], p.peaks[c]);
  }
  return s;
}

std::unique_ptr<PlaySession> startTrack(const PlayTrack& track, int rate) {
  PlayOptions options = track.options;
  options.stream.rate = rate;
  if (track.capture) return std::make_unique<PlaySession>(*track.capture, options);
  return std::make_unique<PlaySession>(track.image, options);
}

std::vector<PlayKey> decodeKeys(std::string_view bytes) {
  std::vector<PlayKey> keys;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\x1b') {
      // An arrow: ESC [ C or ESC O C (and D); Esc alone quits.
      if (i + 2 < bytes.size() && (bytes[i + 1] == '[' || bytes[i + 1] == 'O')) {
        if (bytes[i + 2] == 'C') keys.push_back(PlayKey::Next);
        if (bytes[i + 2] == 'D') keys.push_back(PlayKey::Previous);
        i += 2;
      } else if (i + 1 < bytes.size() && (bytes[i + 1] == '[' || bytes[i + 1] == 'O')) {
        ++i;  // a sequence cut short: nothing
      } else {
        keys.push_back(PlayKey::Quit);
      }
    } else if (c == ' ') {
      keys.push_back(PlayKey::Pause);
    } else if (c == 'n' || c == 'N') {
      keys.push_back(PlayKey::Next);
    } else if (c == 'p' || c == 'P') {
      keys.push_back(PlayKey::Previous);
    } else if (c == '>') {
      keys.push_back(PlayKey::NextFile);
    } else if (c == '<') {
      keys.push_back(PlayKey::PreviousFile);
    } else if (c == 'q' || c == 'Q' || c == '\x03') {
      keys.push_back(PlayKey::Quit);
    }
  }
  return keys;
}

KeyAction actionOf(PlayKey key, bool capture, std::size_t index, std::size_t count) {
  using Kind = KeyAction::Kind;
  int delta = 0;
  switch (key) {
    case PlayKey::Pause:
      return {Kind::Pause, 0};
    case PlayKey::Quit:
      return {Kind::Quit, 0};
    case PlayKey::Next:
    case PlayKey::Previous:
      delta = key == PlayKey::Next ? 1 : -1;
      if (!capture) return {Kind::Skip, delta};
      break;
    case PlayKey::NextFile:
      delta = 1;
      break;
    case PlayKey::PreviousFile:
      delta = -1;
      break;
  }
  const bool beyond = delta > 0 ? index + 1 >= count : index == 0;
  return {beyond ? Kind::NoFile : Kind::File, delta};
}

std::string noFileNote(int delta) { return delta > 0 ? "no next file" : "no previous file"; }

namespace {

std::string clock(Nanos t) {
  const unsigned long long tenths = t / 100'000'000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llu:%02llu.%llu", tenths / 600, tenths / 10 % 60, tenths % 10);
  return buf;
}

}  // namespace

std::string formatStatus(const PlayStatus& s) {
  std::string line;
  char buf[96];
  if (s.positions != 0) {
    // Counted from 1, as a listener counts: 1/40 to 40/40.
    std::snprintf(buf, sizeof buf, "position %3u/%u  row %2u  ", s.position + 1u, unsigned{s.positions}, s.row);
    line.append(buf);
  }
  line.append(clock(s.time));
  if (s.length) {
    line.append(" / ");
    line.append(clock(*s.length));
  }
  if (s.loops != 0) {
    std::snprintf(buf, sizeof buf, "  loop %u/%u", std::min(s.returns + 1, s.loops), s.loops);
    line.append(buf);
  }
  if (s.paused) line.append("  [paused]");
  if (!s.note.empty()) line.append("  [").append(s.note).append("]");
  line.push_back('\n');

  // Meters: six cells of eight steps, 1 dB a step from -48 dB.
  static const char* const kEighths[] = {" ", "\u258f", "\u258e", "\u258d", "\u258c", "\u258b", "\u258a", "\u2589",
                                         "\u2588"};
  constexpr int kCells = 6;
  for (int c = 0; c < opl2::kChannels; ++c) {
    if (c) line.push_back(' ');
    line.append(std::to_string(c));
    if (!(s.heard >> c & 1)) {
      line.append(" muted ");
      continue;
    }
    int steps = 0;
    if (s.peaks[c] > 0) {
      const double db = 20 * std::log10(s.peaks[c] / 4084.0);
      steps = std::clamp(static_cast<int>(std::lround(db + 48)), 0, kCells * 8);
    }
    line.push_back('|');
    for (int cell = 0; cell < kCells; ++cell) line.append(kEighths[std::clamp(steps - cell * 8, 0, 8)]);
  }
  return line;
}

}  // namespace drift::songsound
