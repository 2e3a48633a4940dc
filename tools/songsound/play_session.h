// What drift-song play does, apart from the speakers and the terminal: the
// song streamed (SongStream), its end found as it plays (after N returns to
// the loop target, or a fixed length, then the fade), the position moved on
// request, and what the listener should see at the sample being heard.
//
// The loop target (position and row) comes from a runSong of the image
// beforehand; each play of it counts, however the song got there (a skip
// back onto it counts too). The play ends at the start of the target's
// `loops`-th return, as render's file does, then fades.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "song_stream.h"

namespace drift::songsound {

// For a capture, the loop is the file's own (loops as for captureEnd); the
// song's loop target below is not used.
struct PlayOptions {
  StreamOptions stream;
  unsigned loops = 0;       // returns to the loop target before the end; 0: endless
  Nanos fade = 0;           // the fade-out after the end
  std::optional<Nanos> seconds;  // a fixed length instead of loops
  // From runSong: where the song loops, if it does.
  bool looping = false;
  std::uint8_t loopPosition = 0, loopRow = 0;
};

// What the listener sees.
struct PlayStatus {
  std::uint8_t position = 0, positions = 1, row = 0;  // the row last played; positions 0: a capture
  Nanos time = 0;                 // virtual time of the sample heard
  std::optional<Nanos> length;    // the whole play with its fade, once known
  unsigned returns = 0;           // returns to the loop target so far
  unsigned loops = 0;             // as asked (0: endless)
  bool paused = false;
  std::string note;               // a word on the last key, like "no next file"; empty: none
  // Each channel's peak (chip output units) over the chip samples heard in
  // the last kMeterWindow up to the sample heard.
  std::array<std::uint16_t, opl2::kChannels> peaks{};
  std::uint16_t heard = opl2::kAllChannels;
};

// The meters' look back: a peak meter's hold, long enough to cover the
// chip's chunks (20.6 ms) and short enough to follow the notes.
inline constexpr Nanos kMeterWindow = 40'000'000;

class PlaySession {
 public:
  PlaySession(std::span<const std::uint8_t> image, const PlayOptions& options);
  // Plays a capture: it ends at captureEnd(capture, options.loops) (or
  // --seconds), or plays its loop on and on with loops 0. `capture` must
  // outlive the session.
  PlaySession(const capture::CaptureFile& capture, const PlayOptions& options);
  PlaySession(capture::CaptureFile&&, const PlayOptions&) = delete;

  // Renders up to n more samples into `out`; fewer (0 at last) once the play
  // has ended.
  std::size_t render(std::size_t n, std::int16_t* out);
  bool ended() const { return end_ && stream_.produced() >= *end_; }

  // Moves the song `delta` positions on (negative: back), wrapping around the
  // order list; the next tick plays row 0 there. A capture has no positions:
  // nothing happens.
  void skip(int delta);

  // The status at output sample `heard` (a sample already rendered; older
  // ones than about ten seconds back show the oldest kept).
  PlayStatus statusAt(std::uint64_t heard) const;

  int rate() const { return stream_.rate(); }
  std::uint64_t produced() const { return stream_.produced(); }

 private:
  void onTick(const songrun::TickView& tick);
  void keepPeaks();  // the stream's chunk peaks into peaks_
  void endAt(Nanos t);

  PlayOptions options_;
  SongStream stream_;
  std::optional<std::uint64_t> end_;  // the last output sample + 1, once known
  const capture::CaptureFile* capture_ = nullptr;
  unsigned returns_ = 0;  // to the song's loop target, or the capture's loop: counted on as the play goes
  bool targetPlayed_ = false;
  std::uint8_t position_ = 0, row_ = 0;
  struct Snapshot {
    std::uint64_t sample;  // the first output sample of a rendered piece
    std::uint8_t position, row;
    unsigned returns;
  };
  std::deque<Snapshot> history_;
  // The chip's peaks chunk by chunk (SongStream::onPeaks), as many as history_ keeps.
  struct Peaks {
    std::uint64_t first, end;  // output samples
    std::array<std::uint16_t, opl2::kChannels> peaks;
  };
  std::deque<Peaks> peaks_;
};

// One file of play's list: a song image or a capture, what to show for it,
// and how to play it.
struct PlayTrack {
  std::string name;                  // for messages: the path as given
  std::string title, author;         // shown above the status lines
  std::vector<std::uint8_t> image;   // a song image, unless `capture` is set
  std::optional<capture::CaptureFile> capture;
  PlayOptions options;
};

// The session for a track, at `rate` output samples a second.
std::unique_ptr<PlaySession> startTrack(const PlayTrack& track, int rate);

// ---- the terminal side, as text -----------------------------------------------

enum class PlayKey { Pause, Next, Previous, NextFile, PreviousFile, Quit };

// The keys in bytes read from a terminal in raw mode: space pauses and
// resumes; right arrow or n skips on, left arrow or p back; > and < go to
// the next and previous file of the list; q, Esc alone or Ctrl-C quit.
// Other bytes are ignored.
std::vector<PlayKey> decodeKeys(std::string_view bytes);

// What a key does while the file at `index` of a list of `count` plays. A
// song skips through its positions with n and p (right and left); a capture
// has none, so they go to the files as > and < do. There is no file before
// the first nor after the last: the play stays, and says so.
struct KeyAction {
  enum class Kind { None, Pause, Quit, Skip, File, NoFile };
  Kind kind = Kind::None;
  int delta = 0;  // Skip: positions on (negative: back); File, NoFile: +1 next, -1 previous
  bool operator==(const KeyAction&) const = default;
};
KeyAction actionOf(PlayKey key, bool capture, std::size_t index, std::size_t count);

// The status line's word for a NoFile action.
std::string noFileNote(int delta);

// Two lines: where the song is, and a level meter per channel (-48 dB to
// 0 dB of one full-level operator, in eighths of a cell).
std::string formatStatus(const PlayStatus& status);

}  // namespace drift::songsound
