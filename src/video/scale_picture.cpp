#include "scale_picture.h"

#include <algorithm>
#include <cmath>

namespace drift::video {

namespace {

std::uint32_t blend(std::uint32_t a, std::uint32_t b, int weight) {
  if (weight == 0 || a == b) return a;
  std::uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int x = static_cast<int>((a >> shift) & 0xFF);
    const int y = static_cast<int>((b >> shift) & 0xFF);
    out |= static_cast<std::uint32_t>((x * (256 - weight) + y * weight + 128) >> 8) << shift;
  }
  return out;
}

}  // namespace

std::vector<PictureScaler::Tap> PictureScaler::taps(int source, int out, bool smooth) {
  std::vector<Tap> taps(static_cast<std::size_t>(out));
  for (int i = 0; i < out; ++i) {
    if (!smooth) {
      // The source pixel whose area holds the output pixel's centre.
      const int at = static_cast<int>((2 * static_cast<long>(i) + 1) * source / (2 * static_cast<long>(out)));
      taps[static_cast<std::size_t>(i)] = {at, at, 0};
      continue;
    }
    // The output pixel's centre in source pixels, whose centres are at n + 0.5.
    const double u = (i + 0.5) * source / out - 0.5;
    const double floor = std::floor(u);
    int weight = static_cast<int>(std::lround((u - floor) * 256));
    int first = static_cast<int>(floor);
    if (weight == 256) {
      ++first;
      weight = 0;
    }
    const int second = std::clamp(first + 1, 0, source - 1);
    first = std::clamp(first, 0, source - 1);
    taps[static_cast<std::size_t>(i)] = {first, second, first == second ? 0 : weight};
  }
  return taps;
}

PictureScaler::PictureScaler(int sourceWidth, int sourceHeight, int width, int height, bool smooth)
    : sourceWidth_(sourceWidth), width_(width), height_(height),
      columns_(taps(sourceWidth, width, smooth)), rows_(taps(sourceHeight, height, smooth)),
      row_(2 * static_cast<std::size_t>(width)) {}

void PictureScaler::scale(const std::uint32_t* source, std::uint32_t* out, int outStride) {
  // Each output row from two source rows filtered across; the last two kept,
  // as consecutive output rows mostly read the same ones.
  int held[2] = {-1, -1};
  const auto across = [&](int sourceRow, int slot) {
    if (held[slot] == sourceRow) return;
    const std::uint32_t* in = source + static_cast<std::size_t>(sourceRow) * sourceWidth_;
    std::uint32_t* to = row_.data() + static_cast<std::size_t>(slot) * width_;
    for (int x = 0; x < width_; ++x) {
      const Tap& tap = columns_[static_cast<std::size_t>(x)];
      to[x] = blend(in[tap.first], in[tap.second], tap.weight);
    }
    held[slot] = sourceRow;
  };
  for (int y = 0; y < height_; ++y) {
    const Tap& tap = rows_[static_cast<std::size_t>(y)];
    // Slot 0 holds even source rows, slot 1 odd ones: first and second differ by one.
    across(tap.first, tap.first & 1);
    across(tap.second, tap.second & 1);
    const std::uint32_t* a = row_.data() + static_cast<std::size_t>(tap.first & 1) * width_;
    const std::uint32_t* b = row_.data() + static_cast<std::size_t>(tap.second & 1) * width_;
    std::uint32_t* to = out + static_cast<std::size_t>(y) * outStride;
    if (tap.weight == 0) {
      std::copy(a, a + width_, to);
    } else {
      for (int x = 0; x < width_; ++x) to[x] = blend(a[x], b[x], tap.weight);
    }
  }
}

}  // namespace drift::video
