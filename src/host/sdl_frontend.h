// The window front-end: the emulated screen in an SDL2 window, the host's
// keyboard as the PC's, the FM chip's sound on the default sound device, paced
// to real time (70.086 frames per second) by the sound device, or by the clock
// when there is no sound, whatever the display's own refresh rate.
#pragma once

#include <optional>
#include <ostream>

#include "run.h"

namespace drift::host {

struct WindowOptions {
  std::optional<int> scale;  // whole scale; default: the largest that fits the display
  bool aspect = false;       // show the picture 4:3 (window_layout.h)
  bool fullscreen = false;   // fill the desktop, picture centred
  bool mute = false;         // open no sound device: pace by the clock
};

// Runs the program in a window with the run options of run.h (they work
// the same here). Returns the program's exit status, or 1 with a message on
// `diagnostics` when no window can be opened.
int runWindow(const WindowOptions& window, const RunOptions& run, std::ostream& console, std::ostream& diagnostics);

}  // namespace drift::host
