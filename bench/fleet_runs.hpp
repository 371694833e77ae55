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
    auto ended =
        util::run_process(executor::control_command("exit", login_user, fleet[i].address()), "");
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
