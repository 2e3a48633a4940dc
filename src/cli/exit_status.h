// The exit statuses of drift, drift-song and drift-pack: one table, so that
// the same fault ends each program with the same status, the way Unix tools
// tell "it went wrong while working" from "you asked for something wrong".
//
//   status  meaning
//   0       done (drift: the DOS program ended, and its own status is 0)
//   1       the work failed: an output could not be written as it was written
//           (a full disk, /dev/full, standard output closed), memory ran out,
//           a device could not be opened (no window, no sound device), a
//           library failed (the sound encoder)
//   2       the command cannot be done as given, and nothing was done: a wrong
//           command line or key script; an input that cannot be read or breaks
//           its rules (each fault named with its file and place); an output
//           refused where it is named (its folder missing or not writable, an
//           input of the same command, a folder holding other files)
//   124     drift --frames stopped the run before the program ended
//   128+N   ended by signal N (SIGINT, SIGTERM, SIGHUP): the program raises it
//           again on the way out (src/stop), so that a shell sees 128 + N
//
// drift's run otherwise ends with the DOS program's own status (0, or the code
// of a key left waiting), which this table does not claim.
#pragma once

#include <string>
#include <vector>

namespace drift::cli {

inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1;
inline constexpr int kBadInput = 2;
inline constexpr int kFrameLimitStatus = 124;
inline constexpr int kSignalStatusBase = 128;

// One line of a program's "Exit status:" help: the status and what it means
// there, in that program's words.
struct StatusHelp {
  int status;
  std::string meaning;
};

// The "Exit status:" block of a help text: each status, its meaning wrapped
// under itself at 80 columns; no newline after the last line.
std::string exitStatusHelp(const std::vector<StatusHelp>& statuses);

}  // namespace drift::cli
