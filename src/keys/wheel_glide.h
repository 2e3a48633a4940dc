// A mouse wheel or a touchpad as the keys the program already reads. A notch
// glides about three text rows: the program moves 2 scan lines a frame while
// Down (or Up) is held, so a notch holds it for 24 frames (48 scan lines); a
// touchpad's fractions hold it for their share of that, to the frame. A fast
// spin (kSpinStart notches or more within kSpinFrames frames) becomes Page
// Down (or Page Up) held for as long as the wheel keeps spinning (kSpinKeep
// notches within kSpinFrames), so the program's own acceleration carries the
// document on and lets it ebb once the key is let go. Turning the other way
// drops what was owed and goes that way at once.
//
// Pure and deterministic: wheel amounts at frames in, key changes at frames
// out, the same for the window and the web page.
//
//   glide.turn(frame, notches);            // every wheel event before `frame`
//   for (const KeyChange& change : glide.frame(frame)) ...  // every frame
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "keys.h"

namespace drift::keys {

class WheelGlide {
 public:
  static constexpr double kLinesPerNotch = 48;  // three text rows of 16 scan lines
  static constexpr double kLinesPerFrame = 2;   // the program's speed while Down or Up is held
  static constexpr std::uint64_t kSpinFrames = 12;  // 171 ms
  static constexpr double kSpinStart = 3;
  static constexpr double kSpinKeep = 1;

  // `notches` of the wheel (positive: toward the document's end, negative:
  // toward its start; fractions from a touchpad) that came in before frame
  // `frame` starts, the frame frame() is next called for.
  void turn(std::uint64_t frame, double notches);

  // The key changes at the start of frame `frame`, a key let go before the
  // next one goes down. Called for every frame in rising order (a frame
  // skipped counts as time the held key went on acting).
  std::vector<KeyChange> frame(std::uint64_t frame);

  // Whether a key is held or the wheel still owes motion.
  bool busy() const { return held_.has_value() || owed_ >= 1; }

 private:
  struct Turn {
    std::uint64_t frame;
    double notches;  // unsigned: in the current direction
  };
  int direction_ = 0;   // +1 toward the end, -1 toward the start, 0 not yet
  double owed_ = 0;     // scan lines still to glide in that direction
  std::deque<Turn> recent_;  // turns of the last kSpinFrames frames
  bool spinning_ = false;
  std::optional<Key> held_;
  bool heldIsLine_ = false;
  int heldDirection_ = 0;
  std::optional<std::uint64_t> last_;  // the frame of the last call to frame()
};

}  // namespace drift::keys
