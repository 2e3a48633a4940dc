// VGM: a log of the FM chip's register writes with their sample times, the
// form in which chip music is kept and exchanged. We write version 1.51 files
// for one YM3812; readVgm (capture_reader.h) reads them, and those of others.
//
// The file, as far as we use it (all fields little-endian, offsets in bytes;
// a "relative" offset counts from the field's own position):
//
//   0x00  "Vgm "           ident
//   0x04  u32  relative    end of file: file size - 4
//   0x08  u32              version, BCD: 0x00000151
//   0x14  u32  relative    GD3 tag, 0 when there is none
//   0x18  u32              total samples (44,100 per second)
//   0x1C  u32  relative    loop start (a command), 0 when the song does not loop
//   0x20  u32              loop length in samples
//   0x34  u32  relative    start of the commands (we write 0x4C: commands from 0x80 on)
//   0x50  u32              YM3812 clock in Hz (3,579,545); bit 30 would ask for a second chip
//
// Commands: 0x5A rr vv  YM3812 register rr := vv
//           0x61 nn nn  wait nnnn samples (1..65,535)
//           0x62 / 0x63 wait 735 / 882 samples
//           0x70..0x7F  wait 1..16 samples
//           0x66        end of the commands
//
// GD3 tag: "Gd3 ", version 0x00000100, u32 length of what follows, then eleven
// UTF-16LE strings each ended by a 0x0000: track title, the same in Japanese,
// game, Japanese game, system, Japanese system, author, Japanese author,
// release date, who made the file, notes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chip_clock.h"

namespace drift::capture {

// The 44,100 Hz samples and their times: chip_clock.h, shared with the chip.
using chipclock::kVgmSampleRate;
using chipclock::vgmRoundTrip;
using chipclock::vgmSampleAt;
using chipclock::vgmSampleTime;

inline constexpr std::uint32_t kVgmVersion = 0x151;
inline constexpr std::uint32_t kVgmHeaderSize = 0x80;

// The header's layout, shared by the writer (vgm.cpp) and the reader
// (vgm_reader.cpp, which draws the fields of every version): each field's
// offset in the file, "relative" ones counting from the field itself.
namespace vgmheader {
inline constexpr std::size_t kIdent = 0x00;         // "Vgm "
inline constexpr std::size_t kEof = 0x04;           // u32 relative: the end of the file
inline constexpr std::size_t kVersion = 0x08;       // u32 BCD
inline constexpr std::size_t kGd3 = 0x14;           // u32 relative: the GD3 tag, 0: none
inline constexpr std::size_t kTotalSamples = 0x18;  // u32
inline constexpr std::size_t kLoop = 0x1C;          // u32 relative: the loop's first command, 0: no loop
inline constexpr std::size_t kLoopSamples = 0x20;   // u32
inline constexpr std::size_t kData = 0x34;          // u32 relative: the commands (1.50 on)
inline constexpr std::size_t kYm3812Clock = 0x50;   // u32 Hz (1.51 on), as the other chips' clocks
inline constexpr std::size_t kYm3526Clock = 0x54;
inline constexpr std::size_t kYmf262Clock = 0x5C;
// The smallest header, and where the commands start when kData does not say.
inline constexpr std::size_t kMinSize = 0x40;
}  // namespace vgmheader

// The commands both sides know by name.
namespace vgmcommand {
inline constexpr std::uint8_t kYm3812 = 0x5A;  // rr vv: YM3812 register rr := vv
inline constexpr std::uint8_t kWait = 0x61;    // nn nn: wait nnnn samples
inline constexpr std::uint8_t kEnd = 0x66;     // the end of the commands
}  // namespace vgmcommand

// One register write of the chip, at a time in nanoseconds from the start of
// the capture.
struct ChipWrite {
  std::uint64_t time = 0;
  std::uint8_t reg = 0;
  std::uint8_t value = 0;
  friend bool operator==(const ChipWrite&, const ChipWrite&) = default;
};

struct Tags {
  std::string title;
  std::string author;
  std::string game;
  std::string system;
  std::string date;
  std::string creator;
  std::string notes;
};

struct Capture {
  std::vector<ChipWrite> writes;      // in time order
  std::uint64_t length = 0;           // ns; at least the last write's time
  std::optional<std::uint64_t> loop;  // ns: where playback goes back to, before `length`
  Tags tags;
};

// The capture as a VGM file: a write at t ns in VGM sample vgmSampleAt(t),
// the total and the loop in the same samples. Throws std::invalid_argument
// when the writes are out of time order, lie beyond `length`, the loop lies at
// or beyond `length`, or the length exceeds what the 32-bit sample counts hold.
std::vector<std::uint8_t> writeVgm(const Capture& capture);

// A VGM file written while the capture goes on, for captures too long to
// hold in memory: the commands as the writes come, and at the end the last
// wait, the end command and the tag, then the header, whose counts and
// offsets only the end knows and which goes in the kVgmHeaderSize bytes
// before the commands. The same writes give the bytes writeVgm gives.
class VgmWriter {
 public:
  // `loop`: the time (ns) playback goes back to, if the capture loops.
  explicit VgmWriter(std::optional<std::uint64_t> loop = std::nullopt);
  // Appends the commands of one write, and of the wait before it, to `out`.
  // Throws std::invalid_argument for a write before the previous one.
  void write(const ChipWrite& write, std::vector<std::uint8_t>& out);
  // Appends the end of a capture of `length` ns and its tag to `out`, and
  // returns the header. Throws std::invalid_argument as writeVgm does.
  std::vector<std::uint8_t> finish(std::uint64_t length, const Tags& tags, std::vector<std::uint8_t>& out);
  // The file's size so far, the header's place included.
  std::uint64_t size() const { return size_; }

 private:
  void markLoop(std::vector<std::uint8_t>& out);

  std::optional<std::uint64_t> loop_;
  std::uint64_t loopSample_ = 0;
  std::optional<std::uint64_t> loopOffset_;  // where the loop's first command lies in the file
  std::uint64_t at_ = 0;                     // samples waited so far
  std::uint64_t previousTime_ = 0;
  std::uint64_t size_ = kVgmHeaderSize;
};

}  // namespace drift::capture
