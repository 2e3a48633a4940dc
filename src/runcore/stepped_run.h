// One run of the program on a fresh emulated PC, stepped a display frame at a
// time: the program (src/viewer with the player's music), the machine, the data
// chosen for it; keys in; picture, the chip's samples and the console out.
// Every front-end drives this one run and owns only its device: the window
// (src/host, SDL), the headless run (src/host), the page (src/web).
//
//   SteppedRun run(setup);
//   run.onFrameStart([&](std::uint64_t frame) { ... });  // optional
//   while (run.step()) { /* the frame's samples, picture, keys */ }
//   run.ending(), run.exitCode()
//
// At the start of every frame (the moment its picture is fixed, inside the
// machine's time) the run, in this order: calls the frame watchers (work that
// must see the machine at that moment: a screenshot, a texture); stops, when
// one of them asked it to or the frame limit is reached; sends the frame's
// keys (the key script's, then those of real key events) at the frame's start
// time; takes the chip's samples up to that moment. So the same keys give the
// same frames and samples whoever steps the run.
//
// The program and the platform's binding are global: one run at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "key_feed.h"
#include "keys.h"
#include "keyscript.h"
#include "machine.h"
#include "program_data.h"

namespace drift::runcore {

struct RunSetup {
  keys::KeyScript keys{};
  // Stop the run at the start of this frame, if it has not ended before.
  std::optional<std::uint64_t> frameLimit{};
  // false: a PC without the FM chip (its ports read 0xFF, writes go nowhere).
  bool fmChip = true;
  // Take the chip's samples at every frame start (Machine::enableFmSound):
  // for those who listen. Without the chip they are silence of the same length.
  bool sound = false;
  // Keep the picture of every frame (picture()): for a front-end that shows
  // or writes whole pictures without reaching into the machine.
  bool keepPicture = false;
  // The program's own data for this run, instead of the built-in ones (copied;
  // the run keeps them while it lasts): a DocumentBlock and a song image,
  // each checked by the caller beforehand.
  std::optional<std::vector<std::uint8_t>> documentBlock{};
  std::optional<std::vector<std::uint8_t>> song{};
  // How documentBlock is laid out and shown (plain or coloured, iCE colours).
  viewer::DocumentFormat documentFormat = viewer::kPlainFormat;
};

// How the run is over, or not.
enum class Ending : std::uint8_t {
  kRunning,
  kExited,      // the program ended (DOS function 4Ch): exitCode()
  kFrameLimit,  // stopped at RunSetup::frameLimit
  kStopped,     // stopped by stop(), or by an exception out of a watcher
};

class SteppedRun {
 public:
  static constexpr int kWidth = machine::Vga::kWidth;
  static constexpr int kHeight = machine::Vga::kHeight;

  // Powers the PC on with the setup and binds the platform to it; the
  // program has not started yet (the first step() starts it), so that hooks
  // on the machine (a log, the chip's writes) see everything.
  explicit SteppedRun(RunSetup setup);
  ~SteppedRun();
  SteppedRun(const SteppedRun&) = delete;
  SteppedRun& operator=(const SteppedRun&) = delete;

  // Work at the start of every frame, after the watchers added before it.
  void onFrameStart(std::function<void(std::uint64_t frame)> watcher);

  // The first call runs the program's start-up (frame 0 starts in it); each
  // later one runs its frame loop until the next frame has started and the
  // loop is back at a frame boundary. false when the run is over (also when
  // it ended in this step). An exception out of a watcher ends the run
  // (kStopped) and passes on.
  bool step();

  // Ends the run: from a frame watcher at that frame's start, else at once
  // (between steps the program is at a frame boundary). Nothing once over.
  void stop();

  // A key goes down or up in the next frame that starts; a release waits for
  // the frame after its press (keys::KeyFeed).
  void keyEvent(const keys::Key& key, bool down);
  // Told of the key events (keyEvent) sent at a frame's start, with the
  // frame, in the order sent: what a replay's key script gives (not the
  // script's own keys).
  void onKeysSent(std::function<void(std::uint64_t frame, const std::vector<keys::KeyChange>&)> watcher) {
    keysSent_ = std::move(watcher);
  }

  Ending ending() const { return ending_; }
  bool over() const { return ending_ != Ending::kRunning; }
  std::uint8_t exitCode() const { return exitCode_; }
  // The last frame that started.
  std::uint64_t frame() const { return frame_; }

  // The chip's samples (49,716 Hz, mono) of the last step: up to the start
  // of its frame, and at the end up to the last moment. With RunSetup::sound.
  const std::vector<std::int16_t>& samples() const { return samples_; }
  // 720 x 400 pixels 0x00RRGGBB: the picture of the last frame that started,
  // or once over the screen as the program left it. With RunSetup::keepPicture.
  const std::vector<std::uint32_t>& picture() const { return picture_; }
  // Grows when picture() changes.
  std::uint64_t pictureCount() const { return pictureCount_; }
  // The program's DOS console output so far.
  const std::string& console() const { return console_; }

  machine::Machine& machine() { return *machine_; }
  const machine::Machine& machine() const { return *machine_; }

 private:
  struct Unwind {};  // thrown out of the program to stop it at a frame start
  void frameStart(std::uint64_t frame);
  void keepPicture();
  void end(Ending ending, std::uint8_t code);

  RunSetup setup_;
  viewer::ProgramData data_{};
  bool dataChosen_ = false;
  // A megabyte of emulated memory: too much for the stack.
  std::unique_ptr<machine::Machine> machine_;
  struct Binding;
  std::unique_ptr<Binding> binding_;
  std::vector<std::function<void(std::uint64_t)>> watchers_;
  keys::KeyScriptCursor scriptKeys_;
  keys::KeyFeed feed_;
  std::function<void(std::uint64_t, const std::vector<keys::KeyChange>&)> keysSent_;
  std::vector<std::int16_t> samples_;
  std::vector<std::uint32_t> picture_;
  std::uint64_t pictureVersion_ = ~std::uint64_t{0};
  std::uint64_t pictureCount_ = 0;
  std::string console_;
  std::uint64_t frame_ = 0;
  std::uint64_t framesStarted_ = 0;
  bool started_ = false;
  bool inFrameStart_ = false;
  bool stopAsked_ = false;
  Ending ending_ = Ending::kRunning;
  std::uint8_t exitCode_ = 0;
};

}  // namespace drift::runcore
