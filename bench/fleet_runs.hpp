#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "executor/ssh_control.hpp"
#include "fleet/fleet.hpp"
#include "util/process.hpp"

// Helpers of the benchmarks that run over harness servers.
namespace tarnwick::bench {

// Ends the shared connections our runs leave open to the fleet's servers, so that the next
// run opens new ones. A server with none answers with an error, which is all the same here.
inline void close_shared_connections(const fleet::Fleet& fleet, const std::string& login_user) {
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    std::vector<std::string> argv{"ssh"};
    for (std::string& option : executor::control_options()) argv.push_back(std::move(option));
    for (const char* arg : {"-O", "exit", "-l"}) argv.emplace_back(arg);
    argv.push_back(login_user);
    argv.emplace_back("--");
    argv.push_back(fleet[i].address());
    auto ended = util::run_process(argv, "");
    static_cast<void>(ended);
  }
}

// How long f takes, in milliseconds.
template <class F>
double millis(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace tarnwick::bench
