#include "frame_times.h"

#include <numeric>

namespace drift::video {

namespace {

using Wide = unsigned __int128;

// ceil(a / b) for b > 0.
std::uint64_t ceilDiv(Wide a, Wide b) { return static_cast<std::uint64_t>((a + b - 1) / b); }

}  // namespace

Rate reduced(Rate rate) {
  const std::uint64_t g = std::gcd(rate.num, rate.den);
  return g == 0 ? rate : Rate{rate.num / g, rate.den / g};
}

std::uint64_t FrameTimes::framesBefore(std::uint64_t displayFrame) const {
  // Display frame f starts at f * display.den / display.num seconds; output
  // frame k's time is k * output.den / output.num. k comes before f when
  // k * output.den * display.num < f * display.den * output.num.
  return ceilDiv(Wide{displayFrame} * display_.den * output_.num, Wide{output_.den} * display_.num);
}

std::uint64_t FrameTimes::framesBeforeTime(std::uint64_t nanoseconds) const {
  return ceilDiv(Wide{nanoseconds} * output_.num, Wide{output_.den} * 1'000'000'000u);
}

std::uint64_t FrameTimes::displayFrameOf(std::uint64_t outputFrame) const {
  return static_cast<std::uint64_t>(Wide{outputFrame} * output_.den * display_.num /
                                    (Wide{output_.num} * display_.den));
}

}  // namespace drift::video
