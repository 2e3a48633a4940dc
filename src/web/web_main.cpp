// The functions the page's script calls (drift.js, made by Emscripten, with
// the module in drift.wasm). One session at a time; strings and buffers stay
// valid until the next call that changes them. See README.md.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "keys.h"
#include "keyscript.h"
#include "session.h"

namespace {

std::unique_ptr<drift::web::Session> gSession;
std::string gError;

}  // namespace

extern "C" {

// Starts a new run, ending any run before it. document/song: a document
// block and a song image (copied; checked by checkStartData), or null for the
// built-in ones (StartData). script: a key script (drift --keys), or null.
// 0 when the run started; otherwise 1 and drift_error() says why.
EMSCRIPTEN_KEEPALIVE int drift_start(const std::uint8_t* document, std::uint32_t documentSize,
                                     const std::uint8_t* song, std::uint32_t songSize, const char* script) {
  gSession.reset();
  gError.clear();
  try {
    drift::keys::KeyScript keys;
    if (script) keys = drift::keys::parseKeyScript(script);
    gSession = std::make_unique<drift::web::Session>(drift::web::StartData{document, documentSize, song, songSize},
                                                     std::move(keys));
  } catch (const drift::keys::KeyScriptError& e) {
    gError = "keys:" + std::to_string(e.line()) + ":" + std::to_string(e.column()) + ": " + e.what();
    return 1;
  } catch (const std::exception& e) {
    gError = e.what();
    return 1;
  }
  return 0;
}

EMSCRIPTEN_KEEPALIVE const char* drift_error() { return gError.c_str(); }

// Runs the next frame: 1 while the program runs, 0 once it has ended (or
// when no run was started).
EMSCRIPTEN_KEEPALIVE int drift_step() { return gSession && gSession->step() ? 1 : 0; }

EMSCRIPTEN_KEEPALIVE int drift_ended() { return !gSession || gSession->ended() ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE int drift_exit_code() { return gSession ? gSession->exitCode() : 0; }
// A double: frame numbers pass 2^31 after a year of display.
EMSCRIPTEN_KEEPALIVE double drift_frame() { return gSession ? static_cast<double>(gSession->frame()) : 0; }

// 720 x 400 RGBA bytes, and a count that grows when they change.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* drift_picture() { return gSession ? gSession->rgba() : nullptr; }
EMSCRIPTEN_KEEPALIVE std::uint32_t drift_picture_count() { return gSession ? gSession->pictureCount() : 0; }

// The chip's samples of the last step (49,716 Hz, signed 16-bit mono).
EMSCRIPTEN_KEEPALIVE const std::int16_t* drift_samples() {
  return gSession ? gSession->samples().data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE std::uint32_t drift_sample_count() {
  return gSession ? static_cast<std::uint32_t>(gSession->samples().size()) : 0;
}

// The program's console output so far (bytes; the exit message is code page 437).
EMSCRIPTEN_KEEPALIVE const char* drift_console() { return gSession ? gSession->console().data() : ""; }
EMSCRIPTEN_KEEPALIVE std::uint32_t drift_console_size() {
  return gSession ? static_cast<std::uint32_t>(gSession->console().size()) : 0;
}

// A key by its name in key scripts ("pgdn", "kp8", "esc") goes down (down = 1)
// or up, in the next frame. 0 when no key has that name.
EMSCRIPTEN_KEEPALIVE int drift_key(const char* name, int down) {
  const auto key = drift::keys::findKey(name);
  if (!key) return 0;
  if (gSession) gSession->keyEvent(*key, down != 0);
  return 1;
}

// Wheel notches (fractions from a touchpad; positive toward the document's
// end) for the next frame: a notch glides three rows, a spin holds Page Down.
EMSCRIPTEN_KEEPALIVE void drift_wheel(double notches) {
  if (gSession) gSession->wheel(notches);
}

// A finger (or a mouse dragged) on the picture for the next frame: what 0
// down, 1 moved, 2 lifted, 3 taken away (pointercancel); y in scan lines from
// the picture's top (0 to 400, whatever its size on the page).
EMSCRIPTEN_KEEPALIVE void drift_touch(int what, double y) {
  using Touch = drift::web::Session::Touch;
  if (!gSession || what < 0 || what > 3) return;
  constexpr Touch kinds[] = {Touch::kDown, Touch::kMove, Touch::kUp, Touch::kCancel};
  gSession->touch(kinds[what], y);
}

// The keys the program got, as a key script (drift --key-log's lines).
EMSCRIPTEN_KEEPALIVE const char* drift_key_log() { return gSession ? gSession->keyLog().c_str() : ""; }

}  // extern "C"
