// Fill-down of one key to the same account on 50 harness servers, as the key worker runs it:
// one key job per server, up to the default limit at once (and one at a time, as with
// TARNWICK_PARALLEL=1), each adding the key line. Right after a scan (the scan's shared
// connections still open) and from cold connections, against the same script run by
// `parallel-ssh -p 8` (cold, and over its own ControlMaster connections opened beforehand) and
// Ansible's authorized_key module with forks 8 (when Debian's ansible package is installed),
// over the same servers in the same rounds. Needs root.
//
//   TARNWICK_FILL_SERVERS  servers (default 50)
//   TARNWICK_FILL_ROUNDS   rounds, each running every variant once (default 3)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bench/fleet_runs.hpp"
#include "bench/variant_rounds.hpp"
#include "executor/parallel.hpp"
#include "executor/scripts.hpp"
#include "executor/ssh.hpp"
#include "executor/ssh_control.hpp"
#include "executor/supervisor.hpp"
#include "fleet/fleet.hpp"
#include "util/process.hpp"

namespace {

using namespace tarnwick;
namespace fs = std::filesystem;

constexpr const char* ACCOUNT = "alice";
constexpr const char* KEY_BODY =
    "AAAAC3NzaC1lZDI1NTE5AAAAIEtleWJvYXJkV2Fsa0tleUZvclRhcm53aWNrVGVzdHMh";
const std::string KEY_LINE = std::string("ssh-ed25519 ") + KEY_BODY + " ops@laptop";

std::size_t env_count(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return static_cast<std::size_t>(std::stoul(value));
}

const std::size_t SERVERS = env_count("TARNWICK_FILL_SERVERS", 50);
const std::size_t ROUNDS = env_count("TARNWICK_FILL_ROUNDS", 3);

std::unique_ptr<fleet::Fleet> g_fleet;
fs::path g_work;
bool g_ansible = false;

// Reports run until `done` holds.
template <class Done>
void drain_until(executor::JobSupervisor& jobs, Done& done) {
  while (!done()) {
    for (executor::JobReport& report : jobs.drain()) done.take(report.event);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

struct CountKeys {
  std::size_t ok = 0;
  std::size_t other = 0;
  bool operator()() const { return ok + other == SERVERS; }
  void take(const executor::JobEvent& event) {
    ++(std::holds_alternative<executor::KeyOk>(event) ? ok : other);
  }
};

struct ScanDone {
  bool finished = false;
  bool operator()() const { return finished; }
  void take(const executor::JobEvent& event) {
    finished = finished || std::holds_alternative<executor::ScanFinished>(event);
  }
};

bool scan_all(executor::JobSupervisor& jobs) {
  std::vector<executor::ScanJob> scans;
  for (std::size_t i = 0; i < g_fleet->size(); ++i) {
    scans.push_back(
        {{static_cast<std::int64_t>(i), (*g_fleet)[i].address(), "root", {}}, false, {}});
  }
  if (!jobs.start_scans(std::move(scans))) return false;
  ScanDone done;
  drain_until(jobs, done);
  return true;
}

// What confirming a fill-down queues: one add-key job per server.
bool fill_down(executor::JobSupervisor& jobs) {
  for (std::size_t i = 0; i < g_fleet->size(); ++i) {
    executor::KeyJob job;
    job.endpoint = {static_cast<std::int64_t>(i), (*g_fleet)[i].address(), "root", {}};
    job.script = executor::add_key_script(ACCOUNT, KEY_LINE);
    job.account = ACCOUNT;
    job.key_body = KEY_BODY;
    job.add = true;
    if (!jobs.queue_key_job(std::move(job))) return false;
  }
  CountKeys counted;
  drain_until(jobs, counted);
  return counted.ok == SERVERS;
}

// The script a key job runs, piped to `bash -s` on every server by parallel-ssh -p 8: cold, or
// over the ControlMaster connections a run before left open (ControlPersist).
bool run_parallel_ssh(const std::string& script, bool shared) {
  std::string options = "-o BatchMode=yes -o StrictHostKeyChecking=accept-new";
  if (shared) {
    options += " -o ControlMaster=auto -o ControlPersist=600 -o ControlPath=" +
               (g_work / "pssh-cm").string() + "/%C";
  }
  auto run = util::run_process(
      {"parallel-ssh", "-p", "8", "-t", "0", "-h", (g_work / "hosts").string(), "-l", "root", "-o",
       (g_work / "pssh-out").string(), "-I", "-x", options, "bash -s"},
      script);
  if (!run || !run->success()) {
    std::fprintf(stderr, "parallel-ssh failed: %s\n", run ? run->err.c_str() : "not started");
    return false;
  }
  return true;
}

// Ansible with connections of its own: a fresh control folder each run.
bool run_ansible(std::size_t round) {
  const fs::path control = g_work / ("cp-" + std::to_string(round));
  fs::create_directories(control);
  auto run = util::run_process(
      {"env", "ANSIBLE_HOST_KEY_CHECKING=False", "ANSIBLE_HOME=" + (g_work / "home").string(),
       "ANSIBLE_SSH_CONTROL_PATH_DIR=" + control.string(), "ANSIBLE_LOCALHOST_WARNING=False",
       "ansible", "all", "-i", (g_work / "inventory").string(), "-f", "8", "-u", "root", "-m",
       "ansible.posix.authorized_key", "-a",
       std::string("user=") + ACCOUNT + " state=present key='" + KEY_LINE + "'"},
      "");
  if (!run || !run->success()) {
    std::fprintf(stderr, "ansible failed: %s\n", run ? run->err.c_str() : "not started");
    return false;
  }
  return true;
}

// Every server's account without the key again, and none of our shared connections open.
void reset_servers() {
  bench::close_shared_connections(*g_fleet, "root");
  for (std::size_t i = 0; i < g_fleet->size(); ++i) {
    (*g_fleet)[i].run(std::string("rm -f /home/") + ACCOUNT + "/.ssh/authorized_keys");
  }
}

bool every_server_has_the_key() {
  for (std::size_t i = 0; i < g_fleet->size(); ++i) {
    const std::string file =
        (*g_fleet)[i].read_file(std::string("/home/") + ACCOUNT + "/.ssh/authorized_keys");
    if (file != KEY_LINE + "\n") return false;
  }
  return true;
}

// The time of `fill`, when it went well and left the key on every server.
std::optional<double> checked(const std::function<bool()>& fill) {
  bool ok = false;
  const double took = bench::millis([&] { ok = fill(); });
  if (!ok || !every_server_has_the_key()) return std::nullopt;
  return took;
}

// Our fill-down with `limit` key jobs at once, as the program sets it from TARNWICK_PARALLEL.
std::optional<double> ours(const std::string& limit, bool after_scan) {
  reset_servers();
  ::setenv(executor::PARALLEL_VARIABLE, limit.c_str(), 1);
  executor::JobSupervisor jobs(executor::parallel_from_environment().workers);
  if (!jobs.start_key_worker()) return std::nullopt;
  if (after_scan && !scan_all(jobs)) return std::nullopt;
  return checked([&] { return fill_down(jobs); });
}

std::optional<double> theirs(bool shared) {
  reset_servers();
  const std::string script = executor::add_key_script(ACCOUNT, KEY_LINE);
  // Its own connections opened beforehand, as a run before leaves them.
  if (shared && !run_parallel_ssh("true\n", true)) return std::nullopt;
  return checked([&] { return run_parallel_ssh(script, shared); });
}

void BM_FillDown(benchmark::State& state) {
  bench::VariantRounds rounds;
  const std::string limit = std::to_string(executor::DEFAULT_WORKERS);
  rounds.add("cold_limit_" + limit, [&] { return ours(limit, false); });
  rounds.add("after_scan_limit_" + limit, [&] { return ours(limit, true); });
  rounds.add("cold_limit_1", [] { return ours("1", false); });
  rounds.add("after_scan_limit_1", [] { return ours("1", true); });
  rounds.add("pssh_cold", [] { return theirs(false); });
  rounds.add("pssh_shared", [] { return theirs(true); });
  std::size_t ansible_round = 0;
  if (g_ansible) {
    rounds.add("ansible", [&] {
      reset_servers();
      const std::size_t round = ansible_round++;
      return checked([&] { return run_ansible(round); });
    });
  }
  for (auto _ : state) {
    for (std::size_t round = 0; round < ROUNDS; ++round) {
      if (!rounds.run_round()) {
        state.SkipWithError((rounds.failed() + " did not reach every server").c_str());
        return;
      }
    }
  }
  rounds.report(state);
  // Cold against cold, after a scan against parallel-ssh over its own open connections.
  for (const std::string& ours_limit : {limit, std::string("1")}) {
    rounds.ratio(state, "ratio_pssh_cold_" + ours_limit, "cold_limit_" + ours_limit, "pssh_cold");
    rounds.ratio(state, "ratio_pssh_shared_" + ours_limit, "after_scan_limit_" + ours_limit,
                 "pssh_shared");
    rounds.ratio(state, "ratio_ansible_cold_" + ours_limit, "cold_limit_" + ours_limit, "ansible");
    rounds.ratio(state, "ratio_ansible_after_scan_" + ours_limit, "after_scan_limit_" + ours_limit,
                 "ansible");
  }
}
BENCHMARK(BM_FillDown)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  fleet::prepare_process();
  if (!fleet::unavailable_reason().empty()) {
    std::fprintf(stderr, "fill benchmark not run: %s\n", fleet::unavailable_reason().c_str());
    return 1;
  }
  g_ansible = util::run_process({"ansible", "--version"}, "").has_value();
  if (!g_ansible) std::fprintf(stderr, "no ansible: its figures are left out\n");
  benchmark::Initialize(&argc, argv);
  g_work = fs::temp_directory_path() / "tarnwick-fill-bench";
  fs::remove_all(g_work);
  fs::create_directories(g_work / "home");
  fs::create_directories(g_work / "pssh-cm");
  g_fleet = std::make_unique<fleet::Fleet>(SERVERS);
  {
    std::ofstream inventory(g_work / "inventory");
    std::ofstream hosts(g_work / "hosts");
    inventory << "[all:vars]\nansible_python_interpreter=/usr/bin/python3\n[all]\n";
    for (std::size_t i = 0; i < g_fleet->size(); ++i) {
      (*g_fleet)[i].add_account({.name = ACCOUNT});
      inventory << (*g_fleet)[i].address() << "\n";
      hosts << (*g_fleet)[i].address() << "\n";
    }
  }
  // *_ms: medians of the rounds, with their range; ratio_*: median over median, below 1 is
  // faster.
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // parallel-ssh's masters end with their connections.
  for (std::size_t i = 0; i < g_fleet->size(); ++i) {
    static_cast<void>(
        util::run_process({"ssh", "-o", "ControlPath=" + (g_work / "pssh-cm").string() + "/%C",
                           "-O", "exit", "root@" + (*g_fleet)[i].address()},
                          ""));
  }
  g_fleet.reset();
  fs::remove_all(g_work);
  return 0;
}
