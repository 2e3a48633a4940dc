// A run of the program on a fresh emulated PC, driven by the host's options:
// a key script, recorders (recorders.h: screenshots, the I/O log, the FM
// chip's register writes as a VGM file, its sound as a WAV file), a PC
// without the FM chip, and a frame limit. Headless mode is this run and
// nothing else, as fast as the machine goes in virtual time; the window
// front-end steps the same run and shows and plays every frame.
#pragma once

#include <cstdint>
#include <memory>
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
#include "stepped_run.h"
#include "video_recorder.h"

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
  // The window's keys as the program got them (real keys, the wheel's, the
  // close's Esc), as a key script a headless run replays (--key-log).
  std::optional<std::string> keyLogPath{};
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
  // How a plain text document is read (--encoding, --wrap): the one given,
  // and any dropped on the window.
  intro::TextOptions text{};
  // Headless, the run as a video file (video_recorder.h); its sound is the
  // --wav stream at wavRate.
  std::optional<VideoOptions> video{};
};

// Why a file dropped on the window may not replace this run with a new one,
// or nothing: --keys and --frames drive the run from frame 0, and the outputs
// (--screenshot, --io-log, --key-log, --vgm, --wav) record it, so that a
// headless run of the same options gives the same files; a new run would
// have none of them. "drops are off: --wav records this run".
std::optional<std::string> dropsHeldBy(const RunOptions& options);

// Whether a run without a keyboard can end by itself: it has a frame limit, or
// its key script presses Esc (scan code 0x01, not after an 0xE0 prefix) as the
// last byte of a frame. The program reads the keyboard's last byte once a
// frame, and the BIOS takes every byte as it comes, so an Esc followed by
// another key in the same frame is never seen (as on a real PC).
bool runCanEnd(const RunOptions& options);

// The frames whose Esc make code the program cannot see, because a later
// byte of the same frame replaces it; in frame order.
std::vector<std::uint64_t> hiddenEscFrames(const KeyScript& keys);

// Where an output file leads (its identity, files::OutputTarget), "-" being
// standard output's file; nothing when neither it nor its folder exists.
std::optional<files::OutputTarget> outputTarget(const std::string& path);

// Whether an output goes to standard output ("-", or another name of its
// file): the program's console output then goes to the diagnostics stream.
bool toStandardOutput(const RunOptions& options);

// Faults in the options that rule out a run: output files that cannot be
// written, two outputs that lead to one file (by the file's identity: another
// name, a link, standard output by "-" and by /dev/stdout; character devices
// such as /dev/null may be shared), a VGM
// file asked of a PC without the FM chip, a volume out of range.
// One message per fault; empty when none.
std::vector<std::string> checkRunOptions(const RunOptions& options);

// One run of the program for drift: the stepped run (src/runcore) with what
// the host adds to it: the recorders, the sound at the output rate and
// volume, the console and diagnostics streams, signals and the exit status.
// Headless, a run is stepped until it ends (runHeadless); the window steps
// it in real time and shows and plays each frame between steps.
class Run {
 public:
  // `deviceRate`: the rate a front-end plays the sound at, 0 when it plays
  // none. The console output goes to `console` byte for byte, the host's
  // messages to `diagnostics`.
  Run(const RunOptions& options, std::ostream& console, std::ostream& diagnostics, int deviceRate = 0);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // One frame (the first step opens the files and runs the program's
  // start-up). false once the run is over: the program ended, the frame
  // limit or stop() stopped it, a signal came (StopSignals, src/stop), a
  // recording reached what its file holds, or a file could not be written.
  bool step();
  // The sound of the last step at deviceRate and the run's volume: up to
  // the start of its frame, and in the last step (the one that returns
  // false) the rest. Empty without a device.
  std::span<const std::int16_t> sound() const;

  runcore::SteppedRun& core() { return core_; }

  // Ends the run now (from a frame watcher: at that frame's start) with
  // `status`; `message` goes to the diagnostics. Its files are written as far
  // as the run went.
  void stop(int status, std::string message);

  // Once the run is over: puts its files in place whole, or with an error
  // or a signal none of them (screenshots already taken stay, and the
  // message names what was and was not written). Returns the exit status:
  // the program's; kFrameLimitStatus when the limit stopped it; 1 when an
  // output file could not be written (or the run reached what a VGM or WAV
  // file's 32-bit counts hold, about 27 or 12 hours: it stops there); a
  // stop()'s status; 128 + the signal for SIGINT, SIGTERM or SIGHUP.
  int finish();

 private:
  struct Stop {
    int status = 0;
    std::string message;
    int signal = 0;  // a signal's stop: no file written
  };
  void frameStart(std::uint64_t frame);
  void afterStep(bool more);
  void passSound(bool end);
  void writeConsole();
  std::string signalMessage(int signal) const;
  void abandonAll();

  const RunOptions& options_;
  std::ostream& console_;
  std::ostream& diagnostics_;
  runcore::SteppedRun core_;
  std::size_t consoleWritten_ = 0;
  int deviceRate_;  // the front-end's sound, 0 when it plays none
  int soundRate_ = 0;  // the sound's output rate, 0 when no one listens
  bool chipRateWav_ = false;  // the chip's samples recorded unconverted
  // The chip's sound through the converter; none without the chip, whose
  // silence is passed on as zeros of the converter's length (silentTaken_
  // of them for chipTaken_ chip samples so far), which is what the converter
  // would give for it.
  std::unique_ptr<SoundPath> sound_;
  std::uint64_t chipTaken_ = 0;
  std::uint64_t silentTaken_ = 0;
  std::vector<std::int16_t> played_;
  std::vector<std::unique_ptr<Recorder>> recorders_;
  ScreenshotRecorder* screenshots_ = nullptr;
  WavRecorder* wav_ = nullptr;
  VideoRecorder* video_ = nullptr;
  bool started_ = false;
  bool over_ = false;
  bool stopSound_ = false;  // played_ holds the sound of a stop between steps
  std::optional<Stop> stop_;
  std::optional<std::string> error_;
};

// A run with no window, as fast as the machine goes in virtual time.
int runHeadless(const RunOptions& options, std::ostream& console, std::ostream& diagnostics);

}  // namespace drift::host
