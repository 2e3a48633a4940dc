#include "headless.h"

#include <memory>
#include <set>
#include <stdexcept>

#include "built_in_song.h"
#include "files.h"
#include "platform_emu.h"
#include "png_writer.h"
#include "sound.h"
#include "sound_file.h"
#include "vgm.h"
#include "viewer.h"

#ifndef DRIFT_VERSION
#error "DRIFT_VERSION must be defined by the build"
#endif

namespace drift::host {

using machine::Machine;
using machine::Vga;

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
  std::set<std::string> seen;
  auto check = [&](const std::string& path, const std::string& what) {
    if (!seen.insert(path).second) {
      faults.push_back(what + " " + path + ": this path is already given to another output");
      return;
    }
    if (const std::string why = files::checkWritable(path); !why.empty()) {
      faults.push_back(what + " " + path + ": cannot write: " + why);
    }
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

int runMachine(const RunOptions& options, std::ostream& console, std::ostream& diagnostics, FrontEnd* frontEnd) {
  // A megabyte of emulated memory: too much for the stack.
  const auto machineOwner = std::make_unique<Machine>();
  Machine& machine = *machineOwner;
  std::unique_ptr<files::OutputFile> ioLog;
  std::unique_ptr<files::OutputFile> vgm;
  capture::Capture capture;
  std::vector<bool> taken(options.screenshots.size(), false);
  std::vector<std::uint32_t> picture;
  std::size_t nextKeys = 0;
  bool stopped = false;

  machine.setFmChipFitted(options.fmChip);
  // The sound path, when someone listens: the front-end's device or --wav.
  const int deviceRate = frontEnd ? frontEnd->soundRate() : 0;
  std::unique_ptr<SoundPath> sound;
  std::unique_ptr<files::OutputFile> wav;
  std::vector<std::int16_t> native;
  std::vector<std::int16_t> played;
  std::vector<std::int16_t> recording;
  if (options.wavPath || deviceRate > 0) {
    machine.enableFmSound();
    sound = std::make_unique<SoundPath>(deviceRate > 0 ? deviceRate : kSoundRate, options.volume);
  }
  // The chip's sound up to now, through the path, to the recording and the
  // front-end; at the end with what the converter still holds.
  const auto passSound = [&](bool end) {
    native.clear();
    played.clear();
    machine.takeFmSamples(native);
    sound->process(native, played);
    if (end) sound->finish(played);
    if (wav) recording.insert(recording.end(), played.begin(), played.end());
    if (deviceRate > 0) frontEnd->playSound(played);
  };
  machine.onConsoleOutput([&](std::string_view text) {
    console.write(text.data(), static_cast<std::streamsize>(text.size()));
  });

  machine.onFrameStart([&](std::uint64_t frame) {
    bool rendered = false;
    for (std::size_t i = 0; i < options.screenshots.size(); ++i) {
      const Screenshot& shot = options.screenshots[i];
      if (shot.frame != frame) continue;
      if (!rendered) {
        picture = machine.picture();
        rendered = true;
      }
      image::writePng(shot.path, picture.data(), Vga::kWidth, Vga::kHeight);
      taken[i] = true;
    }
    if (vgm && capture::vgmSampleAt(Machine::frameStartTime(frame + 1)) > 0xFFFFFFFFu) {
      // The file's 32-bit sample counts end within this frame (after about
      // 27 hours of virtual time): stop rather than gather what cannot be written.
      vgm.reset();
      throw StopRun{1, "--vgm " + *options.vgmPath +
                           ": the run reached the longest time a VGM file can hold (2^32 samples at 44,100 Hz); "
                           "stopped, and no VGM file is written"};
    }
    if (wav && recording.size() + static_cast<std::size_t>(sound->outputRate()) > audio::kWavMaxSamples) {
      // Within a second of what a WAV file's 32-bit sizes hold (12.4 hours
      // at 48 kHz): stop rather than gather what cannot be written.
      wav.reset();
      throw StopRun{1, "--wav " + *options.wavPath +
                           ": the run reached the longest sound a WAV file can hold; stopped, and no WAV file is "
                           "written"};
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

  int status;
  try {
    if (options.ioLogPath) {
      ioLog = std::make_unique<files::OutputFile>(*options.ioLogPath);
      machine.onIoRecord([&](const machine::IoRecord& record) {
        std::string line = machine::formatIoRecord(record);
        line += '\n';
        ioLog->write(line);
      });
    }
    if (options.vgmPath) {
      // Opened now, so that a path that went bad since the checks stops the
      // run before it starts; the bytes follow at the end.
      vgm = std::make_unique<files::OutputFile>(*options.vgmPath);
      // Times from the start of the run: power-on, virtual time 0, the clock
      // of the I/O log.
      machine.fmChip().onRegisterWrite([&capture](const machine::FmChip::RegisterWrite& w) {
        capture.writes.push_back({w.time, w.reg, w.value});
      });
    }
    if (options.wavPath) wav = std::make_unique<files::OutputFile>(*options.wavPath);
    try {
      status = platform::emu::runProgram(machine, viewer::programEntry);
    } catch (const StopRun& stop) {
      status = stop.status;
      stopped = true;
      if (!stop.message.empty()) diagnostics << "drift: " << stop.message << '\n';
    }
    machine.flushIoLog();
    if (sound) passSound(true);
    if (ioLog) ioLog->commit();
    if (vgm) {
      capture.length = machine.now();
      capture.tags.title = player::builtInSongTitle;
      capture.tags.author = player::builtInSongAuthor;
      capture.tags.game = "drift";
      capture.tags.system = "IBM PC with an OPL2 FM chip";
      capture.tags.creator = "drift " DRIFT_VERSION " --vgm";
      capture.tags.notes = "The register writes of one viewer run, timed from its start.";
      std::vector<std::uint8_t> bytes;
      try {
        bytes = capture::writeVgm(capture);
      } catch (const std::invalid_argument& e) {
        throw std::runtime_error("--vgm " + *options.vgmPath + ": the run cannot be written as VGM: " + e.what());
      }
      vgm->write(bytes.data(), bytes.size());
      vgm->commit();
    }
    if (wav) {
      // A plain 16-bit PCM WAV: the samples as played, no tags.
      const std::vector<std::uint8_t> bytes =
          audio::encodeSound(recording, audio::SoundFormat::Wav, sound->outputRate(), audio::SoundTags{});
      wav->write(bytes.data(), bytes.size());
      wav->commit();
    }
  } catch (const std::runtime_error& e) {
    console.flush();
    diagnostics << "drift: " << e.what() << '\n';
    return 1;
  }
  console.flush();
  // The files are complete: whatever the machine does from here goes nowhere.
  machine.onIoRecord(nullptr);
  machine.fmChip().onRegisterWrite(nullptr);
  if (frontEnd) frontEnd->runEnded(machine);

  for (std::size_t i = 0; i < options.screenshots.size(); ++i) {
    if (taken[i]) continue;
    const Screenshot& shot = options.screenshots[i];
    diagnostics << "drift: no screenshot " << shot.path << ": the "
                << (stopped ? "run stopped" : "program ended") << " in frame " << machine.frame()
                << ", before frame " << shot.frame << '\n';
  }
  return status;
}

}  // namespace drift::host
