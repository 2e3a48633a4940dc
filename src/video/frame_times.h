// Which picture each frame of a video shows: output frame k, at time k / fps
// from the start, shows the display frame current at that time, the last one
// that started at or before it. Frames are chosen by their times, so a video
// at another rate than the display's keeps its pace (at 50 frames a second
// from a 70.086 Hz display, 5 of every 7 display frames or so are shown,
// never a fixed pattern that drifts).
//
// Rates are exact fractions: the emulated VGA's is 28,322,000 dots a second
// over 900 x 449 dots a frame, 283,220 / 4,041 frames a second.
#pragma once

#include <cstdint>

namespace drift::video {

// So many per second: num / den (both above 0).
struct Rate {
  std::uint64_t num = 0;
  std::uint64_t den = 1;
  friend bool operator==(const Rate&, const Rate&) = default;
};

// The fraction in lowest terms.
Rate reduced(Rate rate);

class FrameTimes {
 public:
  FrameTimes(Rate display, Rate output) : display_(reduced(display)), output_(reduced(output)) {}

  // How many output frames come before display frame `frame` starts: those
  // k with k / output < frame / display, all shown by earlier display frames.
  std::uint64_t framesBefore(std::uint64_t displayFrame) const;
  // How many come before the time `nanoseconds` from the start.
  std::uint64_t framesBeforeTime(std::uint64_t nanoseconds) const;
  // The display frame output frame k shows.
  std::uint64_t displayFrameOf(std::uint64_t outputFrame) const;

  Rate output() const { return output_; }

 private:
  Rate display_;
  Rate output_;
};

}  // namespace drift::video
