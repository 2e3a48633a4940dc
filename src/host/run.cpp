#include "run.h"

#include <memory>
#include <utility>

#include "files.h"
#include "platform_emu.h"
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
  auto check = [&](const std::string& path, const std::string& flag) {
    const std::string what = flag + " " + path;
    if (const std::string why = files::checkWritable(path); !why.empty()) {
      faults.push_back(what + ": cannot write: " + why);
      return;
    }
    Output output{what, files::outputTarget(path), path};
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
  for (const Screenshot& shot : options.screenshots) check(shot.path, "--screenshot");
  if (options.ioLogPath) check(*options.ioLogPath, "--io-log");
  if (options.vgmPath) {
    check(*options.vgmPath, "--vgm");
    if (!options.fmChip) {
      faults.push_back("--vgm " + *options.vgmPath +
                       ": --no-fm takes the FM chip away, so the run has no register writes to record");
    }
  }
  if (options.wavPath) check(*options.wavPath, "--wav");
  if (options.volume < 0 || options.volume > kMaxVolume) {
    faults.push_back("--volume " + std::to_string(options.volume) + ": must be 0 to " + std::to_string(kMaxVolume));
  }
  return faults;
}

int runProgram(const RunOptions& options, std::ostream& console, std::ostream& diagnostics, FrontEnd* frontEnd) {
  // A megabyte of emulated memory: too much for the stack.
  const auto machineOwner = std::make_unique<Machine>();
  Machine& machine = *machineOwner;
  machine.setFmChipFitted(options.fmChip);

  // The sound path, when someone listens: the front-end's device or --wav.
  const int deviceRate = frontEnd ? frontEnd->soundRate() : 0;
  std::unique_ptr<SoundPath> sound;
  if (options.wavPath || deviceRate > 0) {
    machine.enableFmSound();
    sound = std::make_unique<SoundPath>(deviceRate > 0 ? deviceRate : kSoundRate, options.volume);
  }

  std::vector<std::unique_ptr<Recorder>> recorders;
  if (!options.screenshots.empty()) recorders.push_back(std::make_unique<ScreenshotRecorder>(options.screenshots));
  if (options.ioLogPath) recorders.push_back(std::make_unique<IoLogRecorder>(*options.ioLogPath));
  if (options.vgmPath) recorders.push_back(std::make_unique<VgmRecorder>(*options.vgmPath));
  WavRecorder* wav = nullptr;
  if (options.wavPath) {
    auto recorder = std::make_unique<WavRecorder>(*options.wavPath, static_cast<int>(sound->outputRate()));
    wav = recorder.get();
    recorders.push_back(std::move(recorder));
  }

  // The chip's sound up to now, through the path, to the recording and the
  // front-end; at the end with what the converter still holds.
  std::vector<std::int16_t> native;
  std::vector<std::int16_t> played;
  const auto passSound = [&](bool end) {
    native.clear();
    played.clear();
    machine.takeFmSamples(native);
    sound->process(native, played);
    if (end) sound->finish(played);
    if (wav) wav->add(played);
    if (deviceRate > 0) frontEnd->playSound(played);
  };
  machine.onConsoleOutput([&](std::string_view text) {
    console.write(text.data(), static_cast<std::streamsize>(text.size()));
  });

  // Stopped by a signal: a word only when there were files to leave out.
  const bool files = options.ioLogPath || options.vgmPath || options.wavPath;
  const auto stopBySignal = [files](int signal) {
    return StopRun{128 + signal,
                   files ? std::string("stopped by ") + stopSignalName(signal) + "; the run's files are not written"
                         : std::string(),
                   true};
  };
  std::size_t nextKeys = 0;
  machine.onFrameStart([&](std::uint64_t frame) {
    if (const int signal = stopSignal()) throw stopBySignal(signal);
    for (const auto& recorder : recorders) {
      if (std::string why = recorder->frame(machine, frame); !why.empty()) throw StopRun{1, std::move(why)};
    }
    if (options.frameLimit && frame >= *options.frameLimit) {
      throw StopRun{kFrameLimitStatus, "stopped at frame " + std::to_string(frame) +
                                           " (--frames): the program had not ended"};
    }
    const KeyScript& keys = options.keys;
    while (nextKeys < keys.size() && keys[nextKeys].frame < frame) ++nextKeys;
    if (nextKeys < keys.size() && keys[nextKeys].frame == frame) {
      machine.keyboardSend(keys[nextKeys].bytes, Machine::frameStartTime(frame));
      ++nextKeys;
    }
    if (sound) passSound(false);
    if (frontEnd) frontEnd->frameStart(machine, frame);
  });

  int status = 0;
  const auto abandonAll = [&] {
    for (const auto& recorder : recorders) recorder->abandon(machine);
  };
  try {
    for (const auto& recorder : recorders) recorder->start(machine);
    std::optional<StopRun> stop;
    try {
      status = platform::emu::runProgram(machine, viewer::programEntry);
    } catch (StopRun& s) {
      stop = std::move(s);
    }
    // A signal after the program's end and before the files are in place
    // stops them all the same.
    if (!(stop && stop->discard) && stopSignal()) stop = stopBySignal(stopSignal());
    if (stop) {
      status = stop->status;
      if (!stop->message.empty()) diagnostics << "drift: " << stop->message << '\n';
    }
    if (sound) passSound(true);
    if (stop && stop->discard) {
      abandonAll();
    } else {
      for (const auto& recorder : recorders) recorder->commit(machine, stop.has_value(), diagnostics);
    }
  } catch (const std::runtime_error& e) {
    abandonAll();
    console.flush();
    diagnostics << "drift: " << e.what() << '\n';
    return 1;
  }
  console.flush();
  // The files are complete: whatever the machine does from here goes nowhere.
  abandonAll();
  if (frontEnd) frontEnd->runEnded(machine);
  return status;
}

}  // namespace drift::host
