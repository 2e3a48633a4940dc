// The files a run writes as it goes: screenshots, the I/O log, the FM chip's
// register writes as VGM, the sound as WAV. Each is a Recorder: started
// before the run, told of the start of every frame, and at the end either
// committed (its file put in place whole) or abandoned (nothing of it left on
// disk: the run was stopped by a signal, a file's size limit or an error).
// Files are written while the run goes on, so a run of hours holds no more
// than a frame's worth of any of them in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "files.h"
#include "keys.h"
#include "machine.h"
#include "vgm.h"

namespace drift::host {

struct Screenshot {
  std::uint64_t frame;
  std::string path;  // PNG, 720 x 400 RGB
};

class Recorder {
 public:
  virtual ~Recorder() = default;
  // Before the run: opens the file and hooks into the machine. Throws
  // files::FileError, and the run does not start.
  virtual void start(machine::Machine&) {}
  // At the start of every frame. A message when the file can take no more
  // (its format's size limit): the recorder has abandoned it, and the run
  // must stop. Throws files::FileError.
  virtual std::string frame(machine::Machine&, std::uint64_t) { return {}; }
  // The run has ended (`stopped`: stopped before the program ended): completes
  // the file and puts it in place; notes go to `diagnostics`. Nothing after
  // abandon(). Throws std::runtime_error (files::FileError).
  virtual void commit(machine::Machine& machine, bool stopped, std::ostream& diagnostics) = 0;
  // Removes what was written, and unhooks from the machine. Never throws.
  virtual void abandon(machine::Machine&) {}
};

// The picture of each asked-for frame as a PNG, written in that frame; at
// commit, a note for each frame the run did not reach.
class ScreenshotRecorder final : public Recorder {
 public:
  explicit ScreenshotRecorder(std::vector<Screenshot> shots);
  std::string frame(machine::Machine& machine, std::uint64_t frame) override;
  void commit(machine::Machine& machine, bool stopped, std::ostream& diagnostics) override;
  // Which of the shots have been written, in their order.
  const std::vector<bool>& taken() const { return taken_; }

 private:
  std::vector<Screenshot> shots_;
  std::vector<bool> taken_;
};

// The I/O log (io_log.h), a line per record.
class IoLogRecorder final : public Recorder {
 public:
  explicit IoLogRecorder(std::string path) : path_(std::move(path)) {}
  void start(machine::Machine& machine) override;
  void commit(machine::Machine& machine, bool stopped, std::ostream& diagnostics) override;
  void abandon(machine::Machine& machine) override;

 private:
  std::string path_;
  std::unique_ptr<files::OutputFile> file_;
};

// The keys a front-end sent the program (runcore::SteppedRun::onKeysSent)
// as a key script, one FRAME:KEY+ or FRAME:KEY- a line after a comment:
// `drift --headless --keys @FILE` with the run's other options replays them.
class KeyLogRecorder final : public Recorder {
 public:
  explicit KeyLogRecorder(std::string path) : path_(std::move(path)) {}
  void start(machine::Machine& machine) override;
  void add(std::uint64_t frame, const std::vector<keys::KeyChange>& changes);
  void commit(machine::Machine& machine, bool stopped, std::ostream& diagnostics) override;
  void abandon(machine::Machine& machine) override;

 private:
  std::string path_;
  std::unique_ptr<files::OutputFile> file_;
};

// What a VGM file's 32-bit sample counts hold.
inline constexpr std::uint64_t kVgmMaxSamples = 0xFFFFFFFFu;

// The chip's register writes of the run as a VGM file, timed from power-on,
// as long as the run. The 32-bit sample counts hold `maxSamples` at 44,100
// Hz (about 27 hours): the run stops in the frame that would pass them.
class VgmRecorder final : public Recorder {
 public:
  // `builtInSong`: the run plays the built-in song, whose title and author the file names.
  explicit VgmRecorder(std::string path, std::uint64_t maxSamples = kVgmMaxSamples, bool builtInSong = true)
      : path_(std::move(path)), builtInSong_(builtInSong), maxSamples_(maxSamples) {}
  void start(machine::Machine& machine) override;
  std::string frame(machine::Machine& machine, std::uint64_t frame) override;
  void commit(machine::Machine& machine, bool stopped, std::ostream& diagnostics) override;
  void abandon(machine::Machine& machine) override;

 private:
  std::string path_;
  bool builtInSong_;
  std::uint64_t maxSamples_;
  // Opened for Access::Seek: the header goes over its placeholder at the
  // end (a pipe's bytes are held until then).
  std::unique_ptr<files::OutputFile> file_;
  capture::VgmWriter writer_;
  std::vector<std::uint8_t> bytes_;
};

// The sound as played (the run's sound path), a plain 16-bit mono PCM WAV
// file with no tags, made with libsndfile (src/audio) as the samples come:
// the canonical 44-byte header, as encodeSound makes it. At most `maxSamples`
// (what its 32-bit sizes hold: 12.4 hours at 48 kHz): the run stops within a
// second of it.
class WavRecorder final : public Recorder {
 public:
  WavRecorder(std::string path, int rate, std::uint64_t maxSamples);
  WavRecorder(std::string path, int rate);
  ~WavRecorder() override;
  void start(machine::Machine& machine) override;
  // The samples played since the last call.
  void add(std::span<const std::int16_t> samples);
  std::string frame(machine::Machine& machine, std::uint64_t frame) override;
  void commit(machine::Machine& machine, bool stopped, std::ostream& diagnostics) override;
  void abandon(machine::Machine& machine) override;

 private:
  // Runs `work` on the file; on an error drops the file and throws, naming
  // it (files::FileError) or --wav and the path (libsndfile's).
  void guarded(const std::function<void()>& work);

  std::string path_;
  int rate_;
  std::uint64_t maxSamples_;
  struct Output;  // the file, the encoder and its sink over the file
  std::unique_ptr<Output> out_;
  std::uint64_t samples_ = 0;
};

}  // namespace drift::host
