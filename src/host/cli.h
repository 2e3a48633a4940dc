// The drift command line: flags, their checks, and the choice of front-end.
#pragma once

#include <ostream>

#include "run.h"
#include "sdl_frontend.h"

namespace drift::host {

// Exit status for a bad command line or key script.
inline constexpr int kUsageStatus = 2;

using WindowRunner = int (*)(const WindowOptions&, const RunOptions&, std::ostream& console,
                             std::ostream& diagnostics);

// drift's main: parses the arguments and runs. `out` carries --help, --version
// and the program's console output; `err` everything else. `window` is null in
// a build without the window front-end.
int hostMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err, WindowRunner window);

}  // namespace drift::host
