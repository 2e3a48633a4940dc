// The window front-end one frame at a time: SDL, the window, the sound device
// and the run shown in it, a new run for each file dropped on it
// (intro::readDropped). runWindow (sdl_frontend.h) drives it to its end; the
// tests (tests/host) drive it frame by frame, with events of their own put on
// SDL's queue (SDL_PushEvent) for the next frame to take.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "run.h"
#include "sdl_frontend.h"

namespace drift::host {

class WindowSession {
 public:
  // Opens SDL's video, the window and (without --mute) the sound device, and
  // readies the command line's run; `run` must outlive the session. Null,
  // with the reason on `diagnostics`, when no window can be opened.
  static std::unique_ptr<WindowSession> open(const WindowOptions& window, const RunOptions& run,
                                             std::ostream& console, std::ostream& diagnostics);
  ~WindowSession();
  WindowSession(const WindowSession&) = delete;
  WindowSession& operator=(const WindowSession&) = delete;

  // One frame of the run shown: stepped, its sound queued, paced to real
  // time, shown; then the events since the last frame taken (keys for the
  // next frame; a dropped file's new run, which starts at the next call).
  // false once the run shown is over.
  bool frame();
  // The run shown now: the command line's, or the one of the last file
  // dropped.
  Run& run();
  // What the title bar says.
  std::string title() const;
  // Once frame() has returned false: the run's files put in place, the
  // queued sound played out. The run's exit status (Run::finish).
  int finish();

 private:
  WindowSession();
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace drift::host
