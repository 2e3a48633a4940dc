// What every capture the readers return must satisfy, whatever the bytes:
// a broken promise traps, so libFuzzer keeps the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "capture_reader.h"

namespace drift::capture::fuzz {

inline void require(bool ok) {
  if (!ok) __builtin_trap();
}

// Small enough caps that a run spends its time on the formats, not on
// gigantic outputs; the checks are the same at any cap.
inline CaptureLimits fuzzLimits() {
  CaptureLimits limits;
  limits.maxInflated = std::size_t{4} << 20;
  limits.maxWrites = 1 << 16;
  return limits;
}

inline void checkResult(const std::optional<CaptureFile>& file, const std::string& error, std::size_t size,
                        const CaptureLimits& limits) {
  if (!file) {
    require(!error.empty());
    return;
  }
  const Capture& c = file->capture;
  require(file->storedBytes == size || file->storedBytes == 0);
  require(c.writes.size() <= limits.maxWrites);
  require(c.length <= limits.maxLength);
  for (std::size_t i = 0; i < c.writes.size(); ++i) {
    require(c.writes[i].time <= c.length);
    if (i > 0) require(c.writes[i - 1].time <= c.writes[i].time);
  }
  require(file->loop.has_value() == c.loop.has_value());
  if (file->loop) {
    const LoopPoint& loop = *file->loop;
    require(loop.time == *c.loop && loop.time < c.length);
    require(loop.write <= c.writes.size());
    if (loop.write < c.writes.size()) require(c.writes[loop.write].time >= loop.time);
    if (loop.write > 0) require(c.writes[loop.write - 1].time <= loop.time);
  }
  if (file->loop) {
    // Two more passes of the loop: in time order, within the new length.
    const Capture unrolled = unrollLoops(*file, 2);
    require(unrolled.writes.size() == c.writes.size() + 2 * (c.writes.size() - file->loop->write));
    require(unrolled.length > c.length);
    for (std::size_t i = 1; i < unrolled.writes.size(); ++i) {
      require(unrolled.writes[i - 1].time <= unrolled.writes[i].time);
    }
    if (!unrolled.writes.empty()) require(unrolled.writes.back().time <= unrolled.length);
  }
  for (const std::string& w : file->warnings) require(!w.empty());
  require(!formatReport(describeCapture(*file)).empty());

  // What was read can be written as our VGM and read back to the same writes.
  std::string again;
  const auto copy = readVgm(writeVgm(c), again);
  require(copy.has_value());
  require(copy->capture.writes.size() == c.writes.size());
  for (std::size_t i = 0; i < c.writes.size(); ++i) {
    require(copy->capture.writes[i].reg == c.writes[i].reg && copy->capture.writes[i].value == c.writes[i].value);
    require(copy->capture.writes[i].time == vgmRoundTrip(c.writes[i].time));
  }
  // The loop survives; its first write may move earlier, onto writes of the
  // loop's own 44,100 Hz sample that came before the loop command.
  require(copy->loop.has_value() == file->loop.has_value());
  if (copy->loop) require(copy->loop->write <= file->loop->write);
}

}  // namespace drift::capture::fuzz
