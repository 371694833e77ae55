#pragma once

#include <csignal>

// SIGINT, SIGTERM, SIGHUP and SIGQUIT caught while a command for scripts works, so that it
// ends its ssh runs and keeps the results it has before exiting with 128 + the signal.
namespace tarnwick::app {

class CaughtEndingSignals {
 public:
  CaughtEndingSignals();
  ~CaughtEndingSignals();
  CaughtEndingSignals(const CaughtEndingSignals&) = delete;
  CaughtEndingSignals& operator=(const CaughtEndingSignals&) = delete;

  // The first signal caught, 0 when none.
  static int caught();

 private:
  struct sigaction saved_[4] = {};
};

}  // namespace tarnwick::app
