#include "play.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "sound_clock.h"
#include "speaker.h"
#include "stop_signal.h"

namespace drift::songtool {

namespace {

// The terminal in raw mode (no line editing, no echo; Ctrl-C arrives as a
// signal as usual), restored when this ends, whatever way the play ends.
class RawTerminal {
 public:
  RawTerminal() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;
  bool active() const { return active_; }

 private:
  termios saved_{};
  bool active_ = false;
};

}  // namespace

int playOnSpeakers(std::size_t count, const TrackLoader& load, int rate) {
  const auto stopped = [] { return stop::stopSignal() != 0; };
  // The default device for mono 16-bit, at its own rate if it wants another
  // than `rate` (libsoxr converts better than SDL).
  std::string why;
  std::unique_ptr<speaker::Speaker> device = speaker::Speaker::open(rate, 1024, why);
  if (device && (device->rate() < songsound::kMinRate || device->rate() > songsound::kMaxRate)) {
    why = "the device asks for " + std::to_string(device->rate()) + " samples a second";
    device.reset();
  }
  if (!device) {
    std::cerr << "drift-song: cannot open an audio device (" << why << "); nothing played\n";
    return 1;
  }
  // About 100 ms queued ahead of the listener: low latency, no underruns at
  // this rate. The clock starts the device once the queue first holds it.
  speaker::SoundClock audio(std::move(device), 0.1);
  rate = audio.rate();
  const RawTerminal terminal;
  const bool show = isatty(STDOUT_FILENO);
  const std::size_t piece = 512;
  std::vector<std::int16_t> buffer(piece);
  bool quit = false;

  int direction = 1;  // of travel through the list: a file that cannot be played is passed over so
  for (std::size_t index = 0; index < count && !quit && !stopped();) {
    const std::shared_ptr<const songsound::PlayTrack> loaded = load(index);
    if (!loaded) {
      if (direction < 0 && index > 0) {
        --index;
      } else {
        direction = 1;
        ++index;
      }
      continue;
    }
    if (stopped()) break;
    const songsound::PlayTrack& track = *loaded;
    std::unique_ptr<songsound::PlaySession> session = songsound::startTrack(track, rate);
    if (show) {
      std::printf("%s", track.name.c_str());
      if (count > 1) std::printf(" (%zu/%zu)", index + 1, count);
      std::printf(": %s, by %s\n", track.title.c_str(), track.author.c_str());
      std::printf(track.capture ? "space pauses, n or > next file, p or < previous, q quits\n"
                                : "space pauses, n or right skips on, p or left back, > < files, q quits\n");
    }
    // Where to go after this track: +1 on, -1 back, 0 stay (the track plays).
    int move = 0;
    std::string shown;
    // A word on the last key, shown for a few seconds.
    std::string note;
    std::chrono::steady_clock::time_point noteShown;
    while (!quit && !stopped() && move == 0) {
      if (terminal.active()) {
        char bytes[64];
        const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
        for (songsound::PlayKey key :
             songsound::decodeKeys({bytes, got > 0 ? static_cast<std::size_t>(got) : 0u})) {
          using Kind = songsound::KeyAction::Kind;
          const songsound::KeyAction action = songsound::actionOf(key, track.capture.has_value(), index, count);
          note.clear();
          switch (action.kind) {
            case Kind::None:
              break;
            case Kind::Quit:
              quit = true;
              break;
            case Kind::Pause:
              audio.hold(!audio.held());
              break;
            case Kind::Skip:
              session->skip(action.delta);
              // What is queued is the old position: drop it, so the skip is heard now.
              audio.clear();
              break;
            case Kind::File:
              move = action.delta;
              break;
            case Kind::NoFile:
              note = songsound::noFileNote(action.delta);
              noteShown = std::chrono::steady_clock::now();
              break;
          }
        }
      }
      if (move != 0) {
        audio.clear();
        break;
      }
      const std::size_t queued = audio.queued();
      if (!audio.held()) {
        // Up to the clock's level, in pieces.
        for (std::size_t wanted = audio.wanted(); wanted > 0 && !session->ended();) {
          const std::size_t n = session->render(piece, buffer.data());
          if (n == 0) break;
          audio.queue({buffer.data(), n});
          wanted -= std::min(wanted, n);
        }
        if (session->ended()) audio.start();  // a track shorter than the queue's level
        if (session->ended() && queued == 0) {
          move = 1;
          break;
        }
      }
      if (show) {
        const std::uint64_t heard = session->produced() - std::min<std::uint64_t>(session->produced(), queued);
        songsound::PlayStatus status = session->statusAt(heard);
        status.paused = audio.held();
        if (!note.empty() && std::chrono::steady_clock::now() - noteShown > std::chrono::seconds(3)) note.clear();
        status.note = note;
        const std::string text = songsound::formatStatus(status);
        if (text != shown) {
          // Two lines, rewritten in place.
          std::string out = "\r\x1b[K";
          for (char c : text) {
            if (c == '\n') out.append("\n\x1b[K");
            else out.push_back(c);
          }
          out.append("\x1b[1A\r");
          std::fputs(out.c_str(), stdout);
          std::fflush(stdout);
          shown = text;
        }
      }
      pollfd input{STDIN_FILENO, POLLIN, 0};
      poll(&input, terminal.active() ? 1 : 0, 10);
    }
    if (show) {
      std::fputs("\n\n", stdout);
      std::fflush(stdout);
    }
    direction = move < 0 ? -1 : 1;
    if (move < 0) index = index == 0 ? 0 : index - 1;
    else ++index;
  }
  return 0;
}

}  // namespace drift::songtool
