// The colours of a video's pictures as indices into one palette of 256
// entries, for GIF. Entries are given in the order colours are first seen
// and never change, so an index means the same colour in every frame of the
// file (the encoder keeps only what changed between frames by comparing
// indices). The last entry is transparent from the start and never a colour:
// the encoder takes the first transparent entry it finds for the pixels that
// did not change, and an entry still unused in one frame may be a colour in
// the next. drift's pictures hold a few colours (16 at most on the text
// screen, and the blends of two scan lines in the 4:3 box); once the 255
// colour entries are full, a new colour takes the nearest one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace drift::video {

class PaletteMap {
 public:
  static constexpr std::size_t kSize = 256;
  static constexpr std::size_t kColours = kSize - 1;
  static constexpr std::uint8_t kTransparent = kSize - 1;

  PaletteMap();

  // Indices for `count` pixels 0x00RRGGBB.
  void map(const std::uint32_t* pixels, std::size_t count, std::uint8_t* indices);
  // The palette as the encoder takes it, 0xAARRGGBB: the colours opaque,
  // unused entries opaque black, the last entry transparent.
  const std::array<std::uint32_t, kSize>& palette() const { return palette_; }
  std::size_t used() const { return used_; }

 private:
  std::uint8_t indexOf(std::uint32_t colour);

  std::array<std::uint32_t, kSize> palette_{};
  std::size_t used_ = 0;
  std::unordered_map<std::uint32_t, std::uint8_t> indices_;
};

}  // namespace drift::video
