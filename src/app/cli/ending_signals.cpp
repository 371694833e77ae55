/*
 * Installs one handler for the four ending signals that records only the first signal number. The
 * earlier handlers are put back when the object is destroyed.
 */
#include "app/cli/ending_signals.hpp"

#include <atomic>

namespace tarnwick::app {
namespace {

constexpr int ENDING[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
std::atomic<int> first_caught{0};

extern "C" void note_signal(int sig) {
  int none = 0;
  // Succeeds only while nothing is recorded, so later signals never overwrite the first.
  first_caught.compare_exchange_strong(none, sig);
}

}  // namespace

CaughtEndingSignals::CaughtEndingSignals() {
  first_caught = 0;
  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read waiting on the terminal ends with EINTR.
  action.sa_flags = 0;
  for (int i = 0; i < 4; ++i) ::sigaction(ENDING[i], &action, &saved_[i]);
}

CaughtEndingSignals::~CaughtEndingSignals() {
  for (int i = 0; i < 4; ++i) ::sigaction(ENDING[i], &saved_[i], nullptr);
}

int CaughtEndingSignals::caught() { return first_caught.load(); }

}  // namespace tarnwick::app
