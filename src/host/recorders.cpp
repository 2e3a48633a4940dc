#include "recorders.h"

#include <functional>
#include <stdexcept>

#include "built_in_song.h"
#include "png_writer.h"
#include "output_sink.h"
#include "sound_file.h"

#ifndef DRIFT_VERSION
#error "DRIFT_VERSION must be defined by the build"
#endif

namespace drift::host {

using machine::Machine;
using machine::Vga;

namespace {

// The run's files by the rules of a command line: "-" is standard output
// (a file named so is "./-"). The run reads no file an output could
// overwrite but the key script, which checkRunOptions keeps apart.
const files::CommandFiles kRunFiles;

}  // namespace

// ---- screenshots ------------------------------------------------------------------

ScreenshotRecorder::ScreenshotRecorder(std::vector<Screenshot> shots)
    : shots_(std::move(shots)), taken_(shots_.size(), false) {}

std::string ScreenshotRecorder::frame(Machine& machine, std::uint64_t frame) {
  std::vector<std::uint32_t> picture;
  for (std::size_t i = 0; i < shots_.size(); ++i) {
    if (shots_[i].frame != frame) continue;
    if (picture.empty()) picture = machine.picture();
    const std::vector<std::uint8_t> png = image::encodePng(picture.data(), Vga::kWidth, Vga::kHeight);
    files::OutputFile file(shots_[i].path, kRunFiles);
    file.write(png.data(), png.size());
    file.commit();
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
  file_ = std::make_unique<files::OutputFile>(path_, kRunFiles);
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

// ---- key log ------------------------------------------------------------------------------

void KeyLogRecorder::start(Machine&) {
  file_ = std::make_unique<files::OutputFile>(path_, kRunFiles);
  file_->write(std::string("# drift --key-log: the keys the window sent; replay: drift --headless --keys @FILE\n"));
}

void KeyLogRecorder::add(std::uint64_t frame, const std::vector<keys::KeyChange>& changes) {
  if (!file_) return;
  std::string lines;
  for (const keys::KeyChange& change : changes) {
    lines += keys::keyChangeToken(frame, change);
    lines += '\n';
  }
  file_->write(lines);
}

void KeyLogRecorder::commit(Machine&, bool, std::ostream&) {
  if (!file_) return;
  file_->commit();
  file_.reset();
}

void KeyLogRecorder::abandon(Machine&) { file_.reset(); }

// ---- VGM ----------------------------------------------------------------------------------

void VgmRecorder::start(Machine& machine) {
  file_ = std::make_unique<files::OutputFile>(path_, kRunFiles, files::OutputFile::Access::Seek);
  // The header's place, written over at commit.
  const std::vector<std::uint8_t> placeholder(capture::kVgmHeaderSize, 0);
  file_->write(placeholder.data(), placeholder.size());
  // Times from the start of the run: power-on, virtual time 0, the clock of
  // the I/O log.
  machine.fmChip().onRegisterWrite([this](const machine::FmChip::RegisterWrite& w) {
    if (!file_) return;
    bytes_.clear();
    writer_.write({w.time, w.reg, w.value}, bytes_);
    file_->write(bytes_.data(), bytes_.size());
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
  if (builtInSong_) {
    tags.title = player::builtInSongTitle;
    tags.author = player::builtInSongAuthor;
  }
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
  file_->write(bytes_.data(), bytes_.size());
  file_->seek(0);
  file_->write(header.data(), header.size());
  file_->commit();
  file_.reset();
}

void VgmRecorder::abandon(Machine& machine) {
  file_.reset();
  machine.fmChip().onRegisterWrite(nullptr);
}

// ---- WAV ----------------------------------------------------------------------------------

struct WavRecorder::Output {
  explicit Output(const std::string& path, int rate)
      : file(path, kRunFiles, files::OutputFile::Access::Seek),
        sink(file),
        encoder(audio::SoundFormat::Wav, rate, audio::SoundTags{}, &sink) {}
  files::OutputFile file;
  audio::OutputSink sink;
  audio::SoundFileEncoder encoder;  // finished or dropped before the file goes
};

WavRecorder::WavRecorder(std::string path, int rate, std::uint64_t maxSamples)
    : path_(std::move(path)), rate_(rate), maxSamples_(maxSamples) {}

WavRecorder::WavRecorder(std::string path, int rate) : WavRecorder(std::move(path), rate, audio::kWavMaxSamples) {}

WavRecorder::~WavRecorder() = default;

void WavRecorder::guarded(const std::function<void()>& work) {
  try {
    work();
  } catch (const files::FileError&) {
    out_.reset();
    throw;  // names the file
  } catch (const std::runtime_error& e) {
    out_.reset();
    throw std::runtime_error("--wav " + path_ + ": " + e.what());
  }
}

void WavRecorder::start(Machine&) {
  guarded([&] { out_ = std::make_unique<Output>(path_, rate_); });
}

void WavRecorder::add(std::span<const std::int16_t> samples) {
  if (!out_) return;
  guarded([&] { out_->encoder.write(samples); });
  samples_ += samples.size();
}

std::string WavRecorder::frame(Machine& machine, std::uint64_t) {
  if (!out_ || samples_ + static_cast<std::uint64_t>(rate_) <= maxSamples_) return {};
  // Within a second of what a WAV file's 32-bit sizes hold (12.4 hours at
  // 48 kHz): stop rather than record what cannot be written.
  abandon(machine);
  return "--wav " + path_ + ": the run reached the longest sound a WAV file can hold; stopped, and no WAV file is "
                            "written";
}

void WavRecorder::commit(Machine&, bool, std::ostream&) {
  if (!out_) return;
  guarded([&] {
    out_->encoder.finish();  // the sizes into the header
    out_->file.commit();
  });
  out_.reset();
}

void WavRecorder::abandon(Machine&) { out_.reset(); }

}  // namespace drift::host
