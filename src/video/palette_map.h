// The colours of a video's pictures as indices into one palette of at most
// 256 entries, for GIF. Entries are given in the order colours are first
// seen and never change, so an index means the same colour in every frame of
// the file (the encoder keeps only what changed between frames by comparing
// indices). drift's pictures hold a few colours (16 at most on the text
// screen, and the blends of two scan lines in the 4:3 box); once the palette
// is full, a new colour takes the nearest entry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace drift::video {

class PaletteMap {
 public:
  static constexpr std::size_t kSize = 256;

  // Indices for `count` pixels 0x00RRGGBB.
  void map(const std::uint32_t* pixels, std::size_t count, std::uint8_t* indices);
  // The palette as the encoder takes it: 0xAARRGGBB, opaque; unused entries black.
  const std::array<std::uint32_t, kSize>& palette() const { return palette_; }
  std::size_t used() const { return used_; }

 private:
  std::uint8_t indexOf(std::uint32_t colour);

  std::array<std::uint32_t, kSize> palette_{};
  std::size_t used_ = 0;
  std::unordered_map<std::uint32_t, std::uint8_t> indices_;
};

}  // namespace drift::video
