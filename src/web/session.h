// One run of the program on the emulated PC for the web page, stepped one
// display frame at a time by the page's script: the browser must get control
// back between frames, so the program's frame loop is driven from outside
// (viewer::programStart / programFrame / programEnd) instead of blocking.
//
// At the start of every frame (the moment its picture is fixed) the session
// does what a headless run does: it keeps the frame's picture, sends the
// frame's keys (from a key script and from the page's key events) at the
// frame's start time and takes the chip's samples up to that moment. So a key
// script stepped here gives the frames and the chip samples of
// `drift --headless` with the same script.
//
// Plain C++: the exported functions for the page are in web_main.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "key_feed.h"
#include "keyscript.h"
#include "machine.h"
#include "platform_emu.h"
#include "program_data.h"

namespace drift::web {

// What the program runs with. Null pointers: the built-in document block and
// song. A run with its own (the files drift-pack writes beside the page)
// passes them here; the session checks them and keeps a copy for the length
// of the run.
struct StartData {
  const std::uint8_t* document = nullptr;
  std::uint32_t documentSize = 0;
  const std::uint8_t* song = nullptr;
  std::uint32_t songSize = 0;
};

// Why the program cannot take `data`, or an empty string when it can. A
// document block: the exit message region (three lines, '$' at 91, CR LF),
// at most 34,718 document bytes without 0x00, the 0x00 terminator and two
// blank rows (document_block.h); a song image: what the validator
// (src/songcheck) accepts, in `drift-song check`'s words.
std::string checkStartData(const StartData& data);

class Session {
 public:
  static constexpr int kWidth = machine::Vga::kWidth;
  static constexpr int kHeight = machine::Vga::kHeight;

  // Powers the PC on and runs the program's start-up (frame 0 starts in it).
  // Throws std::invalid_argument naming the fault of start data the program
  // cannot take (checkStartData).
  Session(const StartData& data, keys::KeyScript script);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs the program until the next frame has started and its loop is back
  // at a frame boundary, or until the program has ended. false once ended.
  bool step();

  // The key's make (down) or break (up) for the next frame that starts,
  // through the key feed: a release waits for the frame after its press.
  void keyEvent(const keys::Key& key, bool down);

  bool ended() const { return ended_; }
  std::uint8_t exitCode() const { return exitCode_; }
  // The last frame that started.
  std::uint64_t frame() const { return frame_; }
  // The picture as 720 x 400 RGBA bytes (canvas order): of the last frame
  // that started, or after the end the screen as the program left it.
  const std::uint8_t* rgba() const { return rgba_.data(); }
  // Grows when rgba() changes.
  std::uint32_t pictureCount() const { return pictureCount_; }
  // The chip's samples (49,716 Hz, mono) taken during the last step():
  // up to the start of its last frame, or at the end up to the last moment.
  const std::vector<std::int16_t>& samples() const { return samples_; }
  // The program's DOS console output so far.
  const std::string& console() const { return console_; }

 private:
  void frameStart(std::uint64_t frame);
  void keepPicture();
  void end(std::uint8_t code);

  // The run's own data, when given (StartData), chosen for the program for
  // the length of the session (also when its start throws).
  struct Choice {
    bool made = false;
    ~Choice();
  };
  std::vector<std::uint8_t> document_;
  std::vector<std::uint8_t> song_;
  viewer::ProgramData data_{};
  Choice choice_;
  std::unique_ptr<machine::Machine> machine_ = std::make_unique<machine::Machine>();
  std::optional<platform::emu::Binding> binding_;
  keys::KeyScript script_;
  keys::KeyScriptCursor scriptKeys_{script_};
  keys::KeyFeed feed_;
  std::vector<std::uint32_t> pixels_ = std::vector<std::uint32_t>(kWidth * kHeight);
  std::vector<std::uint8_t> rgba_ = std::vector<std::uint8_t>(kWidth * kHeight * 4);
  std::uint64_t pictureVersion_ = ~std::uint64_t{0};
  std::uint32_t pictureCount_ = 0;
  std::vector<std::int16_t> samples_;
  std::string console_;
  std::uint64_t frame_ = 0;
  std::uint64_t framesStarted_ = 0;
  bool ended_ = false;
  std::uint8_t exitCode_ = 0;
};

}  // namespace drift::web
