// A run of the program on a fresh emulated PC, driven by the host's options:
// a key script, recorders (recorders.h: screenshots, the I/O log, the FM
// chip's register writes as a VGM file, its sound as a WAV file), a PC
// without the FM chip, and a frame limit. Headless mode is this run and
// nothing else, as fast as the machine goes in virtual time; the window
// front-end drives the same run and adds its own work to every frame.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "intro.h"
#include "keyscript.h"
#include "machine.h"
#include "recorders.h"
#include "sound.h"

namespace drift::host {

using keys::KeyBatch;
using keys::KeyScript;

// Exit status of a run stopped by its frame limit.
inline constexpr int kFrameLimitStatus = 124;

struct RunOptions {
  KeyScript keys{};
  std::optional<std::uint64_t> frameLimit{};  // stop at the start of this frame
  std::vector<Screenshot> screenshots{};
  std::optional<std::string> ioLogPath{};
  // The chip's register writes of the run as a VGM file.
  std::optional<std::string> vgmPath{};
  // false: a PC without the FM chip (its ports read 0xFF, writes go nowhere).
  bool fmChip = true;
  // The sound of the run as a 16-bit mono WAV file: the samples the window
  // plays (at the device's rate), or headless the same
  // stream at kSoundRate (sound.h).
  std::optional<std::string> wavPath{};
  // Headless, the rate of the --wav recording (kMinWavRate..kMaxWavRate,
  // sound.h); kChipWavRate records the chip's samples as they are.
  int wavRate = kSoundRate;
  // Per cent of the chip's level, 0..kMaxVolume (sound.h), for what is played
  // and recorded.
  int volume = kDefaultVolume;
  // The file the key script was read from (--keys @FILE): no output may be it.
  std::optional<std::string> keyScriptPath{};
  // The program's data (--document, --song, --credits), checked beforehand;
  // without them the built-in document block and song. `ownSong`: the song
  // is not the built-in one (its recordings then carry no built-in title).
  std::optional<intro::IntroData> data{};
  bool ownSong = false;
  // The files they were read from, with their flags: no output may be one.
  std::vector<std::pair<std::string, std::string>> dataFiles{};
};

// Thrown by a front-end (or the run itself) to end a run early with an exit
// status; the message goes to the diagnostics stream. The run's files are
// written as far as the run went, or with `discard` not at all.
struct StopRun {
  int status;
  std::string message;
  bool discard = false;
};

// A front-end's work at the start of every frame, after the run's own
// (screenshots, frame limit, the script's keys for that frame).
class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  virtual void frameStart(machine::Machine& machine, std::uint64_t frame) = 0;
  // The rate the front-end plays sound at, or 0 when it plays none. Asked
  // once, before the run.
  virtual int soundRate() const { return 0; }
  // The sound since the last call, at soundRate() and at the run's volume:
  // called at the start of every frame just before frameStart() (the sound
  // up to that frame's start), and once more when the run has ended or
  // stopped, with the rest, before runEnded(). Only when soundRate() > 0.
  virtual void playSound(std::span<const std::int16_t>) {}
  // Once the run has ended (or stopped) and its files are written: the
  // machine as the run left it, no longer logged or recorded.
  virtual void runEnded(machine::Machine&) {}
};

// Whether a run without a keyboard can end by itself: it has a frame limit, or
// its key script presses Esc (scan code 0x01, not after an 0xE0 prefix).
bool runCanEnd(const RunOptions& options);

// Faults in the options that rule out a run: output files that cannot be
// written, two outputs that lead to one file (by the file's identity: another
// name, a link; character devices such as /dev/null may be shared), a VGM
// file asked of a PC without the FM chip, a volume out of range.
// One message per fault; empty when none.
std::vector<std::string> checkRunOptions(const RunOptions& options);

// Runs the program until it ends (DOS function 4Ch) or reaches the frame limit.
// Its console output goes to `console` byte for byte, the host's messages to
// `diagnostics`. Returns the exit status: the program's; kFrameLimitStatus when
// the limit stopped it; 1 when an output file could not be written (or the run
// reached what a VGM or WAV file's 32-bit counts hold, about 27 or 12 hours:
// it stops there); a front-end's StopRun status; 128 + the signal when SIGINT,
// SIGTERM or SIGHUP stopped it (caught by StopSignals, src/stop). The files are
// written while the run goes on, under temporary names, and put in place
// whole when it ends or stops, or not at all: an error or a signal leaves
// none of them behind (screenshots already taken stay).
int runProgram(const RunOptions& options, std::ostream& console, std::ostream& diagnostics, FrontEnd* frontEnd);

inline int runHeadless(const RunOptions& options, std::ostream& console, std::ostream& diagnostics) {
  return runProgram(options, console, diagnostics, nullptr);
}

}  // namespace drift::host
