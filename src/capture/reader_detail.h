// What the VGM and DRO readers share: bounded little-endian reads, the
// writes kept with their caps, and the tally of what was left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "capture_reader.h"

namespace drift::capture::detail {

std::string hex(std::uint64_t v);

// "YM3812", "YM3526", "YMF262".
std::string shortChipName(CaptureChip chip);

// The clock we run a capture's chip at: the PC's 3,579,545 Hz, an OPL3 at
// four times that.
constexpr std::uint32_t ourClock(CaptureChip chip) {
  return chip == CaptureChip::Ymf262 ? 4 * chipclock::kMasterClock : chipclock::kMasterClock;
}

// A u16 or u32 at `at`; the caller has checked that the bytes are there.
inline std::uint32_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8);
}
inline std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) |
         static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Counts of what the one chip does not play, by what it is, in the order
// first met; each becomes one warning.
class LeftOut {
 public:
  // `writes`: the things counted are register writes (otherwise data blocks
  // and the like, counted as they come).
  void add(const std::string& what, bool writes = true, std::uint64_t n = 1) {
    for (Entry& e : entries_) {
      if (e.what == what) {
        e.count += n;
        return;
      }
    }
    entries_.push_back({what, n, writes});
  }
  bool empty() const { return entries_.empty(); }
  // "SN76489: 812 writes left out" for each, into `warnings`.
  void report(std::vector<std::string>& warnings) const;
  // "SN76489 (812 writes) and YM2612 (40 writes)".
  std::string list() const;

 private:
  struct Entry {
    std::string what;
    std::uint64_t count;
    bool writes;
  };
  std::vector<Entry> entries_;
};

// "1 write", "2 writes".
std::string countWrites(std::uint64_t n);

// The OPL3's second register bank: left out, with the moment the capture
// turns on OPL3 mode (bit 0 of register 0x105), if it does.
struct Opl3Bank {
  std::uint64_t writes = 0;
  bool newMode = false;
  std::uint64_t newModeAt = 0;  // ns

  void write(std::uint8_t reg, std::uint8_t value, std::uint64_t time) {
    ++writes;
    if (reg == 0x05 && (value & 1) && !newMode) {
      newMode = true;
      newModeAt = time;
    }
  }
  void report(std::vector<std::string>& warnings) const;
};

}  // namespace drift::capture::detail
