#pragma once

#include <map>
#include <string>
#include <vector>

// The demo's own program on the terminal, and the signals that end the demo.
namespace tarnwick::demo {

// From here on SIGINT, SIGTERM, SIGHUP and SIGQUIT are noted instead of ending the process, so
// that what the demo started is always taken down; a program in the foreground gets those a
// process sends (the terminal's reach it directly).
void catch_ending_signals();

// The first ending signal noted, or 0.
int ending_signal();

// Runs the program on this terminal with the variables set over our environment, waits for
// it, and returns its exit status (128 + the signal that ended it). Throws when it cannot start.
int run_in_foreground(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& env);

}  // namespace tarnwick::demo
