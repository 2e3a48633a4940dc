// A picture scaled to another size as the window scales it
// (src/host/window_layout.h): nearest sampling, each source pixel a block
// (exact at whole scales), or linear filtering as a graphics card samples a
// texture (pixel centres, edges clamped), for the 4:3 box whose height is no
// whole multiple of the source's. Pixels 0x00RRGGBB.
#pragma once

#include <cstdint>
#include <vector>

namespace drift::video {

class PictureScaler {
 public:
  PictureScaler(int sourceWidth, int sourceHeight, int width, int height, bool smooth);

  // `source`: sourceWidth x sourceHeight; `out`: width x height, rows of
  // `outStride` pixels.
  void scale(const std::uint32_t* source, std::uint32_t* out, int outStride);

 private:
  struct Tap {
    int first;   // the source pixel before the sample point (clamped)
    int second;  // the one after it (clamped)
    int weight;  // of `second`, 0..256
  };
  static std::vector<Tap> taps(int source, int out, bool smooth);

  int sourceWidth_, width_, height_;
  std::vector<Tap> columns_, rows_;
  std::vector<std::uint32_t> row_;  // a source row filtered to the output width
};

}  // namespace drift::video
