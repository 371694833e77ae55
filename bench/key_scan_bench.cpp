// The light scan of one harness server holding many accounts, each with a key file of two keys:
// the wall time of run_scan_job, logged in as root over a shared connection (a first scan opens
// it and checks the report). Needs root and the test tree.
//
//   TARNWICK_SCAN_ACCOUNTS  accounts added to the server (2,000 by default)
//   TARNWICK_SCAN_ROUNDS    timed scans (3 by default); the median is printed last
//   TARNWICK_SCAN_BREAKDOWN=1  also times variants of the script that show where the time goes:
//                           one reader per account (as without perl), four or one at a time, and
//                           nothing read at all (the account loop and the markers alone)
//   TARNWICK_SCAN_SCRIPT_FILE  also times the script in that file
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "bench/fleet_runs.hpp"
#include "executor/jobs.hpp"
#include "executor/parsers.hpp"
#include "executor/scripts.hpp"
#include "executor/ssh.hpp"
#include "fleet/fleet.hpp"

namespace {

using namespace tarnwick;

// bench<i> with uid 20000 + i, home /home/bench<i>, a .ssh of 700 and authorized_keys of 600,
// written straight into the user database (useradd would take minutes for 2,000).
constexpr const char* POPULATE = R"sh(set -eu
n=$1
for i in $(seq 1 "$n"); do
  u=$((20000 + i))
  printf 'bench%d:x:%d:%d::/home/bench%d:/bin/bash\n' "$i" "$u" "$u" "$i" >&3
  printf 'bench%d:*:19000:0:99999:7:::\n' "$i" >&4
  printf 'bench%d:x:%d:\n' "$i" "$u" >&5
done 3>> /etc/passwd 4>> /etc/shadow 5>> /etc/group
seq 1 "$n" | sed 's|.*|/home/bench&/.ssh|' | xargs mkdir -p
for i in $(seq 1 "$n"); do
  printf 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBench%d bench@one\nssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABBench%d bench@two\n' "$i" "$i" > "/home/bench$i/.ssh/authorized_keys"
done
seq 1 "$n" | sed 's|.*|/home/bench&/.ssh|' | xargs chmod 700
seq 1 "$n" | sed 's|.*|/home/bench&/.ssh/authorized_keys|' | xargs chmod 600
seq 1 "$n" | awk '{ u = 20000 + $1; print u ":" u " /home/bench" $1 }' | xargs -n 2 chown -R
)sh";

std::size_t env_size(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return static_cast<std::size_t>(std::strtoull(value, nullptr, 10));
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) {
    std::fprintf(stderr, "variant: \"%s\" not in the scan script\n", from.c_str());
    std::exit(1);
  }
  return text.replace(at, from.size(), to);
}

// Scans with the script `rounds` times and prints each wall time and the median, in seconds.
double time_scans(const fleet::Server& server, const std::string& name, const std::string& script,
                  std::size_t rounds, std::size_t accounts) {
  std::vector<double> times;
  for (std::size_t r = 0; r < rounds; ++r) {
    executor::ScanReport report;
    const double ms = bench::millis([&] {
      auto run = executor::run_remote(
          {server.address(), "root", false, std::nullopt, script, executor::FULL_SCAN_DEADLINE});
      if (run && run->out.find(executor::SCAN_DONE_MARKER) != std::string::npos) {
        report = executor::parse_scan_output(run->out);
      } else {
        std::fprintf(stderr, "%s: the scan failed: %s\n", name.c_str(),
                     run ? run->err.c_str() : run.error().chain().c_str());
        std::exit(1);
      }
    });
    std::size_t keyed = 0;
    for (const auto& user : report.users) keyed += user.key_lines.size() == 2 ? 1 : 0;
    std::printf("%-28s round %zu: %8.2f s  (%zu accounts with both keys, %zu unreadable)\n",
                name.c_str(), r + 1, ms / 1000, keyed, report.unreadable.size());
    std::fflush(stdout);
    if (name != "nothing read" && keyed < accounts) {
      std::fprintf(stderr, "the scan missed keys: %zu of %zu accounts\n", keyed, accounts);
      std::exit(1);
    }
    times.push_back(ms / 1000);
  }
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  std::printf("%-28s median:  %8.2f s\n", name.c_str(), median);
  return median;
}

}  // namespace

int main() {
  fleet::prepare_process();
  if (!fleet::unavailable_reason().empty()) {
    std::fprintf(stderr, "key scan benchmark not run: %s\n", fleet::unavailable_reason().c_str());
    return 1;
  }
  const std::size_t accounts = env_size("TARNWICK_SCAN_ACCOUNTS", 2000);
  const std::size_t rounds = std::max<std::size_t>(1, env_size("TARNWICK_SCAN_ROUNDS", 3));
  fleet::Fleet fleet(1);
  const fleet::Server& server = fleet[0];
  const double setup = bench::millis([&] { server.run(POPULATE, {std::to_string(accounts)}); });
  std::printf("%zu accounts added in %.1f s\n", accounts, setup / 1000);

  const std::string script = executor::scan_script(false);
  // The first run opens the shared connection and warms the caches; it is not counted.
  time_scans(server, "warm-up", script, 1, accounts);
  time_scans(server, "scan", script, rounds, accounts);
  if (env_size("TARNWICK_SCAN_BREAKDOWN", 0) != 0) {
    // Without perl: one reader per account, dropped to it, four at a time, then one at a time.
    const std::string spawn = replaced(script, "then via=perl; fi", "then :; fi");
    time_scans(server, "one reader per account", spawn, rounds, accounts);
    time_scans(server, "  the same, one at a time", replaced(spawn, "P=4 ", "P=1 "), rounds,
               accounts);
    // The accounts, their key file names and the markers alone: nothing read.
    time_scans(server, "nothing read",
               replaced(script, "timeout -k 5 90 perl", "true timeout -k 5 90 perl"), rounds,
               accounts);
  }
  // Another script to compare with, from a file.
  if (const char* other = std::getenv("TARNWICK_SCAN_SCRIPT_FILE")) {
    std::ifstream in(other, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    time_scans(server, other, text.str(), rounds, accounts);
  }
  return 0;
}
