/*
 * Turns 0x00RRGGBB pixels into palette indices. map walks a row and calls indexOf only where the
 * colour changes. indexOf hands out the next free entry or, once all 255 colour entries are taken,
 * the nearest existing one. Each answer is memoised in indices_, so a colour keeps its index for
 * the map's whole life.
 */
#include "palette_map.h"

#include <limits>

namespace drift::video {

namespace {

// Squared distance over the red, green and blue bytes only, so an entry's 0xFF alpha never counts
// against a colour.
int distance(std::uint32_t a, std::uint32_t b) {
  const auto channel = [&](int shift) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    return d * d;
  };
  return channel(16) + channel(8) + channel(0);
}

}  // namespace

PaletteMap::PaletteMap() {
  // Every entry starts opaque black; the last is set to 0, fully transparent, and indexOf never
  // hands it out since it stops at kColours.
  palette_.fill(0xFF000000u);
  palette_[kTransparent] = 0;
}

std::uint8_t PaletteMap::indexOf(std::uint32_t colour) {
  if (const auto found = indices_.find(colour); found != indices_.end()) return found->second;
  std::uint8_t index = 0;
  if (used_ < kColours) {
    index = static_cast<std::uint8_t>(used_++);
    palette_[index] = 0xFF000000u | colour;
  } else {
    int best = std::numeric_limits<int>::max();
    for (std::size_t i = 0; i < kColours; ++i) {
      if (const int d = distance(palette_[i], colour); d < best) {
        best = d;
        index = static_cast<std::uint8_t>(i);
      }
    }
  }
  indices_.emplace(colour, index);
  return index;
}

void PaletteMap::map(const std::uint32_t* pixels, std::size_t count, std::uint8_t* indices) {
  // Runs of one colour are the rule: look up only where the colour changes.
  std::uint32_t last = 0;
  std::uint8_t lastIndex = 0;
  bool any = false;
  for (std::size_t i = 0; i < count; ++i) {
    // The top byte is masked off, so pixels that differ only there share one entry.
    const std::uint32_t colour = pixels[i] & 0xFFFFFFu;
    if (!any || colour != last) {
      last = colour;
      lastIndex = indexOf(colour);
      any = true;
    }
    indices[i] = lastIndex;
  }
}

}  // namespace drift::video
