// Any bytes through the art readers (ANSi and BinaryText), loose and strict:
// nothing may read outside the input, loop without end or crash; a picture
// is whole rows of 80 cells, at most kMaxColourRows, which the coloured
// block takes; a refusal is a SourceError. A broken promise traps, so
// libFuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "art.h"
#include "docconv.h"

namespace {

void require(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace drift::docconv;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const ArtFormat format : {ArtFormat::kAnsi, ArtFormat::kBinaryText}) {
    for (const bool strict : {false, true}) {
      try {
        const Art art = convertArt(format, bytes, "fuzz", {strict});
        require(!art.cells.empty() && art.cells.size() % (2 * kRowColumns) == 0);
        require(art.cells.size() / (2 * kRowColumns) <= kMaxColourRows);
        const auto block = assembleColourBlock(std::vector<std::uint8_t>(viewer::kMessageRegionSize, ' '), art.cells);
        require(block.size() == viewer::kMessageRegionSize + art.cells.size() + viewer::kColourTrailerBytes);
      } catch (const SourceError&) {
      }
    }
  }
  return 0;
}
