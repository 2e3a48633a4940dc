// One run of the program for the web page, stepped one display frame at a
// time by the page's script (the browser must get control back between
// frames): the stepped run of every front-end (src/runcore), with the start
// data the page passes checked and the picture as the canvas takes it. The
// session keeps each frame's picture; the run sends the frame's keys (from a
// key script, the page's key events, and what the wheel and a finger on the
// picture became) and takes the chip's samples at the frame's start, as it
// does for `drift --headless`; so a key script stepped here gives the frames
// and the chip samples of `drift --headless` with the same script, and the
// key log of a run played by hand replayed so gives its frames.
//
// Plain C++: the exported functions for the page are in web_main.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "intro.h"
#include "keys.h"
#include "keyscript.h"
#include "stepped_run.h"
#include "touch_glide.h"
#include "wheel_glide.h"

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
  viewer::DocumentFormat format = viewer::kPlainFormat;  // how the document block is laid out
};

// Why the program cannot take `data`, or an empty string when it can. A
// document block by its format (docconv::checkBlockOf): a plain one the exit
// message region (three lines, '$' at 91, CR LF), at most 34,718 document
// bytes without 0x00, the 0x00 terminator and two blank rows; a coloured one
// the message region, whole rows of cells and two blank rows of cells
// (document_block.h); a format without a document block is a fault; a song image: what the validator
// (src/songcheck) accepts, in `drift-song check`'s words.
std::string checkStartData(const StartData& data);

class Session {
 public:
  static constexpr int kWidth = runcore::SteppedRun::kWidth;
  static constexpr int kHeight = runcore::SteppedRun::kHeight;

  // Powers the PC on and runs the program's start-up (frame 0 starts in it).
  // Throws std::invalid_argument naming the fault of start data the program
  // cannot take (checkStartData).
  Session(const StartData& data, keys::KeyScript script);

  // Runs the program until the next frame has started and its loop is back
  // at a frame boundary, or until the program has ended. false once ended.
  // The wheel's and the finger's keys for that frame go first.
  bool step();

  // The key's make (down) or break (up) for the next frame that starts,
  // through the key feed: a release waits for the frame after its press.
  void keyEvent(const keys::Key& key, bool down) { run_.keyEvent(key, down); }

  // Wheel notches (fractions from a touchpad; positive toward the
  // document's end) before the next frame: keys::WheelGlide.
  void wheel(double notches) { wheel_.turn(run_.frame() + 1, notches); }

  // A finger (or a mouse dragged) on the picture, at `y` scan lines from its
  // top, before the next frame: keys::TouchGlide.
  enum class Touch { kDown, kMove, kUp, kCancel };
  void touch(Touch what, double y);

  // The key changes the program got from keyEvent, the wheel and the finger,
  // one `FRAME:KEY+` or `FRAME:KEY-` a line, as `drift --key-log` writes
  // them: `drift --headless --keys` replays them.
  const std::string& keyLog() const { return keyLog_; }

  bool ended() const { return run_.over(); }
  std::uint8_t exitCode() const { return run_.exitCode(); }
  // The last frame that started.
  std::uint64_t frame() const { return run_.frame(); }
  // The picture as 720 x 400 RGBA bytes (canvas order): of the last frame
  // that started, or after the end the screen as the program left it.
  const std::uint8_t* rgba() const {
    return reinterpret_cast<const std::uint8_t*>(tall_.data() + std::size_t{shift_} * kWidth);
  }
  // Grows when rgba() changes.
  std::uint32_t pictureCount() const { return pictureCount_; }
  // The chip's samples (49,716 Hz, mono) taken during the last step():
  // up to the start of its last frame, or at the end up to the last moment.
  const std::vector<std::int16_t>& samples() const { return run_.samples(); }
  // The program's DOS console output so far.
  const std::string& console() const { return run_.console(); }

 private:
  runcore::SteppedRun run_;
  keys::WheelGlide wheel_;
  keys::TouchGlide touch_;
  std::string keyLog_;
  // The picture, kept at each frame's start (and at the end) as the window
  // keeps it: the unshifted picture (machine::Vga::renderUnshifted) in RGBA
  // bytes, of which rgba() is the 400 lines the preset row scan selects. A
  // glide by scan lines moves only the preset row scan, so the picture is
  // drawn again only when the start address moves on a text row or the text
  // changes.
  void keepPicture();
  struct Drawn {
    std::uint64_t video, registers;
    unsigned phase;
    bool operator==(const Drawn&) const = default;
  };
  std::vector<std::uint32_t> tall_ = std::vector<std::uint32_t>(std::size_t{kWidth} * machine::Vga::kTallHeight);
  unsigned shift_ = 0;                  // the preset row scan: rgba()'s first line in tall_
  std::optional<Drawn> drawn_;          // what tall_ was drawn from
  std::uint64_t pictureVersion_ = 0;    // machine::Machine::pictureVersion() of rgba()
  std::uint32_t pictureCount_ = 0;
};

// The page's runs, one at a time, and the data the run was started with:
// the page's intro (or drift's own) until a file is dropped on the page (or
// opened with its button), then what the file made of it. Start again runs
// the same data anew; the next file dropped is read against them.
class Runs {
 public:
  // A new run with `data` (an empty document block or song: the built-in
  // one; the title names the page), ending the run before it. Throws
  // std::invalid_argument when the program cannot take the data
  // (checkStartData); no run is left then, and the data are not kept.
  void start(intro::IntroData data, keys::KeyScript script = {});
  // Ends the run; its data are kept.
  void end() { session_.reset(); }
  // A new run with the data of the run before, from frame 0.
  void again(keys::KeyScript script = {});
  // A file dropped on the page: read against the run's data
  // (intro::readDropped; `longer`: the file goes on past `bytes`). A
  // document or a song starts a new run with the data it made; a refused
  // file leaves the run and its data as they were. What readDropped said.
  intro::Dropped open(std::span<const std::uint8_t> bytes, bool longer, const std::string& name);

  // The run, or null when none started (or the last start failed).
  Session* session() { return session_.get(); }
  // The data the run was started with, as given (empty parts: built-in).
  const intro::IntroData& data() const { return data_; }

 private:
  intro::IntroData data_;
  std::unique_ptr<Session> session_;
};

}  // namespace drift::web
