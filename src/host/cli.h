// The drift command line: flags, their checks, and the choice of front-end.
#pragma once

#include <ostream>

#include "exit_status.h"
#include "run.h"
#include "sdl_frontend.h"

namespace drift::host {

// drift's exit statuses, from the table drift-song and drift-pack share
// (src/cli/exit_status.h); a run that ends has the DOS program's own.
// A bad command line or key script, an input that cannot be read or breaks
// its rules, an output that cannot be made where it is named.
inline constexpr int kUsageStatus = cli::kBadInput;
// No window can be opened, or an output failed as it was written.
inline constexpr int kFailureStatus = cli::kFailure;
static_assert(kFrameLimitStatus == cli::kFrameLimitStatus);

using WindowRunner = int (*)(const WindowOptions&, const RunOptions&, std::ostream& console,
                             std::ostream& diagnostics);

// drift's main: parses the arguments and runs. `out` carries --help, --version
// and the program's console output; `err` everything else. `window` is null in
// a build without the window front-end.
int hostMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err, WindowRunner window);

}  // namespace drift::host
