#include "recorders.h"

#include <stdexcept>

#include "built_in_song.h"
#include "png_writer.h"
#include "sound_file.h"

#ifndef DRIFT_VERSION
#error "DRIFT_VERSION must be defined by the build"
#endif

namespace drift::host {

using machine::Machine;
using machine::Vga;

// ---- screenshots ------------------------------------------------------------------

ScreenshotRecorder::ScreenshotRecorder(std::vector<Screenshot> shots)
    : shots_(std::move(shots)), taken_(shots_.size(), false) {}

std::string ScreenshotRecorder::frame(Machine& machine, std::uint64_t frame) {
  std::vector<std::uint32_t> picture;
  for (std::size_t i = 0; i < shots_.size(); ++i) {
    if (shots_[i].frame != frame) continue;
    if (picture.empty()) picture = machine.picture();
    image::writePng(shots_[i].path, picture.data(), Vga::kWidth, Vga::kHeight);
    taken_[i] = true;
  }
  return {};
}

void ScreenshotRecorder::commit(Machine& machine, bool stopped, std::ostream& diagnostics) {
  for (std::size_t i = 0; i < shots_.size(); ++i) {
    if (taken_[i]) continue;
    diagnostics << "drift: no screenshot " << shots_[i].path << ": the "
                << (stopped ? "run stopped" : "program ended") << " in frame " << machine.frame()
                << ", before frame " << shots_[i].frame << '\n';
  }
}

// ---- I/O log ------------------------------------------------------------------------

void IoLogRecorder::start(Machine& machine) {
  file_ = std::make_unique<files::OutputFile>(path_);
  machine.onIoRecord([this](const machine::IoRecord& record) {
    if (!file_) return;
    std::string line = machine::formatIoRecord(record);
    line += '\n';
    file_->write(line);
  });
}

void IoLogRecorder::commit(Machine& machine, bool, std::ostream&) {
  if (!file_) return;
  machine.flushIoLog();
  machine.onIoRecord(nullptr);
  file_->commit();
  file_.reset();
}

void IoLogRecorder::abandon(Machine& machine) {
  file_.reset();
  machine.onIoRecord(nullptr);
}

// ---- files with a header written last -------------------------------------------------

PatchedOutput::PatchedOutput(const std::string& path, std::size_t headerSize)
    : file_(path), held_(!file_.canPatch()) {
  const std::vector<std::uint8_t> placeholder(headerSize, 0);
  write(placeholder);
}

void PatchedOutput::write(std::span<const std::uint8_t> bytes) {
  if (held_) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  } else {
    file_.write(bytes.data(), bytes.size());
  }
}

void PatchedOutput::commit(std::span<const std::uint8_t> header) {
  if (held_) {
    std::copy(header.begin(), header.end(), bytes_.begin());
    file_.write(bytes_.data(), bytes_.size());
  } else {
    file_.patch(0, header.data(), header.size());
  }
  file_.commit();
}

// ---- VGM ----------------------------------------------------------------------------------

void VgmRecorder::start(Machine& machine) {
  file_ = std::make_unique<PatchedOutput>(path_, capture::kVgmHeaderSize);
  // Times from the start of the run: power-on, virtual time 0, the clock of
  // the I/O log.
  machine.fmChip().onRegisterWrite([this](const machine::FmChip::RegisterWrite& w) {
    if (!file_) return;
    bytes_.clear();
    writer_.write({w.time, w.reg, w.value}, bytes_);
    file_->write(bytes_);
  });
}

std::string VgmRecorder::frame(Machine& machine, std::uint64_t frame) {
  if (!file_ || capture::vgmSampleAt(Machine::frameStartTime(frame + 1)) <= maxSamples_) return {};
  // The file's 32-bit sample counts end within this frame (after about 27
  // hours of virtual time): stop rather than record what cannot be written.
  abandon(machine);
  return "--vgm " + path_ +
         ": the run reached the longest time a VGM file can hold (2^32 samples at 44,100 Hz); stopped, and no VGM "
         "file is written";
}

void VgmRecorder::commit(Machine& machine, bool, std::ostream&) {
  if (!file_) return;
  machine.fmChip().onRegisterWrite(nullptr);
  capture::Tags tags;
  tags.title = player::builtInSongTitle;
  tags.author = player::builtInSongAuthor;
  tags.game = "drift";
  tags.system = "IBM PC with an OPL2 FM chip";
  tags.creator = "drift " DRIFT_VERSION " --vgm";
  tags.notes = "The register writes of one viewer run, timed from its start.";
  bytes_.clear();
  std::vector<std::uint8_t> header;
  try {
    header = writer_.finish(machine.now(), tags, bytes_);
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error("--vgm " + path_ + ": the run cannot be written as VGM: " + e.what());
  }
  file_->write(bytes_);
  file_->commit(header);
  file_.reset();
}

void VgmRecorder::abandon(Machine& machine) {
  file_.reset();
  machine.fmChip().onRegisterWrite(nullptr);
}

// ---- WAV ----------------------------------------------------------------------------------

namespace {

constexpr std::size_t kWavHeaderSize = 44;

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

// RIFF "WAVE": a 16-byte "fmt " chunk (PCM, mono, 16 bits) and the "data"
// chunk of `samples` samples.
std::vector<std::uint8_t> wavHeader(int rate, std::uint64_t samples) {
  const auto dataBytes = static_cast<std::uint32_t>(samples * 2);
  std::vector<std::uint8_t> h;
  h.reserve(kWavHeaderSize);
  for (const char c : {'R', 'I', 'F', 'F'}) h.push_back(static_cast<std::uint8_t>(c));
  put32(h, 36 + dataBytes);
  for (const char c : {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}) h.push_back(static_cast<std::uint8_t>(c));
  put32(h, 16);
  put16(h, 1);  // PCM
  put16(h, 1);  // mono
  put32(h, static_cast<std::uint32_t>(rate));
  put32(h, static_cast<std::uint32_t>(rate) * 2);  // bytes a second
  put16(h, 2);                                     // bytes a sample
  put16(h, 16);
  for (const char c : {'d', 'a', 't', 'a'}) h.push_back(static_cast<std::uint8_t>(c));
  put32(h, dataBytes);
  return h;
}

}  // namespace

WavRecorder::WavRecorder(std::string path, int rate, std::uint64_t maxSamples)
    : path_(std::move(path)), rate_(rate), maxSamples_(maxSamples) {}

WavRecorder::WavRecorder(std::string path, int rate) : WavRecorder(std::move(path), rate, audio::kWavMaxSamples) {}

void WavRecorder::start(Machine&) { file_ = std::make_unique<PatchedOutput>(path_, kWavHeaderSize); }

void WavRecorder::add(std::span<const std::int16_t> samples) {
  if (!file_) return;
  bytes_.clear();
  for (const std::int16_t s : samples) put16(bytes_, static_cast<std::uint16_t>(s));
  file_->write(bytes_);
  samples_ += samples.size();
}

std::string WavRecorder::frame(Machine& machine, std::uint64_t) {
  if (!file_ || samples_ + static_cast<std::uint64_t>(rate_) <= maxSamples_) return {};
  // Within a second of what a WAV file's 32-bit sizes hold (12.4 hours at
  // 48 kHz): stop rather than record what cannot be written.
  abandon(machine);
  return "--wav " + path_ + ": the run reached the longest sound a WAV file can hold; stopped, and no WAV file is "
                            "written";
}

void WavRecorder::commit(Machine&, bool, std::ostream&) {
  if (!file_) return;
  file_->commit(wavHeader(rate_, samples_));
  file_.reset();
}

void WavRecorder::abandon(Machine&) { file_.reset(); }

}  // namespace drift::host
