// Any bytes through validate, walkTracks and describe: none of them may read
// outside the input, loop without end or crash, and what they return must hold
// together. A broken promise traps, so libFuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <span>

#include "songcheck.h"

namespace {

void require(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> image(data, size);
  using namespace drift::song;

  const std::vector<Problem> problems = validate(image);
  require(problems.size() <= kProblemLimit + 1);
  for (std::size_t i = 0; i < problems.size(); ++i) {
    require(problems[i].offset <= size);
    require(!problems[i].message.empty());
    if (i > 0) require(problems[i - 1].offset <= problems[i].offset);
  }

  const std::vector<TrackInfo> tracks = walkTracks(image);
  std::uint64_t expected = tracks.empty() ? 0 : tracks.front().offset;
  for (const TrackInfo& t : tracks) {
    require(t.offset == expected);  // back to back
    require(t.eventsOffset == t.offset + 2);
    require(t.size >= 1 && std::uint64_t{t.eventsOffset} + t.size <= size);
    expected = std::uint64_t{t.eventsOffset} + t.size;
  }

  if (problems.empty()) {
    // A valid image ends with its last track.
    require(!tracks.empty() && expected == size);
    require(!describe(image).empty());
  }
  return 0;
}
