#include "vgm.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace drift::capture {

namespace {

using vgmheader::kData;
using vgmheader::kEof;
using vgmheader::kGd3;
using vgmheader::kLoop;
using vgmheader::kLoopSamples;
using vgmheader::kTotalSamples;
using vgmheader::kVersion;
using vgmheader::kYm3812Clock;

constexpr std::uint32_t kGd3Version = 0x100;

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
    out.push_back(vgmcommand::kWait);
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

}  // namespace

VgmWriter::VgmWriter(std::optional<std::uint64_t> loop) : loop_(loop) {
  if (loop_) loopSample_ = vgmSampleAt(*loop_);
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
  const std::uint64_t sample = vgmSampleAt(w.time);
  appendWait(out, sample - at_);
  at_ = sample;
  out.push_back(vgmcommand::kYm3812);
  out.push_back(w.reg);
  out.push_back(w.value);
  size_ += out.size() - before;
}

std::vector<std::uint8_t> VgmWriter::finish(std::uint64_t length, const Tags& t, std::vector<std::uint8_t>& out) {
  const std::uint64_t total = vgmSampleAt(length);
  if (total > 0xFFFFFFFFu) throw std::invalid_argument("the capture is longer than a VGM file can hold");
  if (loop_ && *loop_ >= length) throw std::invalid_argument("the loop starts at or after the end of the capture");
  if (previousTime_ > length) throw std::invalid_argument("a chip write lies beyond the end of the capture");
  markLoop(out);
  const std::size_t before = out.size();
  appendWait(out, total - at_);
  out.push_back(vgmcommand::kEnd);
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
  if (size_ - kEof > 0xFFFFFFFFu) throw std::invalid_argument("the capture is larger than a VGM file can hold");

  std::vector<std::uint8_t> header(kVgmHeaderSize, 0);
  header[0] = 'V';
  header[1] = 'g';
  header[2] = 'm';
  header[3] = ' ';
  put32(header, kEof, static_cast<std::uint32_t>(size_ - kEof));
  put32(header, kVersion, kVgmVersion);
  put32(header, kGd3, static_cast<std::uint32_t>(tagStart - kGd3));
  put32(header, kTotalSamples, static_cast<std::uint32_t>(total));
  if (loopOffset_) {
    put32(header, kLoop, static_cast<std::uint32_t>(*loopOffset_ - kLoop));
    put32(header, kLoopSamples, static_cast<std::uint32_t>(total - loopSample_));
  }
  put32(header, kData, static_cast<std::uint32_t>(kVgmHeaderSize - kData));
  put32(header, kYm3812Clock, chipclock::kMasterClock);
  return header;
}

std::vector<std::uint8_t> writeVgm(const Capture& capture) {
  // The whole file at once: the header's place first, filled in at the end.
  if (vgmSampleAt(capture.length) > 0xFFFFFFFFu) {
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

}  // namespace drift::capture
