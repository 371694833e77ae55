// Scanning harness servers over a simulated wide-area link: each server is reached through a
// relay that holds every chunk 50 ms in each direction (100 ms round trip). start_scans with
// the default limit and with TARNWICK_PARALLEL=32, over new connections and over the shared
// connections a scan leaves open, against parallel-ssh -p 8 and -p 32 and Ansible forks 8
// (its script module, the file piped over ssh: the harness servers have no sftp) running the
// same scan script over the same links in the same round. Needs root.
//
//   TARNWICK_WAN_SERVERS  servers in the fleet (default 50, at most 1000)
//   TARNWICK_WAN_ROUNDS   rounds, each running every variant once (default 2)
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bench/fleet_runs.hpp"
#include "bench/latency_relay.hpp"
#include "executor/jobs.hpp"
#include "executor/parallel.hpp"
#include "executor/scripts.hpp"
#include "executor/ssh_control.hpp"
#include "executor/supervisor.hpp"
#include "fleet/fleet.hpp"
#include "util/process.hpp"

namespace {

using namespace tarnwick;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto ONE_WAY = 50ms;

std::size_t env_count(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return static_cast<std::size_t>(std::stoul(value));
}

std::unique_ptr<fleet::Fleet> g_fleet;
std::vector<std::unique_ptr<bench::LatencyRelay>> g_relays;
// The relay address of each server: 127.1.x.y in front of 127.0.x.y.
std::vector<std::string> g_far;
fs::path g_work;

std::string far_address(const std::string& address) { return "127.1." + address.substr(6); }

// Every far address's shared connection ended, so that the next run opens new ones.
void close_shared_connections() {
  for (const std::string& host : g_far) {
    static_cast<void>(util::run_process(executor::control_command("exit", "root", host), ""));
  }
}

bool scan_with_limit(const std::string& parallel) {
  // As the program reads it at start.
  ::setenv("TARNWICK_PARALLEL", parallel.c_str(), 1);
  executor::JobSupervisor jobs(executor::parallel_from_environment().workers);
  std::vector<executor::ScanJob> scans;
  for (std::size_t i = 0; i < g_far.size(); ++i) {
    scans.push_back({{static_cast<std::int64_t>(i), g_far[i], "root", {}}, false, {}});
  }
  if (!jobs.start_scans(std::move(scans))) return false;
  std::size_t scanned = 0;
  for (bool finished = false; !finished;) {
    for (const executor::JobReport& report : jobs.drain()) {
      if (std::holds_alternative<executor::Scanned>(report.event)) ++scanned;
      if (std::holds_alternative<executor::ScanFinished>(report.event)) finished = true;
    }
    if (!finished) std::this_thread::sleep_for(2ms);
  }
  return scanned == g_far.size();
}

bool parallel_ssh(int parallel) {
  static const std::string script = executor::scan_script(false);
  auto run = util::run_process(
      {"parallel-ssh", "-p", std::to_string(parallel), "-t", "0", "-h", (g_work / "hosts").string(),
       "-l", "root", "-o", (g_work / "pssh-out").string(), "-I", "-x",
       "-o BatchMode=yes -o StrictHostKeyChecking=accept-new", "bash -s"},
      script);
  return run && run->success();
}

bool ansible(std::size_t round) {
  // A fresh control folder: Ansible's own shared connections start cold each round.
  const fs::path control = g_work / ("cp-" + std::to_string(round));
  fs::create_directories(control);
  auto run = util::run_process(
      {"env", "ANSIBLE_HOST_KEY_CHECKING=False", "ANSIBLE_HOME=" + (g_work / "home").string(),
       "ANSIBLE_SSH_CONTROL_PATH_DIR=" + control.string(), "ANSIBLE_LOCALHOST_WARNING=False",
       "ANSIBLE_SSH_TRANSFER_METHOD=piped", "ansible", "all", "-i", (g_work / "inventory").string(),
       "-f", "8", "-u", "root", "-m", "script", "-a",
       (g_work / "scan.sh").string() + " executable=/bin/bash"},
      "");
  if (!run || !run->success()) {
    std::fprintf(stderr, "ansible failed: %s%s\n", run ? run->out.substr(0, 1500).c_str() : "",
                 run ? run->err.substr(0, 1500).c_str() : "");
    return false;
  }
  return true;
}

// Each round runs every variant once, back to back, so that a change in the machine's load
// weighs on all of them alike. The shared-connection runs follow the cold run of their limit.
void BM_ScanOverWideArea(benchmark::State& state) {
  std::map<std::string, double> total;
  bool ok = true;
  std::size_t round = 0;
  const auto timed = [&](const std::string& name, const std::function<bool()>& run) {
    total[name] += bench::millis([&] { ok = run() && ok; });
  };
  for (auto _ : state) {
    for (const std::string limit : {"8", "32"}) {
      close_shared_connections();
      timed("tarnwick_p" + limit + "_new_ms", [&] { return scan_with_limit(limit); });
      timed("tarnwick_p" + limit + "_shared_ms", [&] { return scan_with_limit(limit); });
    }
    timed("pssh_p8_ms", [] { return parallel_ssh(8); });
    timed("pssh_p32_ms", [] { return parallel_ssh(32); });
    timed("ansible_f8_ms", [&] { return ansible(round); });
    ++round;
    if (!ok) {
      state.SkipWithError("a run did not reach every server");
      return;
    }
  }
  using benchmark::Counter;
  for (const auto& [name, ms] : total) state.counters[name] = Counter(ms, Counter::kAvgIterations);
  state.counters["ratio_p32_new_vs_pssh_p32"] = total["tarnwick_p32_new_ms"] / total["pssh_p32_ms"];
  state.counters["ratio_p8_new_vs_pssh_p8"] = total["tarnwick_p8_new_ms"] / total["pssh_p8_ms"];
  state.counters["ratio_p8_new_vs_ansible_f8"] =
      total["tarnwick_p8_new_ms"] / total["ansible_f8_ms"];
  state.counters["servers"] = static_cast<double>(g_far.size());
}

}  // namespace

int main(int argc, char** argv) {
  fleet::prepare_process();
  if (!fleet::unavailable_reason().empty()) {
    std::fprintf(stderr, "wide-area benchmark not run: %s\n", fleet::unavailable_reason().c_str());
    return 1;
  }
  for (const char* tool : {"parallel-ssh", "ansible"}) {
    auto found = util::run_process({"sh", "-c", std::string("command -v ") + tool}, "");
    if (!found || !found->success()) {
      std::fprintf(stderr, "wide-area benchmark not run: install Debian's %s\n", tool);
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  const std::size_t servers = env_count("TARNWICK_WAN_SERVERS", 50);
  const std::size_t rounds = env_count("TARNWICK_WAN_ROUNDS", 2);
  g_work = fs::temp_directory_path() / "tarnwick-wan-bench";
  fs::remove_all(g_work);
  fs::create_directories(g_work / "home");
  {
    std::ofstream script(g_work / "scan.sh");
    script << executor::scan_script(false);
  }
  g_fleet = std::make_unique<fleet::Fleet>(servers);
  {
    std::ofstream hosts(g_work / "hosts");
    std::ofstream inventory(g_work / "inventory");
    inventory << "[all:vars]\nansible_python_interpreter=/usr/bin/python3\n[all]\n";
    for (std::size_t i = 0; i < g_fleet->size(); ++i) {
      g_far.push_back(far_address((*g_fleet)[i].address()));
      g_relays.push_back(std::make_unique<bench::LatencyRelay>(
          g_far.back(), (*g_fleet)[i].address(), 22, ONE_WAY));
      hosts << g_far.back() << "\n";
      inventory << g_far.back() << "\n";
    }
  }
  benchmark::RegisterBenchmark("BM_ScanOverWideArea", BM_ScanOverWideArea)
      ->Unit(benchmark::kSecond)
      ->Iterations(static_cast<benchmark::IterationCount>(rounds));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  close_shared_connections();
  g_relays.clear();
  g_fleet.reset();
  return 0;
}
