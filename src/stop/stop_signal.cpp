#include "stop_signal.h"

#include <csignal>
#include <iterator>

namespace drift::stop {

namespace {

volatile std::sig_atomic_t gSignal = 0;

extern "C" void noteSignal(int signal) { gSignal = signal; }

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Lets `signal` through when the caller blocked it (the mask outlives exec).
void unblock(int signal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

StopSignals::StopSignals() {
  static_assert(sizeof saved_ / sizeof saved_[0] == std::size(kSignals));
  struct sigaction action {};
  action.sa_handler = noteSignal;
  sigemptyset(&action.sa_mask);
  // The handler is reset at its first call, so a second signal is not caught.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], nullptr, &saved_[i]);
    if (saved_[i].sa_handler == SIG_IGN) continue;
    ::sigaction(kSignals[i], &action, nullptr);
    unblock(kSignals[i]);
  }
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &saved_[i], nullptr);
}

int stopSignal() { return gSignal; }

const char* stopSignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

void endBySignal() {
  const int signal = gSignal;
  if (signal == 0) return;
  std::signal(signal, SIG_DFL);
  unblock(signal);
  std::raise(signal);
}

}  // namespace drift::stop
