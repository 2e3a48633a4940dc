// SIGINT and SIGTERM stop a run between two frames, so that its output files
// are removed rather than left half-written: the handler only notes the
// signal, and the run looks at the note at the start of every frame.
#pragma once

#include <signal.h>

namespace drift::host {

// Catches SIGINT and SIGTERM while it lives (one that is ignored stays
// ignored); the handlers that were there before come back after. A second
// signal of the same kind ends the process at once, as if none were caught.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction saved_[2];  // SIGINT's and SIGTERM's before
};

// The signal caught since the program started, or 0.
int stopSignal();

// Its name ("SIGINT"), for messages.
const char* stopSignalName(int signal);

// Ends the process by the signal caught, with its default action, so that
// the parent sees it end by that signal; returns when none was caught.
void reraiseStopSignal();

}  // namespace drift::host
