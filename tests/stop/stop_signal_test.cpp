// StopSignals in a child process each (GoogleTest's death tests): what is
// noted, what is let through and what ends the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "stop_signal.h"

namespace {

using drift::stop::endBySignal;
using drift::stop::StopSignals;
using drift::stop::stopSignal;

// Each of the three is noted, not acted on; a second one of the same kind
// ends the process at once.
TEST(StopSignalsDeathTest, TheFirstSignalIsNotedTheSecondEndsTheProcess) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(drift::stop::stopSignalName(signal));
    EXPECT_EXIT(
        {
          const StopSignals signals;
          std::raise(signal);
          if (stopSignal() != signal) ::_exit(1);
          std::raise(signal);
          ::_exit(2);
        },
        ::testing::KilledBySignal(signal), "");
  }
}

// One the caller ignores stays ignored, during and after; one it blocked
// (and that waits) comes through; endBySignal ends the process by the
// signal noted once the handlers from before are back.
TEST(StopSignalsDeathTest, IgnoredStaysIgnoredBlockedComesThroughAndEndsTheProcess) {
  EXPECT_EXIT(
      {
        std::signal(SIGHUP, SIG_IGN);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &set, nullptr);
        std::raise(SIGTERM);
        {
          const StopSignals signals;
          std::raise(SIGHUP);
          if (stopSignal() != SIGTERM) ::_exit(1);
        }
        if (std::signal(SIGHUP, SIG_DFL) != SIG_IGN) ::_exit(2);
        endBySignal();
        ::_exit(3);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
