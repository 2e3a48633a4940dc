// The functions the page's script calls (drift.js, made by Emscripten, with
// the module in drift.wasm). One run at a time, and the data it started with
// (drift::web::Runs); strings and buffers stay
// valid until the next call that changes them. See README.md.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <exception>
#include <span>
#include <stdexcept>
#include <string>

#include "intro.h"
#include "keys.h"
#include "keyscript.h"
#include "session.h"

namespace {

drift::web::Runs gRuns;
std::string gError;
std::string gOpenMessages;  // drift_open's faults or notes, one a line

// The run now, or null.
drift::web::Session* run() { return gRuns.session(); }

// The key script a run is stepped by (drift --keys), or none for null.
drift::keys::KeyScript scriptOf(const char* script) {
  return script ? drift::keys::parseKeyScript(script) : drift::keys::KeyScript{};
}

// Runs `start` (which starts a run): 0 when the run started; otherwise 1 and
// gError says why.
template <typename Start>
int starting(Start&& start) {
  gError.clear();
  try {
    start();
  } catch (const drift::keys::KeyScriptError& e) {
    gError = "keys:" + std::to_string(e.line()) + ":" + std::to_string(e.column()) + ": " + e.what();
    return 1;
  } catch (const std::exception& e) {
    gError = e.what();
    return 1;
  }
  return 0;
}

}  // namespace

extern "C" {

// Starts a new run, ending any run before it. document/song: a document
// block and a song image (copied; checked by checkStartData), or null for the
// built-in ones (StartData). script: a key script (drift --keys), or null.
// title: the document's title (UTF-8, intro.json's), or null. kind, flags:
// the document block's format (viewer::DocumentFormat: 0, 0 for a plain one;
// 1 for coloured cells, flags 1 for iCE colours). The data are kept for
// drift_again and drift_open.
// 0 when the run started; otherwise 1 and drift_error() says why.
EMSCRIPTEN_KEEPALIVE int drift_start(const std::uint8_t* document, std::uint32_t documentSize,
                                     const std::uint8_t* song, std::uint32_t songSize, const char* script,
                                     const char* title, int kind, int flags) {
  gRuns.end();
  return starting([&] {
    drift::intro::IntroData data;
    if (kind < 0 || kind > 0xFF || flags < 0 || flags > 0xFF) throw std::invalid_argument("no such document format");
    data.documentFormat = {static_cast<std::uint8_t>(kind), static_cast<std::uint8_t>(flags)};
    if (document) data.documentBlock.assign(document, document + documentSize);
    if (song) data.song.assign(song, song + songSize);
    if (title) data.title = title;
    gRuns.start(std::move(data), scriptOf(script));
  });
}

// Starts the run's data anew (Start again), with a key script or none.
EMSCRIPTEN_KEEPALIVE int drift_again(const char* script) {
  gRuns.end();
  return starting([&] { gRuns.again(scriptOf(script)); });
}

// A file dropped on the page (or opened with its button): its name, and its
// bytes (copied), at most drift_open_limit() of them; longer: the file goes
// on past them. A text or a song starts a new run with it (0); anything else
// is refused (1), the run going on: drift_error() says why in a few words,
// drift_open_messages() the faults in full. After a start,
// drift_open_messages() holds the text's notes (rows cut, characters
// replaced), and drift_title() names the document.
EMSCRIPTEN_KEEPALIVE int drift_open(const char* name, const std::uint8_t* bytes, std::uint32_t size, int longer) {
  gOpenMessages.clear();
  drift::intro::Dropped dropped;
  const int status = starting([&] {
    dropped = gRuns.open({bytes, bytes ? size : 0}, longer != 0, name ? name : "");
  });
  if (status != 0) return status;
  const auto& lines = dropped.kind == drift::intro::Dropped::Kind::kRefused ? dropped.faults : dropped.data.notes;
  for (const std::string& line : lines) gOpenMessages += line + "\n";
  if (dropped.kind != drift::intro::Dropped::Kind::kRefused) return 0;
  gError = dropped.reason;
  return 1;
}

EMSCRIPTEN_KEEPALIVE std::uint32_t drift_open_limit() {
  return static_cast<std::uint32_t>(drift::intro::kMaxDroppedBytes);
}
EMSCRIPTEN_KEEPALIVE const char* drift_open_messages() { return gOpenMessages.c_str(); }
// The run's document's title (a plain text's SAUCE title and author), or "".
EMSCRIPTEN_KEEPALIVE const char* drift_title() { return gRuns.data().title.c_str(); }

EMSCRIPTEN_KEEPALIVE const char* drift_error() { return gError.c_str(); }

// Runs the next frame: 1 while the program runs, 0 once it has ended (or
// when no run was started).
EMSCRIPTEN_KEEPALIVE int drift_step() { return run() && run()->step() ? 1 : 0; }

EMSCRIPTEN_KEEPALIVE int drift_ended() { return !run() || run()->ended() ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE int drift_exit_code() { return run() ? run()->exitCode() : 0; }
// A double: frame numbers pass 2^31 after a year of display.
EMSCRIPTEN_KEEPALIVE double drift_frame() { return run() ? static_cast<double>(run()->frame()) : 0; }

// 720 x 400 RGBA bytes, and a count that grows when they change.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* drift_picture() { return run() ? run()->rgba() : nullptr; }
EMSCRIPTEN_KEEPALIVE std::uint32_t drift_picture_count() { return run() ? run()->pictureCount() : 0; }

// The chip's samples of the last step (49,716 Hz, signed 16-bit mono).
EMSCRIPTEN_KEEPALIVE const std::int16_t* drift_samples() {
  return run() ? run()->samples().data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE std::uint32_t drift_sample_count() {
  return run() ? static_cast<std::uint32_t>(run()->samples().size()) : 0;
}

// The program's console output so far (bytes; the exit message is code page 437).
EMSCRIPTEN_KEEPALIVE const char* drift_console() { return run() ? run()->console().data() : ""; }
EMSCRIPTEN_KEEPALIVE std::uint32_t drift_console_size() {
  return run() ? static_cast<std::uint32_t>(run()->console().size()) : 0;
}

// A key by its name in key scripts ("pgdn", "kp8", "esc") goes down (down = 1)
// or up, in the next frame. 0 when no key has that name.
EMSCRIPTEN_KEEPALIVE int drift_key(const char* name, int down) {
  const auto key = drift::keys::findKey(name);
  if (!key) return 0;
  if (run()) run()->keyEvent(*key, down != 0);
  return 1;
}

// Wheel notches (fractions from a touchpad; positive toward the document's
// end) for the next frame: a notch glides three rows, a spin holds Page Down.
EMSCRIPTEN_KEEPALIVE void drift_wheel(double notches) {
  if (run()) run()->wheel(notches);
}

// A finger (or a mouse dragged) on the picture for the next frame: what 0
// down, 1 moved, 2 lifted, 3 taken away (pointercancel); y in scan lines from
// the picture's top (0 to 400, whatever its size on the page).
EMSCRIPTEN_KEEPALIVE void drift_touch(int what, double y) {
  using Touch = drift::web::Session::Touch;
  if (!run() || what < 0 || what > 3) return;
  constexpr Touch kinds[] = {Touch::kDown, Touch::kMove, Touch::kUp, Touch::kCancel};
  run()->touch(kinds[what], y);
}

// The keys the program got, as a key script (drift --key-log's lines).
EMSCRIPTEN_KEEPALIVE const char* drift_key_log() { return run() ? run()->keyLog().c_str() : ""; }

}  // extern "C"
