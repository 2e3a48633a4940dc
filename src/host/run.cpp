#include "run.h"

#include <initializer_list>
#include <memory>
#include <string_view>
#include <utility>

#include "chip_clock.h"
#include "command_line.h"
#include "files.h"
#include "platform_emu.h"
#include "program_data.h"
#include "sound.h"
#include "stop_signal.h"
#include "viewer.h"

namespace drift::host {

using machine::Machine;

bool runCanEnd(const RunOptions& options) {
  if (options.frameLimit) return true;
  constexpr std::uint8_t kEscMake = 0x01;
  constexpr std::uint8_t kPrefix = 0xE0;
  std::uint8_t previous = 0;
  for (const KeyBatch& batch : options.keys) {
    for (const std::uint8_t byte : batch.bytes) {
      if (byte == kEscMake && previous != kPrefix) return true;
      previous = byte;
    }
  }
  return false;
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
    if (auto target = files::outputTarget(path); target && !target->characterDevice) {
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
    Output output{what, standardOutput ? std::nullopt : files::outputTarget(path), path};
    for (const Output& other : outputs) {
      // Where the file can be told, by its identity; else by the name given.
      const bool same = output.target && other.target ? *output.target == *other.target
                                                      : !output.target && !other.target && path == other.path;
      if (same && !(output.target && output.target->characterDevice)) {
        faults.push_back(what + ": the same file as " + other.flag + "; give each output a file of its own");
        return;
      }
    }
    outputs.push_back(std::move(output));
  };
  // Screenshots' names are checked as the flag is read (FRAME:PATH.png).
  for (const Screenshot& shot : options.screenshots) check(shot.path, "--screenshot", {}, "PNG");
  if (options.ioLogPath) check(*options.ioLogPath, "--io-log");
  if (options.vgmPath) {
    check(*options.vgmPath, "--vgm", {"vgm"}, "VGM");
    if (!options.fmChip) {
      faults.push_back("--vgm " + *options.vgmPath +
                       ": --no-fm takes the FM chip away, so the run has no register writes to record");
    }
  }
  if (options.wavPath) check(*options.wavPath, "--wav", {"wav"}, "WAV");
  if (options.volume < 0 || options.volume > kMaxVolume) {
    faults.push_back("--volume " + std::to_string(options.volume) + ": must be 0 to " + std::to_string(kMaxVolume));
  }
  return faults;
}

namespace {

// One run: the machine, its recorders and its sound path, driven frame by
// frame.
class Run {
 public:
  Run(const RunOptions& options, std::ostream& console, FrontEnd* frontEnd);
  // Runs the program to its end or a stop, and writes or abandons the files.
  int operator()(std::ostream& diagnostics);

 private:
  void frameStart(std::uint64_t frame);
  // The chip's sound up to now, through the path, to the recording and the
  // front-end; at the end with what the converter still holds.
  void passSound(bool end);
  StopRun stopBySignal(int signal) const;
  void abandonAll() {
    for (const auto& recorder : recorders_) recorder->abandon(machine_);
  }

  const RunOptions& options_;
  std::ostream& console_;
  FrontEnd* frontEnd_;
  // A megabyte of emulated memory: too much for the stack.
  std::unique_ptr<Machine> machineOwner_ = std::make_unique<Machine>();
  Machine& machine_ = *machineOwner_;
  int deviceRate_;  // the front-end's sound, 0 when it plays none
  int soundRate_ = 0;  // the sound's output rate, 0 when no one listens
  bool chipRateWav_ = false;  // the chip's samples recorded unconverted
  // The chip's sound through the converter; none without the chip, whose
  // silence is passed on as zeros of the converter's length (silentTaken_
  // of them so far), which is what the converter would give for it.
  std::unique_ptr<SoundPath> sound_;
  std::uint64_t silentTaken_ = 0;
  std::vector<std::int16_t> native_, played_;
  std::vector<std::unique_ptr<Recorder>> recorders_;
  WavRecorder* wav_ = nullptr;
  keys::KeyScriptCursor scriptKeys_{options_.keys};
};

Run::Run(const RunOptions& options, std::ostream& console, FrontEnd* frontEnd)
    : options_(options), console_(console), frontEnd_(frontEnd), deviceRate_(frontEnd ? frontEnd->soundRate() : 0) {
  machine_.setFmChipFitted(options.fmChip);
  // The sound path, when someone listens: the front-end's device or --wav.
  if (options.wavPath || deviceRate_ > 0) {
    // A headless --wav at the chip's own rate takes the chip's samples as
    // they are; any other rate goes through the converter.
    chipRateWav_ = deviceRate_ == 0 && options.wavRate == kChipWavRate;
    soundRate_ = deviceRate_ > 0 ? deviceRate_ : options.wavRate;
    if (options.fmChip) {
      machine_.enableFmSound();
      sound_ = std::make_unique<SoundPath>(chipRateWav_ ? audio::kChipRate : soundRate_, options.volume);
    }
  }
  if (!options.screenshots.empty()) recorders_.push_back(std::make_unique<ScreenshotRecorder>(options.screenshots));
  if (options.ioLogPath) recorders_.push_back(std::make_unique<IoLogRecorder>(*options.ioLogPath));
  if (options.vgmPath) recorders_.push_back(std::make_unique<VgmRecorder>(*options.vgmPath, kVgmMaxSamples, !options.ownSong));
  if (options.wavPath) {
    auto wav = std::make_unique<WavRecorder>(*options.wavPath, soundRate_);
    wav_ = wav.get();
    recorders_.push_back(std::move(wav));
  }
  machine_.onConsoleOutput([this](std::string_view text) {
    console_.write(text.data(), static_cast<std::streamsize>(text.size()));
  });
  machine_.onFrameStart([this](std::uint64_t frame) { frameStart(frame); });
}

void Run::passSound(bool end) {
  played_.clear();
  if (sound_) {
    native_.clear();
    machine_.takeFmSamples(native_);
    sound_->process(native_, played_);
    if (end) sound_->finish(played_);
  } else {
    // Without the chip: the silence up to now, each output sample as soon as
    // its time has come (the converter would hold the last few back until
    // the end; the same zeros in all).
    const std::uint64_t chipSamples = chipclock::chipSampleAt(machine_.now());
    const std::uint64_t length = chipRateWav_ ? chipSamples : audio::convertedLength(chipSamples, soundRate_);
    played_.resize(static_cast<std::size_t>(length - silentTaken_), 0);
    silentTaken_ = length;
  }
  if (wav_) wav_->add(played_);
  if (deviceRate_ > 0) frontEnd_->playSound(played_);
}

StopRun Run::stopBySignal(int signal) const {
  // A word only when there were files to leave out.
  const bool files = options_.ioLogPath || options_.vgmPath || options_.wavPath;
  return StopRun{128 + signal,
                 files ? std::string("stopped by ") + stop::stopSignalName(signal) + "; the run's files are not written"
                       : std::string(),
                 true};
}

void Run::frameStart(std::uint64_t frame) {
  if (const int signal = stop::stopSignal()) throw stopBySignal(signal);
  for (const auto& recorder : recorders_) {
    if (std::string why = recorder->frame(machine_, frame); !why.empty()) throw StopRun{1, std::move(why)};
  }
  if (options_.frameLimit && frame >= *options_.frameLimit) {
    throw StopRun{kFrameLimitStatus,
                  "stopped at frame " + std::to_string(frame) + " (--frames): the program had not ended"};
  }
  if (const auto* batch = scriptKeys_.batchFor(frame)) machine_.keyboardSend(*batch, Machine::frameStartTime(frame));
  if (soundRate_ > 0) passSound(false);
  if (frontEnd_) frontEnd_->frameStart(machine_, frame);
}

int Run::operator()(std::ostream& diagnostics) {
  int status = 0;
  try {
    for (const auto& recorder : recorders_) recorder->start(machine_);
    std::optional<StopRun> stop;
    try {
      // The program takes the options' data through its data description,
      // for this run only.
      struct DataChoice {
        explicit DataChoice(const std::optional<intro::IntroData>& data) {
          if (!data) return;
          chosen = {{data->documentBlock.data(), static_cast<std::uint16_t>(data->documentBlock.size())},
                    {data->song.data(), static_cast<std::uint16_t>(data->song.size())}};
          viewer::chooseProgramData(&chosen);
        }
        ~DataChoice() { viewer::chooseProgramData(nullptr); }
        viewer::ProgramData chosen{};
      } choice(options_.data);
      status = platform::emu::runProgram(machine_, viewer::programEntry);
    } catch (StopRun& s) {
      stop = std::move(s);
    }
    // A signal after the program's end, before the files are in place,
    // stops them all the same.
    if (!(stop && stop->discard) && stop::stopSignal()) stop = stopBySignal(stop::stopSignal());
    if (stop) {
      status = stop->status;
      if (!stop->message.empty()) diagnostics << "drift: " << stop->message << '\n';
    }
    if (soundRate_ > 0) passSound(true);
    if (stop && stop->discard) {
      abandonAll();
    } else {
      for (const auto& recorder : recorders_) recorder->commit(machine_, stop.has_value(), diagnostics);
    }
  } catch (const std::runtime_error& e) {
    abandonAll();
    console_.flush();
    diagnostics << "drift: " << e.what() << '\n';
    return 1;
  }
  console_.flush();
  // The files are complete: whatever the machine does from here goes nowhere.
  abandonAll();
  if (frontEnd_) frontEnd_->runEnded(machine_);
  return status;
}

}  // namespace

int runProgram(const RunOptions& options, std::ostream& console, std::ostream& diagnostics, FrontEnd* frontEnd) {
  return Run(options, console, frontEnd)(diagnostics);
}

}  // namespace drift::host
