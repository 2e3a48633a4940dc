// Reading VGM files of any version, 1.00 to 1.71, for the OPL2 among their
// chips. readVgm goes in stages (at the end of this file): the header's
// layout, the chip played, the commands, the loop, what was left out, the
// GD3 tag. The fields the writer shares are named in vgm.h (vgmheader).
//
// Header (little-endian; "rel" offsets count from the field's own position;
// a field at or after the start of the commands reads as 0, and a field a
// version does not have as well):
//
//   0x00  "Vgm "
//   0x04  u32 rel  end of file (0 in some old files: the file's size)
//   0x08  u32      version, BCD: 0x00000171 is 1.71
//   0x0C  u32      SN76489 clock          0x10  YM2413 clock
//   0x14  u32 rel  GD3 tag, 0: none
//   0x18  u32      total samples (44,100 a second; we count the waits instead)
//   0x1C  u32 rel  loop start (a command), 0: no loop
//   0x20  u32      loop length in samples (we count the waits instead)
//   0x2C  YM2612, 0x30 YM2151 clocks (1.10 on)
//   0x34  u32 rel  start of the commands (1.50 on; 0 or older: 0x40)
//   0x38 .. 0x74   SegaPCM .. AY8910 clocks (1.51 on): 0x50 YM3812,
//                  0x54 YM3526, 0x58 Y8950, 0x5C YMF262
//   0x80 .. 0xB4   GameBoy .. QSound clocks (1.61 on)
//   0xB8 .. 0xE0   SCSP .. GA20 clocks (1.71)
//
// A clock's bit 30 declares two such chips; bits 31 and 30 are flags, the
// rest is the clock in Hz, 0 when the chip is absent.
//
// Commands (operands after the command byte):
//   0x30..0x3F  1 byte   (0x30 second SN76489, 0x3F its stereo)
//   0x40..0x4E  2 bytes from 1.60 on, 1 before
//   0x4F, 0x50  1 byte   SN76489 (Game Gear stereo, write)
//   0x51..0x5F  aa dd    register aa := dd of YM2413, YM2612 port 0, port 1,
//                        YM2151, YM2203, YM2608 p0, p1, YM2610 p0, p1,
//                        YM3812 (0x5A), YM3526 (0x5B), Y8950, YMZ280B,
//                        YMF262 port 0 (0x5E), port 1 (0x5F)
//   0x61 nn nn  wait nnnn samples;  0x62 wait 735;  0x63 wait 882
//   0x66        end of the commands
//   0x67 0x66 tt ss ss ss ss <data>   a data block of ss bytes (bit 31: second chip)
//   0x68 0x66 cc oo oo oo dd dd dd ss ss ss   a PCM RAM copy
//   0x70..0x7F  wait 1..16 samples
//   0x80..0x8F  YM2612 DAC write from the data block, then wait 0..15 samples
//   0x90..0x95  DAC stream control: 4, 4, 5, 10, 1, 4 bytes
//   0xA0..0xBF  2 bytes  (0xA1..0xAF: the second chip of 0x51..0x5F)
//   0xC0..0xDF  3 bytes
//   0xE0..0xFF  4 bytes
// Any other command byte has no length we could skip by: the file is refused.
//
// GD3 tag: "Gd3 ", u32 version, u32 length of what follows, then eleven
// UTF-16LE strings, each ended by 0x0000: title, title (Japanese), game,
// game (Japanese), system, system (Japanese), author, author (Japanese),
// date, who made the file, notes.
#include <array>
#include <cmath>
#include <cstdio>

#include "capture_reader.h"
#include "reader_detail.h"
#include "utf8.h"
#include "vgm.h"

namespace drift::capture {

namespace {

using detail::hex;
using detail::shortChipName;
using detail::u16;
using detail::u32;

using vgmheader::kMinSize;
constexpr std::uint32_t kMaxVersion = 0x171;
constexpr std::uint32_t kDualBit = 0x40000000;
constexpr std::uint32_t kClockMask = 0x3FFFFFFF;

struct ChipField {
  std::size_t offset;
  const char* name;
  std::uint32_t since;  // version
};

// The header's chip clocks: what a file holds, for messages.
constexpr ChipField kChips[] = {
    {0x0C, "SN76489", 0x100}, {0x10, "YM2413", 0x100},   {0x2C, "YM2612", 0x110},  {0x30, "YM2151", 0x110},
    {0x38, "Sega PCM", 0x151}, {0x40, "RF5C68", 0x151},  {0x44, "YM2203", 0x151},  {0x48, "YM2608", 0x151},
    {0x4C, "YM2610", 0x151},  {0x50, "YM3812", 0x151},   {0x54, "YM3526", 0x151},  {0x58, "Y8950", 0x151},
    {0x5C, "YMF262", 0x151},  {0x60, "YMF278B", 0x151},  {0x64, "YMF271", 0x151},  {0x68, "YMZ280B", 0x151},
    {0x6C, "RF5C164", 0x151}, {0x70, "PWM", 0x151},      {0x74, "AY8910", 0x151},  {0x80, "GameBoy DMG", 0x161},
    {0x84, "NES APU", 0x161}, {0x88, "MultiPCM", 0x161}, {0x8C, "uPD7759", 0x161}, {0x90, "OKIM6258", 0x161},
    {0x98, "OKIM6295", 0x161}, {0x9C, "K051649", 0x161}, {0xA0, "K054539", 0x161}, {0xA4, "HuC6280", 0x161},
    {0xA8, "C140", 0x161},    {0xAC, "K053260", 0x161},  {0xB0, "Pokey", 0x161},   {0xB4, "QSound", 0x161},
    {0xB8, "SCSP", 0x171},    {0xC0, "WonderSwan", 0x171}, {0xC4, "VSU", 0x171},   {0xC8, "SAA1099", 0x171},
    {0xCC, "ES5503", 0x171},  {0xD0, "ES5506", 0x171},   {0xD8, "X1-010", 0x171},  {0xDC, "C352", 0x171},
    {0xE0, "GA20", 0x171},
};

// The chip a register-write command addresses, for the tally of what is
// left out ("" for commands that are not one chip's writes).
std::string commandChip(std::uint8_t cmd) {
  static constexpr const char* k5x[] = {"YM2413", "YM2612", "YM2612", "YM2151",  "YM2203",  "YM2608", "YM2608",
                                        "YM2610", "YM2610", "YM3812", "YM3526",  "Y8950",   "YMZ280B", "YMF262",
                                        "YMF262"};
  static constexpr const char* kBx[] = {"RF5C68",  "RF5C164", "PWM",     "GameBoy DMG", "NES APU",    "MultiPCM",
                                        "uPD7759", "OKIM6258", "OKIM6295", "HuC6280",   "K053260",    "Pokey",
                                        "WonderSwan", "SAA1099", "ES5506", "GA20"};
  static constexpr const char* kCx[] = {"Sega PCM", "RF5C68", "RF5C164", "MultiPCM", "QSound",
                                        "SCSP",     "WonderSwan", "VSU", "X1-010"};
  static constexpr const char* kDx[] = {"YMF278B", "YMF271", "K051649", "K054539", "C140", "ES5503", "ES5506"};
  if (cmd == 0x4F || cmd == 0x50) return "SN76489";
  if (cmd == 0x30 || cmd == 0x3F) return "the second SN76489";
  if (cmd >= 0x51 && cmd <= 0x5F) return k5x[cmd - 0x51];
  if (cmd == 0xA0) return "AY8910";
  if (cmd >= 0xA1 && cmd <= 0xAF) return std::string("the second ") + k5x[cmd - 0xA1];
  if (cmd >= 0xB0 && cmd <= 0xBF) return kBx[cmd - 0xB0];
  if (cmd >= 0xC0 && cmd <= 0xC8) return kCx[cmd - 0xC0];
  if (cmd >= 0xD0 && cmd <= 0xD6) return kDx[cmd - 0xD0];
  if (cmd == 0xE1) return "C352";
  if (cmd >= 0x80 && cmd <= 0x8F) return "YM2612 (DAC)";
  if (cmd >= 0x90 && cmd <= 0x95) return "DAC streams";
  if (cmd == 0x67) return "data blocks";
  if (cmd == 0x68 || cmd == 0xE0) return "PCM data";
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "command 0x%02x", cmd);
  return buffer;
}

// The bytes a command takes, itself included; 0 when the byte is no command
// (0x67, whose length is in its operands, is handled apart).
std::size_t commandLength(std::uint8_t cmd, std::uint32_t version) {
  if (cmd >= 0x30 && cmd <= 0x3F) return 2;
  if (cmd >= 0x40 && cmd <= 0x4E) return version >= 0x160 ? 3 : 2;
  if (cmd == 0x4F || cmd == 0x50) return 2;
  if (cmd >= 0x51 && cmd <= 0x5F) return 3;
  if (cmd == 0x61) return 3;
  if (cmd == 0x62 || cmd == 0x63 || cmd == 0x66) return 1;
  if (cmd == 0x68) return 12;
  if (cmd >= 0x70 && cmd <= 0x8F) return 1;
  switch (cmd) {
    case 0x90: case 0x91: case 0x95: return 5;
    case 0x92: return 6;
    case 0x93: return 11;
    case 0x94: return 2;
    default: break;
  }
  if (cmd >= 0xA0 && cmd <= 0xBF) return 3;
  if (cmd >= 0xC0 && cmd <= 0xDF) return 4;
  if (cmd >= 0xE0) return 5;
  return 0;
}

// Tag text for one line: control characters (a hostile tag could carry
// terminal escapes) become spaces, runs of blanks shrink to one.
std::string cleanTag(const std::string& text) {
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const bool blank = b < 0x20 || b == 0x7F;
    if (blank || c == ' ') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// UTF-8 of a code point that passes as text: C1 controls and unpaired
// surrogates become U+FFFD.
void appendText(std::string& out, char32_t cp) {
  if ((cp >= 0x80 && cp < 0xA0) || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD;
  utf8::append(out, cp);
}

// The tag at `at`, or a warning when it is broken (the music still plays).
void readGd3(std::span<const std::uint8_t> b, std::uint64_t tagAt, std::size_t end, CaptureFile& file) {
  auto broken = [&](const std::string& why) {
    std::string w = "the GD3 tag at offset ";
    w += hex(tagAt);
    w += " is broken (";
    w += why;
    w += "): its tags are left out";
    file.warnings.push_back(w);
  };
  if (tagAt < kMinSize || tagAt > end || end - tagAt < 12) return broken("it lies outside the file");
  const auto at = static_cast<std::size_t>(tagAt);
  if (!(b[at] == 'G' && b[at + 1] == 'd' && b[at + 2] == '3' && b[at + 3] == ' ')) {
    return broken("it does not begin with \"Gd3 \"");
  }
  const std::uint32_t length = u32(b, at + 8);
  if (length > end - at - 12) return broken("its length runs past the end of the file");
  const std::size_t stop = at + 12 + length;
  std::array<std::string, 11> fields;
  std::size_t q = at + 12;
  for (std::string& field : fields) {
    bool ended = false;
    while (q + 2 <= stop) {
      char32_t unit = u16(b, q);
      q += 2;
      if (unit == 0) {
        ended = true;
        break;
      }
      if (unit >= 0xD800 && unit < 0xDC00 && q + 2 <= stop) {
        const char32_t low = u16(b, q);
        if (low >= 0xDC00 && low < 0xE000) {
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          q += 2;
        }
      }
      appendText(field, unit);
    }
    if (!ended) break;  // a tag cut short keeps the strings it has
  }
  // The English name, or the Japanese one when that is all there is.
  auto pick = [&](int english, int japanese) {
    std::string s = cleanTag(fields[english]);
    return s.empty() ? cleanTag(fields[japanese]) : s;
  };
  Tags& t = file.capture.tags;
  t.title = pick(0, 1);
  t.game = pick(2, 3);
  t.system = pick(4, 5);
  t.author = pick(6, 7);
  t.date = cleanTag(fields[8]);
  t.creator = cleanTag(fields[9]);
  t.notes = cleanTag(fields[10]);
}

std::string versionText(std::uint32_t v) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%x.%02x", v >> 8, v & 0xFF);
  return buffer;
}

// The stages of a read. Each says a refusal in `error` ("offset 0x1c: the
// rule", or the rule alone where no offset is to blame) and returns false.

// A refusal at offset `at`.
bool fail(std::string& error, std::size_t at, const std::string& what) {
  error = "offset ";
  error += hex(at);
  error += ": ";
  error += what;
  return false;
}

// What the header says of the file's layout.
struct Layout {
  std::size_t end = 0;        // the file's end as the header gives it; bytes after it are ignored
  std::uint32_t version = 0;  // BCD
  std::size_t dataStart = 0;  // the first command
  // A header field: 0 when the commands begin before it or the version lacks it.
  std::uint32_t field(std::span<const std::uint8_t> b, std::size_t offset, std::uint32_t since) const {
    if (version < since || offset + 4 > dataStart) return 0;
    return u32(b, offset);
  }
};

// The header: its ident, the end of the file, the version and the start of
// the commands, checked against the file's size.
bool readLayout(std::span<const std::uint8_t> b, Layout& layout, CaptureFile& file, std::string& error) {
  const std::size_t size = b.size();
  if (size < 4 || !(b[vgmheader::kIdent] == 'V' && b[1] == 'g' && b[2] == 'm' && b[3] == ' ')) {
    return fail(error, vgmheader::kIdent, "not a VGM file: it does not begin with \"Vgm \"");
  }
  if (size < kMinSize) {
    return fail(error, size,
                "the file ends inside the VGM header (64 bytes at least; the file has " + std::to_string(size) + ")");
  }
  layout.end = size;
  if (const std::uint32_t eof = u32(b, vgmheader::kEof); eof != 0) {
    const std::uint64_t stated = std::uint64_t{eof} + vgmheader::kEof;
    if (stated > size) {
      return fail(error, vgmheader::kEof,
                  "the header gives the file " + std::to_string(stated) + " bytes; it has " + std::to_string(size) +
                      ": it is cut short");
    }
    if (stated < kMinSize) return fail(error, vgmheader::kEof, "the end of the file lies inside the header");
    layout.end = static_cast<std::size_t>(stated);
  }

  layout.version = u32(b, vgmheader::kVersion);
  file.version = layout.version;
  if (layout.version < 0x100 || layout.version > 0x1FF) {
    return fail(error, vgmheader::kVersion, "version " + hex(layout.version) + " is no VGM version (1.00 to 1.71)");
  }
  if (layout.version > kMaxVersion) {
    file.warnings.push_back("version " + versionText(layout.version) + " is newer than 1.71: read as 1.71");
  }

  layout.dataStart = kMinSize;
  if (layout.version >= 0x150) {
    if (const std::uint32_t rel = u32(b, vgmheader::kData); rel != 0) {
      const std::uint64_t at = std::uint64_t{rel} + vgmheader::kData;
      if (at < kMinSize || at >= layout.end) {
        return fail(error, vgmheader::kData,
                    "the commands start at " + hex(at) + ", outside the file or inside the first 64 bytes");
      }
      layout.dataStart = static_cast<std::size_t>(at);
    }
  }
  return true;
}

// The chip played and the commands that address it: the first chip (or
// bank 0), the second chip, the OPL3's bank 1 and the second OPL3's bank 1
// (0: none). `held` names every chip the header declares, for messages.
struct PlayedChip {
  std::uint8_t play = 0, second = 0, bank1 = 0, secondBank1 = 0;
  std::string held;
};

// The one chip of the OPL family played: a YM3812, else a YM3526, else a
// YMF262; refused when the header declares none of them.
bool choosePlayedChip(std::span<const std::uint8_t> b, const Layout& layout, PlayedChip& chip, CaptureFile& file,
                      std::string& error) {
  int heldCount = 0;
  for (const ChipField& field : kChips) {
    const std::uint32_t clock = layout.field(b, field.offset, field.since);
    if ((clock & kClockMask) == 0) continue;
    if (!chip.held.empty()) chip.held += ", ";
    if (clock & kDualBit) chip.held += "two ";
    chip.held += field.name;
    ++heldCount;
  }

  std::uint32_t clockField = 0;
  if (const std::uint32_t c = layout.field(b, vgmheader::kYm3812Clock, 0x151); c & kClockMask) {
    file.chip = CaptureChip::Ym3812;
    clockField = c;
    chip.play = vgmcommand::kYm3812;
    chip.second = 0xAA;
  } else if (const std::uint32_t c3526 = layout.field(b, vgmheader::kYm3526Clock, 0x151); c3526 & kClockMask) {
    file.chip = CaptureChip::Ym3526;
    clockField = c3526;
    chip.play = 0x5B;
    chip.second = 0xAB;
  } else if (const std::uint32_t c262 = layout.field(b, vgmheader::kYmf262Clock, 0x151); c262 & kClockMask) {
    file.chip = CaptureChip::Ymf262;
    clockField = c262;
    chip.play = 0x5E;
    chip.bank1 = 0x5F;
    chip.second = 0xAE;
    chip.secondBank1 = 0xAF;
  } else {
    if (heldCount == 0) {
      error = "a VGM " + versionText(layout.version) + " that declares no chip: no YM3812, YM3526 or YMF262 to play";
    } else {
      error = "a VGM for ";
      error += chip.held;
      error += ": no YM3812, YM3526 or YMF262 to play";
    }
    return false;
  }
  file.clock = clockField & kClockMask;
  file.dual = (clockField & kDualBit) != 0;
  // Our chip runs at the PC's 3,579,545 Hz (an OPL3 at four times that): a
  // capture of a chip clocked otherwise plays off pitch, and is told so.
  const double asOpl2 = file.chip == CaptureChip::Ymf262 ? file.clock / 4.0 : file.clock;
  constexpr double kOurs = chipclock::kMasterClock;
  if (std::fabs(asOpl2 / kOurs - 1) > 0.001) {
    const long cents = std::lround(std::fabs(1200 * std::log2(asOpl2 / kOurs)));
    file.warnings.push_back("the capture's " + shortChipName(file.chip) + " runs at " + std::to_string(file.clock) +
                            " Hz, ours at " + std::to_string(detail::ourClock(file.chip)) +
                            " Hz: pitches come out " + std::to_string(cents) +
                            (asOpl2 > kOurs ? " cents lower and envelopes slower"
                                            : " cents higher and envelopes faster"));
  }
  return true;
}

// What the commands held besides the played chip's writes, and where the
// loop's command came.
struct CommandsRead {
  std::size_t end = 0;  // the end command (0x66)
  std::uint64_t samples = 0;
  std::optional<std::uint64_t> loopSample;  // the samples before the loop's command, when one was found
  std::size_t loopWrite = 0;                // the writes before it
  detail::LeftOut leftOut;
  detail::Opl3Bank bank1;
  std::uint64_t secondWrites = 0;
};

// The commands from the first to the end command: the played chip's writes
// with their times, the waits, and a tally of the rest; refused when a
// command is unknown or cut off, or the file passes the limits.
bool readCommands(std::span<const std::uint8_t> b, const Layout& layout, const PlayedChip& chip,
                  std::uint64_t loopAt, const CaptureLimits& limits, CommandsRead& read, CaptureFile& file,
                  std::string& error) {
  const std::uint64_t maxSamples = vgmSampleAt(limits.maxLength);
  const std::size_t end = layout.end;
  std::vector<ChipWrite>& writes = file.capture.writes;
  std::uint64_t sample = 0;
  std::size_t p = layout.dataStart;
  for (;;) {
    if (p >= end) {
      return fail(error, p, "the commands run to the end of the file without their end (0x66): it is cut short");
    }
    if (p == loopAt) {
      read.loopSample = sample;
      read.loopWrite = writes.size();
    }
    const std::uint8_t cmd = b[p];
    std::size_t length = commandLength(cmd, layout.version);
    if (cmd == 0x67) {
      if (end - p < 7) return fail(error, p, "a data block (0x67) is cut off by the end of the file");
      if (b[p + 1] != 0x66) return fail(error, p + 1, "a data block (0x67) without its 0x66 after the command");
      const std::uint64_t blockSize = u32(b, p + 3) & 0x7FFFFFFF;
      if (blockSize > end - p - 7) {
        return fail(error, p + 3,
                    "a data block of " + std::to_string(blockSize) + " bytes runs past the end of the file");
      }
      length = static_cast<std::size_t>(7 + blockSize);
    } else if (length == 0) {
      return fail(error, p, "command " + hex(cmd) + " is no VGM command");
    }
    if (length > end - p) return fail(error, p, "command " + hex(cmd) + " is cut off by the end of the file");

    std::uint64_t wait = 0;
    if (cmd == vgmcommand::kEnd) break;
    if (cmd == chip.play) {
      if (writes.size() >= limits.maxWrites) {
        return fail(error, p, "more than " + std::to_string(limits.maxWrites) + " chip writes: more than drift plays");
      }
      writes.push_back({vgmSampleTime(sample), b[p + 1], b[p + 2]});
    } else if (chip.bank1 && cmd == chip.bank1) {
      read.bank1.write(b[p + 1], b[p + 2], vgmSampleTime(sample));
    } else if (cmd == chip.second || (chip.secondBank1 && cmd == chip.secondBank1)) {
      ++read.secondWrites;
    } else if (cmd == vgmcommand::kWait) {
      wait = u16(b, p + 1);
    } else if (cmd == 0x62) {
      wait = 735;
    } else if (cmd == 0x63) {
      wait = 882;
    } else if (cmd >= 0x70 && cmd <= 0x7F) {
      wait = cmd - 0x6F;
    } else {
      if (cmd >= 0x80 && cmd <= 0x8F) wait = cmd - 0x80;
      // Data blocks, PCM copies and stream control are counted as they come.
      const bool isWrite = !(cmd == 0x67 || cmd == 0x68 || cmd == 0xE0 || (cmd >= 0x90 && cmd <= 0x95));
      read.leftOut.add(commandChip(cmd), isWrite);
    }
    sample += wait;
    if (sample > maxSamples) {
      return fail(error, p, "the waits pass " + formatSeconds(limits.maxLength) + ", longer than drift plays");
    }
    p += length;
  }
  read.end = p;
  read.samples = sample;
  return true;
}

// The loop the header points to, when it is one that plays: else a note
// says why the capture plays without it.
void settleLoop(std::uint64_t loopAt, const Layout& layout, const CommandsRead& read, CaptureFile& file) {
  if (!loopAt) return;
  if (!read.loopSample) {
    const char* where =
        loopAt < layout.dataStart || loopAt > read.end ? "outside the commands" : "inside a command";
    file.warnings.push_back("the loop offset points to " + hex(loopAt) + ", " + where + ": played without a loop");
  } else if (loopAt == read.end) {
    file.warnings.push_back("the loop starts at the end of the commands: played without a loop");
  } else if (*read.loopSample >= read.samples) {
    // Writes with no wait after them: a loop of them would take no time.
    const std::size_t n = file.capture.writes.size() - read.loopWrite;
    file.warnings.push_back("the loop holds no time (" + std::to_string(n) + (n == 1 ? " write" : " writes") +
                            ", 0 samples): played without a loop");
  } else {
    file.loop = LoopPoint{read.loopWrite, vgmSampleTime(*read.loopSample)};
    file.capture.loop = file.loop->time;
  }
}

// What was left out, said once each; refused when the played chip got no
// write at all while others did (the capture is of another chip).
bool reportLeftOut(const PlayedChip& chip, const CommandsRead& read, CaptureFile& file, std::string& error) {
  const std::string name = shortChipName(file.chip);
  if (file.capture.writes.empty() && (read.secondWrites > 0 || read.bank1.writes > 0 || !read.leftOut.empty())) {
    error = "a VGM for ";
    error += chip.held;
    error += " with no write to the first " + name + ": its commands are for ";
    detail::LeftOut all = read.leftOut;
    if (read.secondWrites) all.add("the second " + name, true, read.secondWrites);
    if (read.bank1.writes) all.add("the YMF262's second register bank", true, read.bank1.writes);
    error += all.list();
    return false;
  }
  if (read.secondWrites) {
    file.warnings.push_back("the second " + name + ": " + detail::countWrites(read.secondWrites) + " left out");
  }
  read.bank1.report(file.warnings);
  read.leftOut.report(file.warnings);
  return true;
}

}  // namespace

std::optional<CaptureFile> readVgm(std::span<const std::uint8_t> b, std::string& error, const CaptureLimits& limits) {
  CaptureFile file;
  file.format = CaptureFormat::Vgm;
  file.capturedBytes = b.size();
  Layout layout;
  if (!readLayout(b, layout, file, error)) return std::nullopt;
  PlayedChip chip;
  if (!choosePlayedChip(b, layout, chip, file, error)) return std::nullopt;

  const std::uint32_t loopRel = u32(b, vgmheader::kLoop);
  const std::uint64_t loopAt = loopRel ? std::uint64_t{loopRel} + vgmheader::kLoop : 0;
  CommandsRead read;
  if (!readCommands(b, layout, chip, loopAt, limits, read, file, error)) return std::nullopt;
  file.sourceLength = read.samples;
  file.capture.length = vgmSampleTime(read.samples);
  settleLoop(loopAt, layout, read, file);
  if (!reportLeftOut(chip, read, file, error)) return std::nullopt;

  if (const std::uint32_t gd3 = u32(b, vgmheader::kGd3); gd3 != 0) {
    readGd3(b, std::uint64_t{gd3} + vgmheader::kGd3, layout.end, file);
  }
  return file;
}

}  // namespace drift::capture
