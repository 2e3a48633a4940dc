#include "run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <memory>
#include <string_view>
#include <utility>

#include "chip_clock.h"
#include "command_line.h"
#include "files.h"
#include "sound.h"
#include "stop_signal.h"

namespace drift::host {

using machine::Machine;

namespace {

constexpr std::uint8_t kEscMake = 0x01;
constexpr std::uint8_t kPrefix = 0xE0;

// Whether the batch's bytes hold an Esc make code (not after a prefix), and
// whether it is the batch's last byte, the one the program reads.
struct EscInBatch {
  bool any = false;
  bool last = false;
};

EscInBatch escIn(const KeyBatch& batch, std::uint8_t& previous) {
  EscInBatch esc;
  for (const std::uint8_t byte : batch.bytes) {
    esc.last = byte == kEscMake && previous != kPrefix;
    esc.any = esc.any || esc.last;
    previous = byte;
  }
  return esc;
}

}  // namespace

bool runCanEnd(const RunOptions& options) {
  if (options.frameLimit) return true;
  std::uint8_t previous = 0;
  for (const KeyBatch& batch : options.keys) {
    if (escIn(batch, previous).last) return true;
  }
  return false;
}

std::vector<std::uint64_t> hiddenEscFrames(const KeyScript& keys) {
  std::vector<std::uint64_t> frames;
  std::uint8_t previous = 0;
  for (const KeyBatch& batch : keys) {
    if (const EscInBatch esc = escIn(batch, previous); esc.any && !esc.last) frames.push_back(batch.frame);
  }
  return frames;
}

std::optional<std::string> dropsHeldBy(const RunOptions& options) {
  const auto held = [](const char* flag, const char* how) {
    return std::optional<std::string>(std::string("drops are off: ") + flag + " " + how + " this run");
  };
  if (!options.keys.empty()) return held("--keys", "drives");
  if (options.frameLimit) return held("--frames", "bounds");
  if (!options.screenshots.empty()) return held("--screenshot", "records");
  if (options.ioLogPath) return held("--io-log", "records");
  if (options.keyLogPath) return held("--key-log", "records");
  if (options.vgmPath) return held("--vgm", "records");
  if (options.wavPath) return held("--wav", "records");
  return std::nullopt;
}

std::optional<files::OutputTarget> outputTarget(const std::string& path) {
  struct stat info;
  const auto existing = [&info] {
    return files::OutputTarget{{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)},
                               {},
                               S_ISCHR(info.st_mode)};
  };
  if (path == files::kStandardStream) {
    if (::fstat(STDOUT_FILENO, &info) != 0) return std::nullopt;
    return existing();
  }
  // An existing file by what opening the name reaches: /dev/stdout and
  // /proc/self/fd/1 lead to standard output's file, a pipe's too.
  if (::stat(path.c_str(), &info) == 0) return existing();
  return files::outputTarget(path);
}

bool toStandardOutput(const RunOptions& options) {
  const std::optional<files::OutputTarget> standardOutput = outputTarget(std::string(files::kStandardStream));
  const auto there = [&](const std::string& path) {
    if (path == files::kStandardStream) return true;
    if (!standardOutput || standardOutput->characterDevice) return false;
    const std::optional<files::OutputTarget> target = outputTarget(path);
    return target && *target == *standardOutput;
  };
  bool any = false;
  for (const Screenshot& shot : options.screenshots) any = any || there(shot.path);
  for (const auto* path : {&options.ioLogPath, &options.keyLogPath, &options.vgmPath, &options.wavPath}) {
    any = any || (*path && there(**path));
  }
  if (options.video) any = any || there(options.video->path);
  return any;
}

std::vector<std::string> checkRunOptions(const RunOptions& options) {
  std::vector<std::string> faults;
  struct Output {
    std::string flag;  // "--io-log PATH"
    std::optional<files::OutputTarget> target;
    std::string path;
  };
  std::vector<Output> outputs;
  // The files the run reads (the key script's, the program's data) join as
  // if they were outputs, so that no output overwrites them: they are read
  // before the run, but the command line would have destroyed what it ran
  // from.
  auto input = [&](const std::string& what, const std::string& path) {
    if (auto target = outputTarget(path); target && !target->characterDevice) {
      outputs.push_back({what, std::move(target), path});
    }
  };
  if (options.keyScriptPath) input("--keys @" + *options.keyScriptPath, *options.keyScriptPath);
  for (const auto& [flag, path] : options.dataFiles) input(flag + " " + path, path);
  // `extensions`: the names the file's format takes (none: any); `binary`:
  // the format's name when it is not text, which a terminal cannot keep.
  auto check = [&](const std::string& path, const std::string& flag,
                   std::initializer_list<std::string_view> extensions = {}, const char* binary = nullptr) {
    const std::string what = flag + " " + path;
    const bool standardOutput = path == files::kStandardStream;
    if (standardOutput && binary) {
      if (const std::string why = cli::binaryOnTerminal(binary); !why.empty()) {
        faults.push_back(what + ": " + why);
        return;
      }
    }
    if (const std::string why = standardOutput ? std::string() : files::checkWritable(path); !why.empty()) {
      faults.push_back(what + ": cannot write: " + why);
      return;
    }
    if (!standardOutput && extensions.size() > 0) {
      if (const std::string why = files::wrongExtension(path, extensions); !why.empty()) {
        faults.push_back(what + ": " + why);
        return;
      }
    }
    Output output{what, outputTarget(path), path};
    for (const Output& other : outputs) {
      // Where the file can be told, by its identity (standard output's is
      // the file it leads to); else by the name given.
      // Standard output takes one file at a time, whatever it leads to.
      const bool bothStandard = path == files::kStandardStream && other.path == files::kStandardStream;
      const bool same = output.target && other.target ? *output.target == *other.target
                                                      : !output.target && !other.target && path == other.path;
      if (bothStandard || (same && !(output.target && output.target->characterDevice))) {
        faults.push_back(what + ": the same file as " + other.flag + "; give each output a file of its own");
        return;
      }
    }
    outputs.push_back(std::move(output));
  };
  // Screenshots' names are checked as the flag is read (FRAME:PATH.png).
  for (const Screenshot& shot : options.screenshots) check(shot.path, "--screenshot", {}, "PNG");
  if (options.ioLogPath) check(*options.ioLogPath, "--io-log");
  if (options.keyLogPath) check(*options.keyLogPath, "--key-log");
  if (options.vgmPath) {
    check(*options.vgmPath, "--vgm", {"vgm"}, "VGM");
    if (!options.fmChip) {
      faults.push_back("--vgm " + *options.vgmPath +
                       ": --no-fm takes the FM chip away, so the run has no register writes to record");
    }
  }
  if (options.wavPath) check(*options.wavPath, "--wav", {"wav"}, "WAV");
  if (options.video) check(options.video->path, "--video", {video::extensionOf(options.video->format)});
  if (options.volume < 0 || options.volume > kMaxVolume) {
    faults.push_back("--volume " + std::to_string(options.volume) + ": must be 0 to " + std::to_string(kMaxVolume));
  }
  return faults;
}

namespace {

// A video with a sound track takes the run's sound, as --wav does.
bool videoSound(const RunOptions& options) { return options.video && video::hasSound(options.video->format); }

runcore::RunSetup setupOf(const RunOptions& options, bool sound) {
  runcore::RunSetup setup{.keys = options.keys, .frameLimit = options.frameLimit, .fmChip = options.fmChip,
                       .sound = sound};
  if (options.data) {
    setup.documentBlock = options.data->documentBlock;
    setup.documentFormat = options.data->documentFormat;
    setup.song = options.data->song;
  }
  return setup;
}

}  // namespace

Run::Run(const RunOptions& options, std::ostream& console, std::ostream& diagnostics, int deviceRate)
    : options_(options), console_(console), diagnostics_(diagnostics),
      // The chip's samples when someone listens: the front-end's device or --wav.
      core_(setupOf(options, options.wavPath || deviceRate > 0 || videoSound(options))), deviceRate_(deviceRate) {
  if (options.wavPath || deviceRate_ > 0 || videoSound(options)) {
    // A headless --wav at the chip's own rate takes the chip's samples as
    // they are; any other rate goes through the converter.
    chipRateWav_ = deviceRate_ == 0 && options.wavRate == kChipWavRate;
    soundRate_ = deviceRate_ > 0 ? deviceRate_ : options.wavRate;
    if (options.fmChip) {
      sound_ = std::make_unique<SoundPath>(chipRateWav_ ? audio::kChipRate : soundRate_, options.volume);
    }
  }
  if (!options.screenshots.empty()) {
    auto shots = std::make_unique<ScreenshotRecorder>(options.screenshots);
    screenshots_ = shots.get();
    recorders_.push_back(std::move(shots));
  }
  if (options.ioLogPath) recorders_.push_back(std::make_unique<IoLogRecorder>(*options.ioLogPath));
  if (options.keyLogPath) {
    auto log = std::make_unique<KeyLogRecorder>(*options.keyLogPath);
    KeyLogRecorder* keyLog = log.get();
    core_.onKeysSent([keyLog](std::uint64_t frame, const std::vector<keys::KeyChange>& changes) {
      keyLog->add(frame, changes);
    });
    recorders_.push_back(std::move(log));
  }
  if (options.vgmPath) recorders_.push_back(std::make_unique<VgmRecorder>(*options.vgmPath, kVgmMaxSamples, !options.ownSong));
  if (options.wavPath) {
    auto wav = std::make_unique<WavRecorder>(*options.wavPath, soundRate_);
    wav_ = wav.get();
    recorders_.push_back(std::move(wav));
  }
  if (options.video) {
    auto video = std::make_unique<VideoRecorder>(*options.video, soundRate_, options.frameLimit, diagnostics_);
    video_ = video.get();
    recorders_.push_back(std::move(video));
  }
  core_.onFrameStart([this](std::uint64_t frame) { frameStart(frame); });
}

Run::~Run() { abandonAll(); }

void Run::abandonAll() {
  for (const auto& recorder : recorders_) recorder->abandon(core_.machine());
}

void Run::frameStart(std::uint64_t frame) {
  if (const int signal = stop::stopSignal()) {
    stop_ = Stop{128 + signal, {}, signal};
    core_.stop();
    return;
  }
  for (const auto& recorder : recorders_) {
    if (std::string why = recorder->frame(core_.machine(), frame); !why.empty()) {
      stop(1, std::move(why));
      return;
    }
  }
}

bool Run::step() {
  if (over_) {
    // The sound of a stop between steps goes with the step after it.
    if (!stopSound_) played_.clear();
    stopSound_ = false;
    return false;
  }
  played_.clear();
  try {
    if (!started_) {
      started_ = true;
      for (const auto& recorder : recorders_) recorder->start(core_.machine());
    }
    afterStep(core_.step());
  } catch (const std::runtime_error& e) {
    error_ = e.what();
    core_.stop();
    over_ = true;
  }
  return !over_;
}

void Run::afterStep(bool more) {
  writeConsole();
  if (soundRate_ > 0) passSound(!more);
  over_ = !more;
}

void Run::stop(int status, std::string message) {
  if (!stop_) stop_ = Stop{status, std::move(message), 0};
  core_.stop();
  // Between steps the run is over at once, with the sound up to now; from a
  // frame watcher the step that runs ends with it.
  if (core_.over() && !over_) {
    afterStep(false);
    stopSound_ = true;
  }
}

void Run::writeConsole() {
  const std::string& text = core_.console();
  if (consoleWritten_ == text.size()) return;
  console_.write(text.data() + consoleWritten_, static_cast<std::streamsize>(text.size() - consoleWritten_));
  consoleWritten_ = text.size();
}

std::span<const std::int16_t> Run::sound() const {
  if (deviceRate_ == 0) return {};
  return played_;
}

void Run::passSound(bool end) {
  played_.clear();
  const std::vector<std::int16_t>& chip = core_.samples();
  if (sound_) {
    sound_->process(chip, played_);
    if (end) sound_->finish(played_);
  } else {
    // Without the chip: its silence, each output sample as soon as its time
    // has come (the converter would hold the last few back until the end;
    // the same zeros in all).
    chipTaken_ += chip.size();
    const std::uint64_t length = chipRateWav_ ? chipTaken_ : audio::convertedLength(chipTaken_, soundRate_);
    played_.resize(static_cast<std::size_t>(length - silentTaken_), 0);
    silentTaken_ = length;
  }
  if (wav_) wav_->add(played_);
  if (video_) video_->add(played_);
}

std::string Run::signalMessage(int signal) const {
  // What was written before the stop stays; name it, and what is not written.
  std::vector<std::string> kept, lost;
  for (std::size_t i = 0; i < options_.screenshots.size(); ++i) {
    const Screenshot& shot = options_.screenshots[i];
    const std::string name = "--screenshot " + std::to_string(shot.frame) + ":" + shot.path;
    (screenshots_ && screenshots_->taken()[i] ? kept : lost).push_back(name);
  }
  if (options_.ioLogPath) lost.push_back("--io-log " + *options_.ioLogPath);
  if (options_.keyLogPath) lost.push_back("--key-log " + *options_.keyLogPath);
  if (options_.vgmPath) lost.push_back("--vgm " + *options_.vgmPath);
  if (options_.wavPath) lost.push_back("--wav " + *options_.wavPath);
  if (options_.video) lost.push_back("--video " + options_.video->path);
  if (kept.empty() && lost.empty()) return {};
  const auto list = [](const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
  };
  std::string message = std::string("stopped by ") + stop::stopSignalName(signal);
  if (!lost.empty()) message += "; not written: " + list(lost);
  if (!kept.empty()) message += "; written before the stop: " + list(kept);
  return message;
}

int Run::finish() {
  if (!over_) stop(1, {});
  writeConsole();
  machine::Machine& machine = core_.machine();
  if (error_) {
    abandonAll();
    console_.flush();
    diagnostics_ << "drift: " << *error_ << '\n';
    return 1;
  }
  // A signal after the program's end, before the files are in place, stops
  // them all the same.
  if (!(stop_ && stop_->signal) && stop::stopSignal()) stop_ = Stop{128 + stop::stopSignal(), {}, stop::stopSignal()};
  if (!stop_ && core_.ending() == runcore::Ending::kFrameLimit) {
    stop_ = Stop{kFrameLimitStatus,
                 "stopped at frame " + std::to_string(core_.frame()) + " (--frames): the program had not ended", 0};
  }
  if (stop_ && stop_->signal) stop_->message = signalMessage(stop_->signal);
  if (stop_ && !stop_->message.empty()) diagnostics_ << "drift: " << stop_->message << '\n';
  int status = stop_ ? stop_->status : core_.exitCode();
  try {
    if (stop_ && stop_->signal) {
      abandonAll();
    } else {
      for (const auto& recorder : recorders_) recorder->commit(machine, stop_.has_value(), diagnostics_);
    }
  } catch (const std::runtime_error& e) {
    abandonAll();
    console_.flush();
    diagnostics_ << "drift: " << e.what() << '\n';
    return 1;
  }
  console_.flush();
  // The files are complete: whatever the machine does from here goes nowhere.
  abandonAll();
  return status;
}

int runHeadless(const RunOptions& options, std::ostream& console, std::ostream& diagnostics) {
  Run run(options, console, diagnostics);
  while (run.step()) {
  }
  return run.finish();
}

}  // namespace drift::host
