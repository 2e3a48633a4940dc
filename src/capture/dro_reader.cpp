// Reading DRO files, the raw OPL captures of DOSBox: register writes and
// delays in milliseconds.
//
// Both versions begin with "DBRAWOPL" and two u16 version words (little-endian
// throughout): 2, 0 for version 2; 0, 1 for version 1 (which later tools call
// 0.1; some of its files carry garbage in the first word).
//
// Version 2 (DOSBox 0.73 on):
//   0x0C  u32  pairs of bytes in the data
//   0x10  u32  length in milliseconds (we count the delays instead)
//   0x14  u8   hardware: 0 OPL2, 1 two OPL2, 2 OPL3
//   0x15  u8   data format: 0, pairs (the only one there is)
//   0x16  u8   compression: 0, none (the only one there is)
//   0x17  u8   the short delay code: a pair (code, n) waits n + 1 ms
//   0x18  u8   the long delay code: a pair (code, n) waits (n + 1) * 256 ms
//   0x19  u8   codemap length, at most 128
//   0x1A  codemap: the register of each code 0..length-1
//   then the pairs (code, value): register codemap[code & 0x7F] := value, of
//   the second chip (or the OPL3's second bank) when bit 7 of the code is set.
//
// Version 1 (DOSBox 0.72 and before):
//   0x0C  u32  length in milliseconds (we count the delays instead)
//   0x10  u32  bytes of data
//   0x14  u8   hardware: 0 OPL2, 1 OPL3, 2 two OPL2; then three zero bytes
//              (the data begins at 0x18), or, in the earliest files, the data
//              itself at 0x15 (told apart by those bytes not all being 0)
//   then codes: 0x00 n       wait n + 1 ms
//               0x01 nn nn   wait nnnn + 1 ms
//               0x02, 0x03   the first, second chip (or OPL3 bank) from here on
//               0x04 rr vv   register rr := vv (for rr among 0x00..0x04)
//               rr vv        register rr := vv
//
// A DRO names no clock: the PC's OPL2 runs at 3,579,545 Hz, an OPL3 at
// 14,318,180 Hz (the same sample rate, 288 clocks a sample).
#include <cstdio>

#include "capture_reader.h"
#include "reader_detail.h"

namespace drift::capture {

namespace {

using detail::hex;
using detail::u16;
using detail::u32;

constexpr std::uint64_t kNanosPerMs = 1'000'000;

// The writes of a DRO with their milliseconds, whatever the version.
class DroWriter {
 public:
  DroWriter(CaptureFile& file, const CaptureLimits& limits, std::string& error)
      : file_(file), limits_(limits), error_(error), maxMs_(limits.maxLength / kNanosPerMs) {}

  bool wait(std::size_t at, std::uint64_t ms) {
    ms_ += ms;
    if (ms_ > maxMs_) return fail(at, "the delays pass " + formatSeconds(limits_.maxLength) + ", longer than drift plays");
    return true;
  }

  bool write(std::size_t at, bool high, std::uint8_t reg, std::uint8_t value) {
    if (high) {
      if (file_.chip == CaptureChip::Ymf262) {
        bank1_.write(reg, value, ms_ * kNanosPerMs);
      } else {
        ++second_;
      }
      return true;
    }
    if (file_.capture.writes.size() >= limits_.maxWrites) {
      return fail(at, "more than " + std::to_string(limits_.maxWrites) + " chip writes: more than drift plays");
    }
    file_.capture.writes.push_back({ms_ * kNanosPerMs, reg, value});
    return true;
  }

  bool fail(std::size_t at, const std::string& what) {
    error_ = "offset ";
    error_ += hex(at);
    error_ += ": ";
    error_ += what;
    return false;
  }

  // The length, and what was left out; false (with the error) when nothing
  // was for the first chip but something for another.
  bool finish() {
    file_.sourceLength = ms_;
    file_.capture.length = ms_ * kNanosPerMs;
    const std::string chip = detail::shortChipName(file_.chip);
    if (file_.capture.writes.empty() && (second_ || bank1_.writes)) {
      error_ = "a DRO with no write to the first ";
      error_ += chip;
      error_ += ": its ";
      error_ += std::to_string(second_ + bank1_.writes);
      error_ += second_ ? " writes are all for the second chip" : " writes are all to the OPL3's second register bank";
      return false;
    }
    if (second_) {
      file_.warnings.push_back((file_.dual ? "the second " : "writes for a second chip in a one-chip capture, ") +
                               chip + ": " + detail::countWrites(second_) + " left out");
    }
    bank1_.report(file_.warnings);
    return true;
  }

 private:
  CaptureFile& file_;
  const CaptureLimits& limits_;
  std::string& error_;
  std::uint64_t maxMs_;
  std::uint64_t ms_ = 0;
  std::uint64_t second_ = 0;
  detail::Opl3Bank bank1_;
};

// Hardware codes of the two versions, in the order each lists them.
bool setHardware(CaptureFile& file, std::uint8_t type, int version, std::string& error) {
  // Version 2: OPL2, two OPL2, OPL3. Version 1: OPL2, OPL3, two OPL2.
  const int kind = version == 2 ? type : type == 1 ? 2 : type == 2 ? 1 : type;
  switch (kind) {
    case 0: file.chip = CaptureChip::Ym3812; break;
    case 1: file.chip = CaptureChip::Ym3812; file.dual = true; break;
    case 2: file.chip = CaptureChip::Ymf262; break;
    default:
      error = "offset 0x14: hardware type " + std::to_string(type) + " is none a DRO " + std::to_string(version) +
              " knows (0, 1, 2)";
      return false;
  }
  file.clock = detail::ourClock(file.chip);
  return true;
}

std::optional<CaptureFile> readVersion2(std::span<const std::uint8_t> b, CaptureFile& file, std::string& error,
                                        const CaptureLimits& limits) {
  DroWriter out(file, limits, error);
  const std::size_t size = b.size();
  if (size < 0x1A) {
    out.fail(size, "the file ends inside the DRO 2 header (26 bytes and the codemap)");
    return std::nullopt;
  }
  if (!setHardware(file, b[0x14], 2, error)) return std::nullopt;
  if (b[0x15] != 0) {
    out.fail(0x15, "data format " + std::to_string(b[0x15]) + " is unknown (0: pairs of bytes)");
    return std::nullopt;
  }
  if (b[0x16] != 0) {
    out.fail(0x16, "compression " + std::to_string(b[0x16]) + " is unknown (0: none)");
    return std::nullopt;
  }
  const std::uint8_t shortDelay = b[0x17];
  const std::uint8_t longDelay = b[0x18];
  const std::size_t mapLength = b[0x19];
  if (mapLength > 128) {
    out.fail(0x19, "a codemap of " + std::to_string(mapLength) + " entries; codes reach 128 at most");
    return std::nullopt;
  }
  const std::size_t mapAt = 0x1A;
  if (size - mapAt < mapLength) {
    out.fail(size, "the file ends inside the codemap of " + std::to_string(mapLength) + " entries");
    return std::nullopt;
  }
  const std::size_t dataAt = mapAt + mapLength;
  const std::uint64_t pairs = u32(b, 0x0C);
  if (pairs * 2 > size - dataAt) {
    out.fail(0x0C, "the header gives " + std::to_string(pairs) + " pairs (" + std::to_string(pairs * 2) +
                       " bytes); the file has " + std::to_string(size - dataAt) + " after the codemap: it is cut short");
    return std::nullopt;
  }
  for (std::size_t i = 0; i < pairs; ++i) {
    const std::size_t at = dataAt + 2 * i;
    const std::uint8_t code = b[at];
    const std::uint8_t value = b[at + 1];
    bool ok = true;
    if (code == shortDelay) {
      ok = out.wait(at, value + 1u);
    } else if (code == longDelay) {
      ok = out.wait(at, (value + 1u) * 256u);
    } else {
      const std::size_t index = code & 0x7F;
      if (index >= mapLength) {
        out.fail(at, "code " + hex(code) + " lies beyond the codemap of " + std::to_string(mapLength) + " entries");
        return std::nullopt;
      }
      ok = out.write(at, (code & 0x80) != 0, b[mapAt + index], value);
    }
    if (!ok) return std::nullopt;
  }
  if (!out.finish()) return std::nullopt;
  return std::move(file);
}

std::optional<CaptureFile> readVersion1(std::span<const std::uint8_t> b, CaptureFile& file, std::string& error,
                                        const CaptureLimits& limits) {
  DroWriter out(file, limits, error);
  const std::size_t size = b.size();
  if (size < 0x15) {
    out.fail(size, "the file ends inside the DRO 1 header (21 or 24 bytes)");
    return std::nullopt;
  }
  if (!setHardware(file, b[0x14], 1, error)) return std::nullopt;
  // Three zero bytes after the hardware type: it is a u32, the data at 0x18.
  const bool wide = size >= 0x18 && b[0x15] == 0 && b[0x16] == 0 && b[0x17] == 0;
  const std::size_t dataAt = wide ? 0x18 : 0x15;
  const std::uint64_t bytes = u32(b, 0x10);
  if (bytes > size - dataAt) {
    out.fail(0x10, "the header gives " + std::to_string(bytes) + " bytes of data; the file has " +
                       std::to_string(size - dataAt) + " after the header: it is cut short");
    return std::nullopt;
  }
  const std::size_t end = dataAt + static_cast<std::size_t>(bytes);
  bool high = false;
  std::size_t p = dataAt;
  while (p < end) {
    const std::uint8_t code = b[p];
    // Operand bytes after the code: 1 for a short delay, 2 for a long delay
    // and an escaped write, 0 for a chip switch, 1 (the value) for a write.
    const std::size_t operands = code == 0x01 || code == 0x04 ? 2 : code == 0x02 || code == 0x03 ? 0 : 1;
    if (operands > end - p - 1) {
      out.fail(p, "code " + hex(code) + " is cut off by the end of the data");
      return std::nullopt;
    }
    bool ok = true;
    switch (code) {
      case 0x00: ok = out.wait(p, b[p + 1] + 1u); break;
      case 0x01: ok = out.wait(p, u16(b, p + 1) + 1u); break;
      case 0x02: high = false; break;
      case 0x03: high = true; break;
      case 0x04: ok = out.write(p, high, b[p + 1], b[p + 2]); break;
      default: ok = out.write(p, high, code, b[p + 1]); break;
    }
    if (!ok) return std::nullopt;
    p += 1 + operands;
  }
  if (!out.finish()) return std::nullopt;
  return std::move(file);
}

}  // namespace

std::optional<CaptureFile> readDro(std::span<const std::uint8_t> b, std::string& error, const CaptureLimits& limits) {
  static constexpr char kIdent[] = "DBRAWOPL";
  const std::size_t size = b.size();
  for (std::size_t i = 0; i < 8; ++i) {
    if (i >= size || b[i] != static_cast<std::uint8_t>(kIdent[i])) {
      error = "offset 0x0: not a DRO file: it does not begin with \"DBRAWOPL\"";
      return std::nullopt;
    }
  }
  if (size < 12) {
    error = "offset " + hex(size) + ": the file ends inside the DRO version";
    return std::nullopt;
  }
  CaptureFile file;
  file.format = CaptureFormat::Dro;
  file.capturedBytes = size;
  const std::uint32_t first = u16(b, 8);
  const std::uint32_t second = u16(b, 10);
  if (first == 2 && second == 0) {
    file.version = 2;
    return readVersion2(b, file, error, limits);
  }
  if (second == 1) {
    file.version = 1;
    return readVersion1(b, file, error, limits);
  }
  error = "offset 0x8: DRO version words " + std::to_string(first) + ", " + std::to_string(second) +
          ": neither version 2 (2, 0) nor version 1 (0, 1)";
  return std::nullopt;
}

}  // namespace drift::capture
