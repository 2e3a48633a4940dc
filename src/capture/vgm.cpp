#include "vgm.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "utf8.h"

namespace drift::capture {

namespace {

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;

// Header fields.
constexpr std::size_t kEofField = 0x04;
constexpr std::size_t kVersionField = 0x08;
constexpr std::size_t kGd3Field = 0x14;
constexpr std::size_t kTotalField = 0x18;
constexpr std::size_t kLoopField = 0x1C;
constexpr std::size_t kLoopSamplesField = 0x20;
constexpr std::size_t kDataField = 0x34;
constexpr std::size_t kYm3812Field = 0x50;
constexpr std::size_t kYm3526Field = 0x54;
constexpr std::size_t kYmf262Field = 0x5C;

constexpr std::uint8_t kCmdYm3812 = 0x5A;
constexpr std::uint8_t kCmdWait = 0x61;
constexpr std::uint8_t kCmdWait735 = 0x62;
constexpr std::uint8_t kCmdWait882 = 0x63;
constexpr std::uint8_t kCmdEnd = 0x66;

constexpr std::uint32_t kGd3Version = 0x100;
constexpr int kGd3Strings = 11;
// Above this a GD3 tag is not a tag but a broken file.
constexpr std::uint32_t kGd3MaxLength = 1 << 20;

void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void append16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void appendWait(std::vector<std::uint8_t>& out, std::uint64_t samples) {
  while (samples > 0) {
    if (samples <= 16) {
      out.push_back(static_cast<std::uint8_t>(0x70 + samples - 1));
      return;
    }
    const std::uint64_t step = samples < 0xFFFF ? samples : 0xFFFF;
    out.push_back(kCmdWait);
    append16(out, static_cast<std::uint16_t>(step));
    samples -= step;
  }
}

// UTF-8 to UTF-16LE, ended by 0x0000; a byte that does not decode becomes U+FFFD.
void appendUtf16(std::vector<std::uint8_t>& out, const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    bool ok = extra >= 0 && i + extra < text.size();
    for (int k = 1; ok && k <= extra; ++k) {
      const auto c = static_cast<std::uint8_t>(text[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (ok && (cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))) ok = false;
    if (!ok) {
      cp = 0xFFFD;
      extra = 0;
    }
    i += 1 + extra;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      append16(out, static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
      append16(out, static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      append16(out, static_cast<std::uint16_t>(cp));
    }
  }
  append16(out, 0);
}

std::string hex(std::size_t v) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%zx", v);
  return buffer;
}

}  // namespace

std::uint64_t sampleAt(std::uint64_t time) {
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(time) * kVgmSampleRate / kNanosPerSecond);
}

VgmWriter::VgmWriter(std::optional<std::uint64_t> loop) : loop_(loop) {
  if (loop_) loopSample_ = sampleAt(*loop_);
}

void VgmWriter::markLoop(std::vector<std::uint8_t>& out) {
  // The loop begins with the first command at or after its time; before that
  // command the waits are split at the loop's sample.
  if (!loop_ || loopOffset_) return;
  const std::size_t before = out.size();
  appendWait(out, loopSample_ - at_);
  at_ = loopSample_;
  size_ += out.size() - before;
  loopOffset_ = size_;
}

void VgmWriter::write(const ChipWrite& w, std::vector<std::uint8_t>& out) {
  if (w.time < previousTime_) throw std::invalid_argument("chip writes out of time order");
  previousTime_ = w.time;
  if (loop_ && w.time >= *loop_) markLoop(out);
  const std::size_t before = out.size();
  const std::uint64_t sample = sampleAt(w.time);
  appendWait(out, sample - at_);
  at_ = sample;
  out.push_back(kCmdYm3812);
  out.push_back(w.reg);
  out.push_back(w.value);
  size_ += out.size() - before;
}

std::vector<std::uint8_t> VgmWriter::finish(std::uint64_t length, const Tags& t, std::vector<std::uint8_t>& out) {
  const std::uint64_t total = sampleAt(length);
  if (total > 0xFFFFFFFFu) throw std::invalid_argument("the capture is longer than a VGM file can hold");
  if (loop_ && *loop_ >= length) throw std::invalid_argument("the loop starts at or after the end of the capture");
  if (previousTime_ > length) throw std::invalid_argument("a chip write lies beyond the end of the capture");
  markLoop(out);
  const std::size_t before = out.size();
  appendWait(out, total - at_);
  out.push_back(kCmdEnd);
  const std::uint64_t tagStart = size_ + (out.size() - before);

  const std::size_t tagAt = out.size();
  out.insert(out.end(), {'G', 'd', '3', ' '});
  out.resize(out.size() + 8, 0);
  // The Japanese fields stay empty: we have one spelling of each name.
  const std::string none;
  for (const std::string* s : {&t.title, &none, &t.game, &none, &t.system, &none, &t.author, &none, &t.date,
                               &t.creator, &t.notes}) {
    appendUtf16(out, *s);
  }
  put32(out, tagAt + 4, kGd3Version);
  put32(out, tagAt + 8, static_cast<std::uint32_t>(out.size() - tagAt - 12));
  size_ += out.size() - before;
  if (size_ - kEofField > 0xFFFFFFFFu) throw std::invalid_argument("the capture is larger than a VGM file can hold");

  std::vector<std::uint8_t> header(kVgmHeaderSize, 0);
  header[0] = 'V';
  header[1] = 'g';
  header[2] = 'm';
  header[3] = ' ';
  put32(header, kEofField, static_cast<std::uint32_t>(size_ - kEofField));
  put32(header, kVersionField, kVgmVersion);
  put32(header, kGd3Field, static_cast<std::uint32_t>(tagStart - kGd3Field));
  put32(header, kTotalField, static_cast<std::uint32_t>(total));
  if (loopOffset_) {
    put32(header, kLoopField, static_cast<std::uint32_t>(*loopOffset_ - kLoopField));
    put32(header, kLoopSamplesField, static_cast<std::uint32_t>(total - loopSample_));
  }
  put32(header, kDataField, static_cast<std::uint32_t>(kVgmHeaderSize - kDataField));
  put32(header, kYm3812Field, kYm3812Clock);
  return header;
}

std::vector<std::uint8_t> writeVgm(const Capture& capture) {
  // The whole file at once: the header's place first, filled in at the end.
  if (sampleAt(capture.length) > 0xFFFFFFFFu) {
    throw std::invalid_argument("the capture is longer than a VGM file can hold");
  }
  if (capture.loop && *capture.loop >= capture.length) {
    throw std::invalid_argument("the loop starts at or after the end of the capture");
  }
  VgmWriter writer(capture.loop);
  std::vector<std::uint8_t> out(kVgmHeaderSize, 0);
  for (const ChipWrite& w : capture.writes) {
    if (w.time > capture.length) throw std::invalid_argument("a chip write lies beyond the end of the capture");
    writer.write(w, out);
  }
  const std::vector<std::uint8_t> header = writer.finish(capture.length, capture.tags, out);
  std::copy(header.begin(), header.end(), out.begin());
  return out;
}

std::optional<VgmFile> checkVgm(std::span<const std::uint8_t> bytes, std::string& error) {
  auto fail = [&](std::size_t at, const std::string& what) {
    error = "offset " + hex(at) + ": " + what;
    return std::nullopt;
  };
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                      static_cast<std::uint32_t>(bytes[at + 3]) << 24);
  };
  const std::size_t size = bytes.size();
  if (size < 0x40) return fail(0, "a VGM file has a header of at least 64 bytes; this file has " + std::to_string(size));
  if (!(bytes[0] == 'V' && bytes[1] == 'g' && bytes[2] == 'm' && bytes[3] == ' ')) {
    return fail(0, "not a VGM file: it does not begin with \"Vgm \"");
  }
  if (u32(kEofField) + kEofField != size) {
    return fail(kEofField, "the end-of-file offset gives " + std::to_string(std::uint64_t{u32(kEofField)} + kEofField) +
                               " bytes, the file has " + std::to_string(size));
  }
  VgmFile file;
  file.version = u32(kVersionField);
  if (file.version < kVgmVersion) {
    return fail(kVersionField, "version " + hex(file.version) + " is older than 1.51, which first has the YM3812");
  }
  const std::size_t dataStart = kDataField + u32(kDataField);
  if (u32(kDataField) == 0 || dataStart < kYm3812Field + 4 || dataStart >= size) {
    return fail(kDataField, "the commands start at " + hex(dataStart) + ", outside the file or inside the header's chip clocks");
  }
  file.clock = u32(kYm3812Field);
  if ((file.clock & 0x3FFFFFFF) == 0) return fail(kYm3812Field, "no YM3812 clock: this file is for another chip");
  if (file.clock & 0x40000000) return fail(kYm3812Field, "the file asks for two YM3812 chips; only one is written");
  if (dataStart >= kYm3526Field + 4 && u32(kYm3526Field) != 0) return fail(kYm3526Field, "a YM3526 clock beside the YM3812");
  if (dataStart >= kYmf262Field + 4 && u32(kYmf262Field) != 0) return fail(kYmf262Field, "a YMF262 clock beside the YM3812");
  file.totalSamples = u32(kTotalField);
  const std::uint32_t loopField = u32(kLoopField);
  const std::size_t loopAt = loopField ? kLoopField + loopField : 0;
  file.loopSamples = u32(kLoopSamplesField);
  if (loopField && (loopAt < dataStart || loopAt >= size)) {
    return fail(kLoopField, "the loop offset points to " + hex(loopAt) + ", outside the commands");
  }
  if (!loopField && file.loopSamples != 0) return fail(kLoopSamplesField, "a loop length without a loop offset");

  std::uint64_t sample = 0;
  std::size_t p = dataStart;
  bool ended = false;
  while (p < size) {
    if (loopField && p == loopAt) file.loopSample = static_cast<std::uint32_t>(sample);
    if (loopField && p > loopAt && !file.loopSample) return fail(kLoopField, "the loop offset points inside a command");
    const std::uint8_t cmd = bytes[p];
    std::size_t length = 1;
    if (cmd == kCmdYm3812 || cmd == kCmdWait) length = 3;
    if (p + length > size) return fail(p, "command " + hex(cmd) + " is cut off by the end of the file");
    if (cmd == kCmdYm3812) {
      file.writes.push_back({sample, bytes[p + 1], bytes[p + 2]});
    } else if (cmd == kCmdWait) {
      sample += bytes[p + 1] | bytes[p + 2] << 8;
    } else if (cmd == kCmdWait735) {
      sample += 735;
    } else if (cmd == kCmdWait882) {
      sample += 882;
    } else if (cmd >= 0x70 && cmd <= 0x7F) {
      sample += cmd - 0x6F;
    } else if (cmd == kCmdEnd) {
      ended = true;
      p += 1;
      break;
    } else {
      return fail(p, "command " + hex(cmd) + " is not one a YM3812 capture uses");
    }
    p += length;
  }
  if (!ended) return fail(p, "the commands have no end (0x66)");
  if (loopField && !file.loopSample) return fail(kLoopField, "the loop offset points inside a command");
  if (sample != file.totalSamples) {
    return fail(kTotalField, "the header gives " + std::to_string(file.totalSamples) + " samples, the waits add up to " +
                                 std::to_string(sample));
  }
  if (file.loopSample && file.loopSamples != file.totalSamples - *file.loopSample) {
    return fail(kLoopSamplesField, "the loop length is " + std::to_string(file.loopSamples) + " samples, the commands give " +
                                       std::to_string(file.totalSamples - *file.loopSample));
  }

  const std::uint32_t gd3Field = u32(kGd3Field);
  if (gd3Field != 0) {
    const std::size_t at = kGd3Field + gd3Field;
    if (at < p || at + 12 > size) return fail(kGd3Field, "the GD3 offset points to " + hex(at) + ", not after the commands");
    if (!(bytes[at] == 'G' && bytes[at + 1] == 'd' && bytes[at + 2] == '3' && bytes[at + 3] == ' ')) {
      return fail(at, "the GD3 tag does not begin with \"Gd3 \"");
    }
    if (u32(at + 4) != kGd3Version) return fail(at + 4, "GD3 version " + hex(u32(at + 4)) + ", not 1.00");
    const std::uint32_t length = u32(at + 8);
    if (length > kGd3MaxLength || at + 12 + length != size) {
      return fail(at + 8, "the GD3 tag's length " + std::to_string(length) + " does not reach the end of the file exactly");
    }
    std::size_t q = at + 12;
    std::string fields[kGd3Strings];
    for (int f = 0; f < kGd3Strings; ++f) {
      for (;;) {
        if (q + 2 > size) return fail(q, "GD3 string " + std::to_string(f + 1) + " of 11 has no end");
        char32_t unit = bytes[q] | bytes[q + 1] << 8;
        q += 2;
        if (unit == 0) break;
        if (unit >= 0xD800 && unit < 0xDC00 && q + 2 <= size) {
          const char32_t low = bytes[q] | bytes[q + 1] << 8;
          if (low >= 0xDC00 && low < 0xE000) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            q += 2;
          }
        }
        utf8::append(fields[f], unit);
      }
    }
    if (q != size) return fail(q, "bytes after the eleventh GD3 string");
    file.tags = {fields[0], fields[6], fields[2], fields[4], fields[8], fields[9], fields[10]};
  } else if (p != size) {
    return fail(p, "bytes after the end of the commands and no GD3 tag");
  }
  return file;
}

}  // namespace drift::capture
