// Telling the containers apart, inflating gzip with a cap, and describing a
// capture for `info`. The formats themselves: vgm_reader.cpp, dro_reader.cpp.
#include "capture_reader.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "reader_detail.h"

namespace drift::capture {

namespace detail {

std::string hex(std::uint64_t v) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(v));
  return buffer;
}

}  // namespace detail

std::string formatSeconds(std::uint64_t ns) {
  const std::uint64_t ms = ns / 1'000'000;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%llu.%03llu s (%llu:%02llu.%03llu)", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned long long>(ms % 1000), static_cast<unsigned long long>(ms / 60'000),
                static_cast<unsigned long long>(ms / 1000 % 60), static_cast<unsigned long long>(ms % 1000));
  return buffer;
}

namespace detail {

std::string shortChipName(CaptureChip chip) {
  switch (chip) {
    case CaptureChip::Ym3812: return "YM3812";
    case CaptureChip::Ym3526: return "YM3526";
    case CaptureChip::Ymf262: return "YMF262";
  }
  return "?";
}

std::string countWrites(std::uint64_t n) {
  std::string out = std::to_string(n);
  out += n == 1 ? " write" : " writes";
  return out;
}

void LeftOut::report(std::vector<std::string>& warnings) const {
  for (const Entry& e : entries_) {
    std::string w = e.what;
    w += ": ";
    w += e.writes ? countWrites(e.count) : std::to_string(e.count);
    w += " left out";
    warnings.push_back(w);
  }
}

std::string LeftOut::list() const {
  std::string out;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i > 0) out += i + 1 == entries_.size() ? " and " : ", ";
    out += entries_[i].what;
    out += " (";
    out += entries_[i].writes ? countWrites(entries_[i].count) : std::to_string(entries_[i].count);
    out += ")";
  }
  return out;
}

void Opl3Bank::report(std::vector<std::string>& warnings) const {
  if (writes == 0) return;
  std::string w = "the YMF262's second register bank: ";
  w += countWrites(writes);
  w += " left out (channels 10 to 18, four-operator and OPL3 mode settings)";
  warnings.push_back(w);
  if (newMode) {
    std::string m = "OPL3 mode is turned on at ";
    m += formatSeconds(newModeAt);
    m += ": the first bank is played as an OPL2 plays it (mono, two operators a channel, four waveforms)";
    warnings.push_back(m);
  }
}

}  // namespace detail

namespace {

using detail::hex;

// The whole gzip stream (its first member), or nullopt with the error. Stops
// as soon as the output would pass `cap`.
std::optional<std::vector<std::uint8_t>> gunzip(std::span<const std::uint8_t> in, std::size_t cap,
                                                std::string& error) {
  if (in.size() > UINT_MAX) {
    error = "the gzip file is larger than drift reads";
    return std::nullopt;
  }
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
    error = "zlib could not start inflating";
    return std::nullopt;
  }
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  std::vector<std::uint8_t> out;
  constexpr std::size_t kStep = std::size_t{1} << 16;
  int status = Z_OK;
  for (;;) {
    // Grow by half again (at least a step), never beyond one byte over the cap:
    // that byte tells an output of exactly `cap` bytes from a larger one.
    const std::size_t have = out.size();
    std::size_t grow = have / 2 < kStep ? kStep : have / 2;
    if (grow > cap + 1 - have) grow = cap + 1 - have;
    out.resize(have + grow);
    z.next_out = out.data() + have;
    z.avail_out = static_cast<uInt>(grow);
    status = inflate(&z, Z_NO_FLUSH);
    out.resize(have + (grow - z.avail_out));
    if (out.size() > cap) {
      error = "the gzip stream inflates to more than " + std::to_string(cap >> 20) + " MiB from " +
              std::to_string(in.size()) + " bytes (over " + std::to_string(out.size() / (in.size() ? in.size() : 1)) +
              " to 1): refused, as a capture is never that large";
      inflateEnd(&z);
      return std::nullopt;
    }
    if (status == Z_STREAM_END) break;
    if (status == Z_OK) continue;
    if (status == Z_BUF_ERROR && z.avail_in == 0) {
      error = "offset " + hex(in.size()) + ": the gzip stream is cut short (" + std::to_string(out.size()) +
              " bytes inflated)";
    } else {
      error = "offset " + hex(z.total_in) + ": the gzip stream is broken";
      if (z.msg) {
        error += " (";
        error += z.msg;
        error += ")";
      }
    }
    inflateEnd(&z);
    return std::nullopt;
  }
  inflateEnd(&z);
  return out;
}

std::string versionName(const CaptureFile& file) {
  char buffer[32];
  if (file.format == CaptureFormat::Vgm) {
    std::snprintf(buffer, sizeof buffer, "VGM %x.%02x", file.version >> 8, file.version & 0xFF);
  } else {
    std::snprintf(buffer, sizeof buffer, "DRO %u", file.version);
  }
  return buffer;
}

}  // namespace

CaptureKind sniffCapture(std::span<const std::uint8_t> b) {
  auto starts = [&](const char* text, std::size_t n) {
    if (b.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
      if (b[i] != static_cast<std::uint8_t>(text[i])) return false;
    }
    return true;
  };
  if (starts("Vgm ", 4)) return CaptureKind::Vgm;
  if (starts("DBRAWOPL", 8)) return CaptureKind::Dro;
  if (b.size() >= 2 && b[0] == 0x1F && b[1] == 0x8B) return CaptureKind::Gzip;
  return CaptureKind::None;
}

namespace {

// The writes played through once, then the loop twice more (where a burst
// at the seam shows, and any pass after it is no denser), against a bucket
// of `maxWriteBurst` writes that refills at `maxWritesPerSecond` (kept as the
// time the writes so far would take at that rate: the generic cell rate
// algorithm). The loop alone must keep to the rate.
bool checkWriteRate(const CaptureFile& file, const CaptureLimits& limits, std::string& error) {
  const auto& writes = file.capture.writes;
  const std::uint64_t interval = (chipclock::kNanosPerSecond + limits.maxWritesPerSecond - 1) / limits.maxWritesPerSecond;
  const std::uint64_t slack = interval * limits.maxWriteBurst;
  if (file.loop && file.loop->write < writes.size()) {
    const std::uint64_t loopWrites = writes.size() - file.loop->write;
    const std::uint64_t loopLength = loopedTime(file, file.loop->time, 1) - file.loop->time;
    if (loopWrites > loopLength / interval) {
      char buffer[160];
      if (file.format == CaptureFormat::Vgm) {
        const std::uint64_t samples =
            (loopLength * kVgmSampleRate + chipclock::kNanosPerSecond / 2) / chipclock::kNanosPerSecond;
        std::snprintf(buffer, sizeof buffer, "loop of %llu writes in %llu sample%s at %u Hz",
                      static_cast<unsigned long long>(loopWrites), static_cast<unsigned long long>(samples),
                      samples == 1 ? "" : "s", kVgmSampleRate);
      } else {
        std::snprintf(buffer, sizeof buffer, "loop of %llu writes in %llu ms",
                      static_cast<unsigned long long>(loopWrites),
                      static_cast<unsigned long long>(loopLength / 1'000'000));
      }
      error = std::string(buffer) + ": more writes a second than an OPL2 can take (" +
              std::to_string(limits.maxWritesPerSecond) + " at most)";
      return false;
    }
  }
  std::uint64_t due = 0;  // when the writes so far are done at the rate
  auto take = [&](std::uint64_t t, std::size_t index) {
    due = std::max(due, t) + interval;
    if (due - t <= slack) return true;
    error = "the writes around " + formatSeconds(t) + " (write " + std::to_string(index) +
            ") come faster than an OPL2 can take them: more than " + std::to_string(limits.maxWritesPerSecond) +
            " a second, or " + std::to_string(limits.maxWriteBurst) + " at once";
    return false;
  };
  for (std::size_t i = 0; i < writes.size(); ++i) {
    if (!take(writes[i].time, i)) return false;
  }
  if (!file.loop) return true;
  for (std::uint64_t pass = 1; pass <= 2; ++pass) {
    for (std::size_t i = file.loop->write; i < writes.size(); ++i) {
      if (!take(loopedTime(file, writes[i].time, pass), i)) return false;
    }
  }
  return true;
}

}  // namespace

std::optional<CaptureFile> readCapture(std::span<const std::uint8_t> bytes, std::string& error,
                                       const CaptureLimits& limits) {
  std::optional<CaptureFile> file;
  switch (sniffCapture(bytes)) {
    case CaptureKind::Vgm: file = readVgm(bytes, error, limits); break;
    case CaptureKind::Dro: file = readDro(bytes, error, limits); break;
    case CaptureKind::None:
      error = "neither a VGM (\"Vgm \"), a DRO (\"DBRAWOPL\") nor a gzip file";
      return std::nullopt;
    case CaptureKind::Gzip: {
      const auto inflated = gunzip(bytes, limits.maxInflated, error);
      if (!inflated) return std::nullopt;
      const CaptureKind inner = sniffCapture(*inflated);
      if (inner == CaptureKind::Vgm) {
        file = readVgm(*inflated, error, limits);
      } else if (inner == CaptureKind::Dro) {
        file = readDro(*inflated, error, limits);
      } else {
        error = inner == CaptureKind::Gzip ? "a gzip file inside a gzip file" : "a gzip file that holds neither a VGM nor a DRO";
        return std::nullopt;
      }
      if (!file) {
        // The offsets are of the inflated bytes.
        error.insert(0, "inflated ");
        return std::nullopt;
      }
      file->gzipped = true;
      break;
    }
  }
  if (!file) return std::nullopt;
  file->storedBytes = bytes.size();
  if (!checkWriteRate(*file, limits, error)) return std::nullopt;
  return file;
}

std::uint64_t loopedTime(const CaptureFile& file, std::uint64_t t, std::uint64_t passes) {
  const std::uint64_t start = file.loop->time;
  if (file.format != CaptureFormat::Vgm) return t + passes * (file.capture.length - start);
  // The VGM sample whose time t is: vgmSampleTime rounds to within a
  // nanosecond, so it is vgmSampleAt(t) or the one after.
  auto sampleOf = [](std::uint64_t ns) {
    const std::uint64_t s = vgmSampleAt(ns);
    return vgmSampleTime(s) == ns ? s : s + 1;
  };
  const std::uint64_t loopSamples = file.sourceLength - sampleOf(start);
  return vgmSampleTime(sampleOf(t) + passes * loopSamples);
}

Capture unrollLoops(const CaptureFile& file, unsigned loops) {
  Capture out = file.capture;
  out.loop.reset();
  if (!file.loop || loops == 0) return out;
  const auto& writes = file.capture.writes;
  out.writes.reserve(writes.size() + std::size_t{loops} * (writes.size() - file.loop->write));
  for (unsigned pass = 1; pass <= loops; ++pass) {
    for (std::size_t i = file.loop->write; i < writes.size(); ++i) {
      out.writes.push_back({loopedTime(file, writes[i].time, pass), writes[i].reg, writes[i].value});
    }
  }
  out.length = loopedTime(file, file.capture.length, loops);
  return out;
}

std::string chipName(CaptureChip chip) {
  switch (chip) {
    case CaptureChip::Ym3812: return "YM3812 (OPL2)";
    case CaptureChip::Ym3526: return "YM3526 (OPL)";
    case CaptureChip::Ymf262: return "YMF262 (OPL3)";
  }
  return "?";
}

std::string formatName(const CaptureFile& file) {
  std::string name = versionName(file);
  if (file.gzipped) name += file.format == CaptureFormat::Vgm ? " in gzip (VGZ)" : " in gzip";
  return name;
}

CaptureReport describeCapture(const CaptureFile& file) {
  CaptureReport lines;
  std::string format = formatName(file);
  if (file.gzipped) {
    format += ", ";
    format += std::to_string(file.storedBytes);
    format += " bytes inflated to ";
    format += std::to_string(file.capturedBytes);
  } else {
    format += ", ";
    format += std::to_string(file.capturedBytes);
    format += " bytes";
  }
  lines.emplace_back("format", format);

  std::string chip = file.dual ? "two " + chipName(file.chip) : chipName(file.chip);
  chip += " at ";
  chip += std::to_string(file.clock);
  chip += " Hz";
  if (file.format == CaptureFormat::Dro) chip += " (a DRO names no clock: the PC's)";
  if (file.dual) chip += ", the first played";
  if (file.chip == CaptureChip::Ymf262) chip += ", its first register bank played as an OPL2";
  if (file.chip == CaptureChip::Ym3526) chip += ", played on the OPL2";
  lines.emplace_back("chip", chip);

  std::string length = formatSeconds(file.capture.length);
  length += ", ";
  length += std::to_string(file.sourceLength);
  length += file.format == CaptureFormat::Vgm ? " samples at 44100 Hz" : " ms";
  lines.emplace_back("length", length);

  if (file.loop) {
    std::string loop = "from ";
    loop += formatSeconds(file.loop->time);
    loop += ", write ";
    loop += std::to_string(file.loop->write);
    loop += "; ";
    loop += formatSeconds(file.capture.length - file.loop->time);
    loop += " long";
    lines.emplace_back("loop", loop);
  } else {
    lines.emplace_back("loop", "none");
  }

  const Tags& t = file.capture.tags;
  for (const auto& [label, text] : {std::pair<const char*, const std::string*>{"title", &t.title},
                                    {"author", &t.author},
                                    {"game", &t.game},
                                    {"system", &t.system},
                                    {"date", &t.date},
                                    {"made by", &t.creator},
                                    {"notes", &t.notes}}) {
    if (!text->empty()) lines.emplace_back(label, *text);
  }
  lines.emplace_back("writes", std::to_string(file.capture.writes.size()));
  for (const std::string& w : file.warnings) lines.emplace_back("note", w);
  return lines;
}

std::string formatReport(const CaptureReport& report) {
  std::string out;
  for (const auto& [label, text] : report) {
    out += label;
    out.append(label.size() < 14 ? 14 - label.size() : 1, ' ');
    out += text;
    out += '\n';
  }
  return out;
}

}  // namespace drift::capture
