// Fill-down of one key to the same account on 50 harness servers, as the key worker runs it:
// one key job after another, each adding the key line. Right after a scan (the scan's shared
// connections still open) and from cold connections, against Ansible's authorized_key module
// with forks 8 over the same servers in the same run. Needs root and Debian's ansible package.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bench/fleet_runs.hpp"
#include "executor/scripts.hpp"
#include "executor/ssh.hpp"
#include "executor/ssh_control.hpp"
#include "executor/supervisor.hpp"
#include "fleet/fleet.hpp"
#include "util/process.hpp"

namespace {

using namespace tarnwick;
namespace fs = std::filesystem;

constexpr std::size_t SERVERS = 50;
constexpr const char* ACCOUNT = "alice";
constexpr const char* KEY_BODY =
    "AAAAC3NzaC1lZDI1NTE5AAAAIEtleWJvYXJkV2Fsa0tleUZvclRhcm53aWNrVGVzdHMh";
const std::string KEY_LINE = std::string("ssh-ed25519 ") + KEY_BODY + " ops@laptop";

std::unique_ptr<fleet::Fleet> g_fleet;
fs::path g_work;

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

// What confirming a fill-down queues: one add-key job per server, run one at a time.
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

// `true` run on every server, one after another, as the program runs ssh: over the shared
// connections a scan left open, what serial key jobs cost before their script does anything.
bool bare_runs() {
  for (std::size_t i = 0; i < g_fleet->size(); ++i) {
    std::vector<std::string> argv{"ssh"};
    for (std::string& arg : executor::ssh_arguments((*g_fleet)[i].address(), "root", "true",
                                                    executor::control_options())) {
      argv.push_back(std::move(arg));
    }
    auto run = util::run_process(argv, "");
    if (!run || !run->success()) return false;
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

// Every server's account without the key again, and no shared connection open.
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

// Each round fills down three ways, back to back, so that a change in the machine's load
// weighs on all of them alike; the order of the two cold ones alternates.
void BM_FillDownFiftyServers(benchmark::State& state) {
  executor::JobSupervisor jobs;
  if (!jobs.start_key_worker()) {
    state.SkipWithError("no key worker");
    return;
  }
  double cold = 0;
  double warm = 0;
  double ansible = 0;
  double bare = 0;
  bool ok = true;
  std::size_t round = 0;
  for (auto _ : state) {
    const auto ours_cold = [&] {
      reset_servers();
      cold += bench::millis([&] { ok = fill_down(jobs) && ok; });
      ok = every_server_has_the_key() && ok;
    };
    const auto theirs = [&] {
      reset_servers();
      ansible += bench::millis([&] { ok = run_ansible(round) && ok; });
      ok = every_server_has_the_key() && ok;
    };
    if (round % 2 == 0) {
      ours_cold();
      theirs();
    } else {
      theirs();
      ours_cold();
    }
    reset_servers();
    ok = scan_all(jobs) && ok;
    warm += bench::millis([&] { ok = fill_down(jobs) && ok; });
    ok = every_server_has_the_key() && ok;
    bare += bench::millis([&] { ok = bare_runs() && ok; });
    ++round;
    if (!ok) {
      state.SkipWithError("a fill-down did not reach every server");
      return;
    }
  }
  using benchmark::Counter;
  state.counters["cold_ms"] = Counter(cold, Counter::kAvgIterations);
  state.counters["after_scan_ms"] = Counter(warm, Counter::kAvgIterations);
  state.counters["ansible_ms"] = Counter(ansible, Counter::kAvgIterations);
  state.counters["bare_ssh_after_scan_ms"] = Counter(bare, Counter::kAvgIterations);
  state.counters["ratio_cold"] = cold / ansible;
  state.counters["ratio_after_scan"] = warm / ansible;
}
BENCHMARK(BM_FillDownFiftyServers)->Unit(benchmark::kSecond)->Iterations(4);

}  // namespace

int main(int argc, char** argv) {
  fleet::prepare_process();
  if (!fleet::unavailable_reason().empty()) {
    std::fprintf(stderr, "fill benchmark not run: %s\n", fleet::unavailable_reason().c_str());
    return 1;
  }
  if (!util::run_process({"ansible", "--version"}, "")) {
    std::fprintf(stderr, "fill benchmark not run: install Debian's ansible package\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  g_work = fs::temp_directory_path() / "tarnwick-fill-bench";
  fs::remove_all(g_work);
  fs::create_directories(g_work / "home");
  g_fleet = std::make_unique<fleet::Fleet>(SERVERS);
  {
    std::ofstream inventory(g_work / "inventory");
    inventory << "[all:vars]\nansible_python_interpreter=/usr/bin/python3\n[all]\n";
    for (std::size_t i = 0; i < g_fleet->size(); ++i) {
      (*g_fleet)[i].add_account({.name = ACCOUNT});
      inventory << (*g_fleet)[i].address() << "\n";
    }
  }
  // ratio_*: our fill-down time over Ansible's; below 1 is faster.
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_fleet.reset();
  fs::remove_all(g_work);
  return 0;
}
