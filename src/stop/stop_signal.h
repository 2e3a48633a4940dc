// SIGINT, SIGTERM and SIGHUP asking a command to stop: the handler only notes
// the signal; the command looks at the note where it can stop cleanly (between
// two frames, two pieces of sound, before an output file is put in place),
// removes what it was writing, and then ends by that same signal, so that its
// caller sees it end as if the signal had not been caught.
#pragma once

#include <signal.h>

namespace drift::stop {

// Catches SIGINT, SIGTERM and SIGHUP while it lives; the handlers that were
// there before come back after. A signal the caller ignores (nohup, a
// background job's SIGINT) stays ignored; one it blocked is let through, as
// it is what stops the command. Interrupted system calls go on (a file being
// written). A second signal of the same kind ends the process at once, as if
// none were caught.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction saved_[3];  // SIGINT's, SIGTERM's and SIGHUP's before
};

// The signal caught since the program started, or 0.
int stopSignal();

// Its name ("SIGINT"), for messages.
const char* stopSignalName(int signal);

// Ends the process by the signal caught, with its default action, so that
// the parent sees it end by that signal (128 + N in a shell); returns when
// none was caught.
void endBySignal();

}  // namespace drift::stop
