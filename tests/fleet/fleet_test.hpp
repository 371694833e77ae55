#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "executor/jobs.hpp"
#include "executor/ssh.hpp"
#include "executor/ssh_control.hpp"
#include "executor/supervisor.hpp"
#include "fleet/fleet.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace tarnwick::fleet {

// Base of every fleet test: skips with the reason when servers cannot run here, except under
// CI=true, where that is a failure.
class FleetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string& why = unavailable_reason();
    if (why.empty()) return;
    if (skipping_fails()) {
      FAIL() << why << " (CI=true: fleet tests must run)";
    } else {
      GTEST_SKIP() << why;
    }
  }
};

inline executor::RemoteCommand command_for(const Server& server, std::string script,
                                           std::string user = "root",
                                           std::optional<std::string> password = std::nullopt) {
  executor::RemoteCommand command{server.address(), std::move(user), password.has_value(),
                                  std::nullopt, std::move(script)};
  if (password) command.sudo_password.emplace(*password);
  return command;
}

// Whether a master answers for this machine's shared connection to the server.
inline bool shared_connection_open(const Server& server, const std::string& user = "root") {
  auto run = util::run_process(executor::control_command("check", user, server.address()), "");
  return run && run->success();
}

// Owner, group, mode, size and bytes of a file, or of a folder and everything in it, as the
// server has them: equal fingerprints mean nothing there changed.
inline std::string fingerprint(const Server& server, const std::string& path) {
  return server.run(R"sh(set -eu
find "$1" -printf '%p %u %g %m %y %s %l\n' | sort
find "$1" -type f -exec sha256sum {} + | sort
)sh",
                    {path});
}

// The processes of our scripts on the server, found by their command lines: the shells
// reading a script (`bash -s`) and, given `blocked_on`, the commands with it as first argument.
inline std::vector<std::string> script_processes(const Server& server,
                                                 const std::string& blocked_on = {}) {
  const std::string found = server.run(R"sh(for p in /proc/[0-9]*; do
  [ "${p#/proc/}" = "$$" ] && continue
  mapfile -d '' -t a < "$p/cmdline" 2>/dev/null || continue
  if [ "${a[0]:-}" = bash ] && [ "${a[1]:-}" = -s ] || { [ -n "$1" ] && [ "${a[1]:-}" = "$1" ]; }; then
    echo "${p#/proc/}: ${a[*]}"
  fi
done)sh",
                                       {blocked_on});
  std::vector<std::string> lines;
  for (std::string_view line : util::split_lines(found)) {
    if (!line.empty()) lines.emplace_back(line);
  }
  return lines;
}

// Events until `last` says the batch is complete. Generous deadline: it only bounds a hang.
template <class Last>
std::vector<executor::JobEvent> collect_events(
    executor::JobSupervisor& jobs, Last last,
    std::chrono::seconds deadline = std::chrono::seconds(120)) {
  std::vector<executor::JobEvent> got;
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    for (executor::JobReport& report : jobs.drain()) {
      got.push_back(std::move(report.event));
      if (last(got)) return got;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "events did not complete; got " << got.size();
  return got;
}

// Nothing more arrives: the runners of a finished job have nothing left to say. Once none runs,
// all their reports are in the channel. The deadline only bounds a hang.
inline bool nothing_more(executor::JobSupervisor& jobs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (jobs.running() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return !jobs.running() && jobs.drain().empty();
}

}  // namespace tarnwick::fleet
