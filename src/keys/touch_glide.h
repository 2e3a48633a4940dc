// A finger (or a mouse dragged) on the picture as the keys the program already
// reads. Positions are in scan lines of the picture (0 at its top, 400 at its
// bottom, whatever its size on the screen); a finger moving up moves the
// document toward its end, as on a phone.
//
// - A slow drag glides with the finger: Down (or Up) is held while the
//   finger has moved the document further than its glide will carry it on
//   its own, so the document goes as far as the finger, in the program's
//   steps of 2 scan lines a frame.
// - A fast drag (kFastLines scan lines a frame or more over the last
//   kSpeedFrames frames) holds Page Down (or Page Up) while the document goes
//   slower than the finger, and lets it ebb while it goes faster.
// - A flick, the finger lifted while fast, holds Page Down (or Page Up) until
//   the document goes as fast as the finger went (at most kMostSpeed scan
//   lines a frame: from rest two frames for each scan line a frame), then
//   lets go, and the program's inertia ebbs it.
// - A finger put down on a fast glide catches it: the line key of its way for
//   one frame brings it to 2 scan lines a frame, and it ebbs out.
//
// The program's speed is not read back: the class follows it with a model of
// what the keys do (Down or Up: 2 scan lines a frame, braking by one a frame
// first when the document goes the other way; Page Down or Page Up: one more
// every two frames, up to 16; no key: one less every three frames).
//
// Pure and deterministic: finger positions at frames in, key changes at frames
// out, the same for the web page and the window.
//
//   glide.touch(frame, y); glide.move(frame, y); glide.lift(frame, y);  // before `frame`
//   for (const KeyChange& change : glide.frame(frame)) ...              // every frame
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "keys.h"

namespace drift::keys {

class TouchGlide {
 public:
  static constexpr double kLinesPerFrame = 2;  // the program's speed while Down or Up is held
  static constexpr double kMostSpeed = 16;     // the program's fastest
  static constexpr double kFastLines = 3;      // a finger this fast (scan lines a frame) drives Page Down/Up
  static constexpr std::uint64_t kSpeedFrames = 4;  // the finger's speed is measured over 57 ms

  // The finger goes down at `y`, moves to `y`, is lifted at `y`, before frame
  // `frame` starts (the frame frame() is next called for). A second finger
  // while one is down is the caller's to ignore.
  void touch(std::uint64_t frame, double y);
  void move(std::uint64_t frame, double y);
  void lift(std::uint64_t frame, double y);
  // The gesture is taken away (the browser took it, the window lost it): the
  // keys are let go at the next frame, without a flick; what the document
  // glides on its own it glides.
  void cancel(std::uint64_t frame);

  // The key changes at the start of frame `frame`, a key let go before the
  // next one goes down. Called for every frame in rising order.
  std::vector<KeyChange> frame(std::uint64_t frame);

  // Whether a finger is down, a key is held, a flick goes on or the finger
  // still owes motion its way.
  bool busy() const { return touching_ || held_.has_value() || flick_ != 0 || (owed_ + moved_) * stroke_ >= 1; }

 private:
  enum class Kind : std::uint8_t { kNone, kLine, kPage };
  struct Sample {
    std::uint64_t frame;
    double y;
  };
  // The finger's speed at `frame`: scan lines a frame toward the document's end.
  double fingerSpeed(std::uint64_t frame);
  // One frame of the program with the key held (or none): the model's speed.
  void programFrame();
  // How far (signed) and for how many frames the document glides on from
  // now with no key held.
  struct Coast {
    double lines;
    double frames;
  };
  Coast coast() const;

  bool touching_ = false;
  std::deque<Sample> samples_;  // the finger's positions of the last kSpeedFrames frames and one before
  double y_ = 0;                // the finger's last position
  double moved_ = 0;            // the finger's moves since the last frame (+: toward the end)
  double owed_ = 0;             // scan lines the finger moved that the document has not
  int stroke_ = 0;              // the way the finger moves or last moved: +1, -1, 0 not yet
  bool driven_ = false;         // the last frame's keys went by speed (fast drag, flick, catch)
  double flick_ = 0;            // a flick's speed to reach (signed), 0 none
  bool catch_ = false;          // a finger put down on a fast glide
  double speed_ = 0;            // the model's speed of the document (signed, scan lines a frame)
  bool fresh_ = false;          // a key was held in the last frame: the first keyless one keeps the speed
  std::optional<Key> held_;
  Kind heldKind_ = Kind::kNone;
  int heldDirection_ = 0;
  std::optional<std::uint64_t> last_;  // the frame of the last call to frame()
};

}  // namespace drift::keys
