// The drift command line: flags, their checks, and the choice of front-end.
#pragma once

#include <optional>
#include <ostream>
#include <string>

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

// What a good command line asks for.
struct Command {
  bool headless = false;
  WindowOptions window{};  // without --headless
  RunOptions run{};        // checked (checkRunOptions), its files read
};

// A command line read: the run it asks for, or else what to write and the
// exit status (--help, --version, usage errors: one "drift: ..." line each).
struct CommandLine {
  std::optional<Command> command;
  int status = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

// Parses and checks drift's arguments, with every check that can be made
// before a run: the key script and the intro files read and checked, the
// outputs' paths. Writes nothing.
CommandLine parseCommandLine(int argc, const char* const* argv);

// Runs what a command line asked for: the console output goes to `out`, or
// to `err` when an output file takes standard output; diagnostics to `err`.
// SIGINT, SIGTERM and SIGHUP are noted for the run (src/stop).
int runCommand(const Command& command, std::ostream& out, std::ostream& err, WindowRunner window);

// drift's main: parses the arguments and runs. `out` carries --help, --version
// and the program's console output; `err` everything else. `window` is null in
// a build without the window front-end.
int hostMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err, WindowRunner window);

}  // namespace drift::host
