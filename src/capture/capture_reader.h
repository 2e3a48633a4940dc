// Reading captures that other programs made: the register writes of an OPL2
// (or a chip it can stand in for) with their times, ready for our chip.
//
// Three containers, told apart by their first bytes, never by the file name:
//
//   "Vgm "       VGM, any version 1.00 to 1.71 (layout in vgm_reader.cpp)
//   1F 8B        gzip: a VGM (a "VGZ") or a DRO inside, inflated with zlib
//   "DBRAWOPL"   DRO, the raw OPL capture of DOSBox, versions 1 and 2
//                (layout in dro_reader.cpp)
//
// What is played: one OPL2. A YM3812 is one; a YM3526 is its predecessor
// (an OPL2 without the wave select, which it leaves off); a YMF262 (OPL3)
// plays its first register bank as an OPL2 would. A capture that holds none
// of these is refused, naming what it holds. What the one OPL2 cannot play
// (the second chip of a dual set-up, the OPL3's second register bank and its
// OPL3 mode, other chips' writes in a VGM) is left out and said once in
// `warnings`.
//
// Times are nanoseconds from the start of the capture, as for our songs
// (src/songrun), so the same renderers take both:
//   - a DRO counts milliseconds: t = ms * 1,000,000, exactly;
//   - a VGM counts samples at 44,100 Hz, which fall between nanoseconds:
//     vgmSampleTime() (chip_clock.h) gives the nanosecond that puts the write
//     in the very chip sample in which the VGM sample begins.
//
// Hostile input: every offset, length and command is checked against the
// bytes before it is read; inflation stops at a cap; the writes and the
// length have caps (CaptureLimits). Broken files get an error naming the
// offset and the rule broken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vgm.h"

namespace drift::capture {

enum class CaptureFormat { Vgm, Dro };

// The chip a capture declares, and whether it is doubled.
enum class CaptureChip {
  Ym3812,  // OPL2
  Ym3526,  // OPL
  Ymf262,  // OPL3: its first register bank is played
};

// Where playback goes back to after the end: the first write of the loop
// (an index into `writes`, equal to its size when the loop holds none) and the
// loop's start time.
struct LoopPoint {
  std::size_t write = 0;
  std::uint64_t time = 0;  // ns
  friend bool operator==(const LoopPoint&, const LoopPoint&) = default;
};

struct CaptureFile {
  CaptureFormat format = CaptureFormat::Vgm;
  // VGM: the version as stored, BCD (0x151 is 1.51). DRO: the major number
  // (1 or 2).
  std::uint32_t version = 0;
  bool gzipped = false;
  std::size_t storedBytes = 0;    // the bytes handed in
  std::size_t capturedBytes = 0;  // the VGM or DRO itself (inflated when gzipped)

  CaptureChip chip = CaptureChip::Ym3812;
  bool dual = false;           // two such chips declared; the first is played
  std::uint32_t clock = 0;     // Hz, as declared (a DRO declares none: the PC's)

  // The writes of the chip played (registers 0x00..0xFF of the first chip or
  // bank), in time order, with `length` (ns, at least the last write's time),
  // the loop start time and the tags: ready for writeVgm or a renderer.
  Capture capture;
  std::optional<LoopPoint> loop;

  // The length as the format counts it: VGM samples at 44,100 Hz, or DRO
  // milliseconds.
  std::uint64_t sourceLength = 0;

  // What was left out, one line each, said once: "2,114 writes to the
  // second YM3812", "SN76489: 812 writes", ...
  std::vector<std::string> warnings;
};

// Caps that keep a hostile file from filling memory or time.
struct CaptureLimits {
  std::size_t maxInflated = std::size_t{64} << 20;   // bytes a gzip stream may inflate to
  std::size_t maxWrites = std::size_t{8} << 20;      // chip writes kept
  std::uint64_t maxLength = 24ull * 3600 * 1'000'000'000;  // ns
  // The work a second of sound may ask for (readCapture). A real OPL2 needs
  // about 23 us after each register write (and 3.3 us after choosing the
  // register), so it takes some 38,000 to 43,000 writes a second; the cap
  // leaves more than twice that for captures whose times were rounded or
  // bunched (a DRO counts whole milliseconds). A moment may bunch a burst
  // beyond the rate: a player setting every register at once is about 250.
  // A loop must keep to the rate on its own, pass after pass.
  std::uint64_t maxWritesPerSecond = 100'000;
  std::uint64_t maxWriteBurst = 4'096;
};

// The container the bytes begin with, if any: for a tool that takes a song
// image or a capture and must tell which it was given.
enum class CaptureKind { None, Vgm, Gzip, Dro };
CaptureKind sniffCapture(std::span<const std::uint8_t> bytes);

// Reads a VGM, a DRO or either of them gzipped. On failure returns nullopt
// and `error` says why: where the file is broken ("offset 0x1c: ..."), or
// what it holds when that is not for an OPL2 ("a VGM for SN76489 and
// YM2612: no YM3812, YM3526 or YMF262 to play"), or that its writes come
// faster than an OPL2 takes them (the limits' rate and burst; "loop of
// 65536 writes in 1 sample at 44100 Hz: ...").
std::optional<CaptureFile> readCapture(std::span<const std::uint8_t> bytes, std::string& error,
                                       const CaptureLimits& limits = {});

// The readers on their own (no gzip).
std::optional<CaptureFile> readVgm(std::span<const std::uint8_t> bytes, std::string& error,
                                   const CaptureLimits& limits = {});
std::optional<CaptureFile> readDro(std::span<const std::uint8_t> bytes, std::string& error,
                                   const CaptureLimits& limits = {});

// Time `t` of the loop (a write's time from loop->time on, or the length)
// moved on by `passes` loop lengths, exactly in the capture's own units: for
// a VGM the sample counts are added, not nanoseconds, so that every pass lands
// in the chip samples the file gives. `file.loop` must be set.
std::uint64_t loopedTime(const CaptureFile& file, std::uint64_t t, std::uint64_t passes);

// The capture played through, then its loop `loops` more times: every write
// at its exact time, the length at the end of the last pass, no loop. A
// capture without a loop comes back as it is.
Capture unrollLoops(const CaptureFile& file, unsigned loops);

// The lines of `drift-song info` for a capture, as (label, text): format,
// chip, length, loop, the tags it has, writes, and what was left out.
using CaptureReport = std::vector<std::pair<std::string, std::string>>;
CaptureReport describeCapture(const CaptureFile& file);

// The same as text: labels padded to 14 columns, one line each, as `info`
// prints a song image.
std::string formatReport(const CaptureReport& report);

// A time for messages and reports, in milliseconds (cut, not rounded):
// "166.729 s (2:46.729)".
std::string formatSeconds(std::uint64_t ns);

// Names for messages: "VGM 1.51", "DRO 2", "YM3812 (OPL2)".
std::string formatName(const CaptureFile& file);
std::string chipName(CaptureChip chip);

}  // namespace drift::capture
