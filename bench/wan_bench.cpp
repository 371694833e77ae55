// Scanning harness servers over a simulated wide-area link: each server is reached through a
// relay that holds every chunk 50 ms in each direction (100 ms round trip). start_scans with
// the default limit and with TARNWICK_PARALLEL=32, over new connections and over the shared
// connections a scan leaves open, against parallel-ssh -p 8 and -p 32 and Ansible forks 8
// (its script module, the file piped over ssh: the harness servers have no sftp) running the
// same scan script over the same links in the same round; shared-connection runs are compared
// with parallel-ssh over its own ControlMaster connections. Needs root.
//
//   TARNWICK_WAN_SERVERS  servers in the fleet (default 50, at most 1000)
//   TARNWICK_WAN_ROUNDS   rounds, each running every variant once (default 2)
//   TARNWICK_WAN_FILL     0 leaves out the fill-downs: one key added to an account on every
//                         server by the key worker (limits 8 and 1, cold and right after a
//                         scan), by parallel-ssh -p 8 running the same script (cold and over its
//                         own open connections, kept 600 s and kept 60 s as ours) and by
//                         Ansible's authorized_key at forks 8
//   TARNWICK_BENCH_ONLY   the variants to run, by name (bench/variant_rounds.hpp)
//
// Every run is timed without the check that it reached every server. Ansible's figures are left
// out when it is not installed.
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
#include "bench/variant_rounds.hpp"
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
bool g_ansible = false;
bool g_fill = true;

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

// The script piped to `bash -s` by parallel-ssh -p `parallel`: over new connections, or, with
// `persist` seconds, over its own ControlMaster connections a run before left open
// (ControlPersist), a folder of sockets for each lifetime (short: a socket's path holds at most
// 107 bytes).
bool parallel_ssh(int parallel, const std::string& script, const std::string& persist = "") {
  std::string options = "-o BatchMode=yes -o StrictHostKeyChecking=accept-new";
  if (!persist.empty()) {
    const fs::path sockets = g_work / ("cm" + persist);
    fs::create_directories(sockets);
    options += " -o ControlMaster=auto -o ControlPersist=" + persist +
               " -o ControlPath=" + sockets.string() + "/%C";
  }
  auto run = util::run_process(
      {"parallel-ssh", "-p", std::to_string(parallel), "-t", "0", "-h", (g_work / "hosts").string(),
       "-l", "root", "-o", (g_work / "pssh-out").string(), "-I", "-x", options, "bash -s"},
      script);
  if (!run || !run->success()) {
    std::fprintf(stderr, "parallel-ssh failed: %s%s\n", run ? run->out.substr(0, 1500).c_str() : "",
                 run ? run->err.substr(0, 1500).c_str() : "not started");
    return false;
  }
  return true;
}

bool ansible(std::size_t round, const std::vector<std::string>& module) {
  // A fresh control folder: Ansible's own shared connections start cold each run.
  const fs::path control = g_work / ("cp-" + std::to_string(round));
  fs::create_directories(control);
  std::vector<std::string> argv{"env",
                                "ANSIBLE_HOST_KEY_CHECKING=False",
                                "ANSIBLE_HOME=" + (g_work / "home").string(),
                                "ANSIBLE_SSH_CONTROL_PATH_DIR=" + control.string(),
                                "ANSIBLE_LOCALHOST_WARNING=False",
                                "ANSIBLE_SSH_TRANSFER_METHOD=piped",
                                "ansible",
                                "all",
                                "-i",
                                (g_work / "inventory").string(),
                                "-f",
                                "8",
                                "-u",
                                "root"};
  argv.insert(argv.end(), module.begin(), module.end());
  auto run = util::run_process(argv, "");
  if (!run || !run->success()) {
    std::fprintf(stderr, "ansible failed: %s%s\n", run ? run->out.substr(0, 1500).c_str() : "",
                 run ? run->err.substr(0, 1500).c_str() : "");
    return false;
  }
  return true;
}

constexpr const char* ACCOUNT = "alice";
constexpr const char* KEY_BODY =
    "AAAAC3NzaC1lZDI1NTE5AAAAIEtleWJvYXJkV2Fsa0tleUZvclRhcm53aWNrVGVzdHMh";
const std::string KEY_LINE = std::string("ssh-ed25519 ") + KEY_BODY + " ops@laptop";

void remove_the_key() {
  for (std::size_t i = 0; i < g_fleet->size(); ++i) {
    (*g_fleet)[i].run(std::string("rm -f /home/") + ACCOUNT + "/.ssh/authorized_keys");
  }
}

bool every_server_has_the_key() {
  for (std::size_t i = 0; i < g_fleet->size(); ++i) {
    if ((*g_fleet)[i].read_file(std::string("/home/") + ACCOUNT + "/.ssh/authorized_keys") !=
        KEY_LINE + "\n") {
      return false;
    }
  }
  return true;
}

// A fill-down of the key as the key worker runs it with TARNWICK_PARALLEL=`parallel`, right
// after a scan (its connections open) or over new connections.
bool fill_with_limit(const std::string& parallel, bool after_scan, double& took) {
  // The scan's own limit only changes how long the preparation takes.
  if (after_scan && !scan_with_limit("64")) return false;
  ::setenv("TARNWICK_PARALLEL", parallel.c_str(), 1);
  executor::JobSupervisor jobs(executor::parallel_from_environment().workers);
  if (!jobs.start_key_worker()) return false;
  const std::string script = executor::add_key_script(ACCOUNT, KEY_LINE);
  std::size_t ok = 0;
  std::size_t done = 0;
  took = bench::millis([&] {
    for (std::size_t i = 0; i < g_far.size(); ++i) {
      executor::KeyJob job{{static_cast<std::int64_t>(i), g_far[i], "root", {}},
                           script,
                           ACCOUNT,
                           KEY_BODY,
                           true,
                           {}};
      if (!jobs.queue_key_job(std::move(job))) return;
    }
    while (done < g_far.size()) {
      for (const executor::JobReport& report : jobs.drain()) {
        ++done;
        if (std::holds_alternative<executor::KeyOk>(report.event)) ++ok;
      }
      std::this_thread::sleep_for(2ms);
    }
  });
  return ok == g_far.size();
}

// The time of `run`, when it went well.
std::optional<double> timed(const std::function<bool()>& run) {
  bool ok = false;
  const double took = bench::millis([&] { ok = run(); });
  return ok ? std::optional(took) : std::nullopt;
}

// The time of a fill-down `run`, when it went well and left the key on every server; the check
// is not timed.
std::optional<double> timed_fill(const std::function<bool()>& run) {
  const std::optional<double> took = timed(run);
  return took && every_server_has_the_key() ? took : std::nullopt;
}

// Every variant once per round, back to back, the order turning from round to round so that a
// change in the machine's load weighs on all of them alike. A shared-connection run opens its
// connections first, untimed; warm figures are compared with warm ones, cold with cold.
void BM_ScanOverWideArea(benchmark::State& state) {
  static const std::string script = executor::scan_script(false);
  bench::VariantRounds rounds;
  std::size_t ansible_runs = 0;
  for (const std::string limit : {"8", "32"}) {
    rounds.add("tarnwick_p" + limit + "_new", [=] {
      close_shared_connections();
      return timed([&] { return scan_with_limit(limit); });
    });
    rounds.add("tarnwick_p" + limit + "_shared", [=]() -> std::optional<double> {
      if (!scan_with_limit("64")) return std::nullopt;
      return timed([&] { return scan_with_limit(limit); });
    });
  }
  for (const int parallel : {8, 32}) {
    const std::string name = "pssh_p" + std::to_string(parallel);
    rounds.add(name, [=] { return timed([&] { return parallel_ssh(parallel, script); }); });
    rounds.add(name + "_shared", [=]() -> std::optional<double> {
      if (!parallel_ssh(64, "true\n", "600")) return std::nullopt;
      return timed([&] { return parallel_ssh(parallel, script, "600"); });
    });
  }
  if (g_ansible) {
    rounds.add("ansible_f8", [&] {
      const std::size_t run = ansible_runs++;
      return timed([&] {
        return ansible(
            run, {"-m", "script", "-a", (g_work / "scan.sh").string() + " executable=/bin/bash"});
      });
    });
  }
  if (g_fill) {
    for (const std::string limit : {"8", "1"}) {
      for (const bool after_scan : {false, true}) {
        rounds.add("fill_p" + limit + (after_scan ? "_after_scan" : "_new"),
                   [=]() -> std::optional<double> {
                     close_shared_connections();
                     remove_the_key();
                     double took = 0;
                     if (!fill_with_limit(limit, after_scan, took) || !every_server_has_the_key()) {
                       return std::nullopt;
                     }
                     return took;
                   });
      }
    }
    const std::string add = executor::add_key_script(ACCOUNT, KEY_LINE);
    rounds.add("fill_pssh_p8", [=] {
      remove_the_key();
      return timed_fill([&] { return parallel_ssh(8, add); });
    });
    // Over its own connections opened beforehand: kept 600 s, and kept 60 s as ours are.
    for (const bool as_ours : {false, true}) {
      rounds.add(as_ours ? "fill_pssh_p8_shared_60s" : "fill_pssh_p8_shared",
                 [=]() -> std::optional<double> {
                   remove_the_key();
                   const std::string persist = as_ours ? "60" : "600";
                   if (!parallel_ssh(64, "true\n", persist)) return std::nullopt;
                   return timed_fill([&] { return parallel_ssh(8, add, persist); });
                 });
    }
    if (g_ansible) {
      rounds.add("fill_ansible_f8", [&] {
        remove_the_key();
        const std::size_t run = ansible_runs++;
        return timed_fill([&] {
          return ansible(run, {"-m", "ansible.posix.authorized_key", "-a",
                               std::string("user=") + ACCOUNT + " state=present key='" + KEY_LINE +
                                   "'"});
        });
      });
    }
  }
  for (auto _ : state) {
    if (!rounds.run_round()) {
      state.SkipWithError((rounds.failed() + " did not reach every server").c_str());
      return;
    }
  }
  rounds.report(state);
  rounds.ratio(state, "ratio_p32_new_vs_pssh_p32", "tarnwick_p32_new", "pssh_p32");
  rounds.ratio(state, "ratio_p8_new_vs_pssh_p8", "tarnwick_p8_new", "pssh_p8");
  rounds.ratio(state, "ratio_p8_shared_vs_pssh_p8_shared", "tarnwick_p8_shared", "pssh_p8_shared");
  rounds.ratio(state, "ratio_p32_shared_vs_pssh_p32_shared", "tarnwick_p32_shared",
               "pssh_p32_shared");
  rounds.ratio(state, "ratio_p8_new_vs_ansible_f8", "tarnwick_p8_new", "ansible_f8");
  for (const std::string limit : {"8", "1"}) {
    rounds.ratio(state, "ratio_fill_p" + limit + "_new_vs_pssh", "fill_p" + limit + "_new",
                 "fill_pssh_p8");
    rounds.ratio(state, "ratio_fill_p" + limit + "_after_scan_vs_pssh_shared",
                 "fill_p" + limit + "_after_scan", "fill_pssh_p8_shared");
    rounds.ratio(state, "ratio_fill_p" + limit + "_after_scan_vs_pssh_shared_60s",
                 "fill_p" + limit + "_after_scan", "fill_pssh_p8_shared_60s");
    rounds.ratio(state, "ratio_fill_p" + limit + "_new_vs_ansible", "fill_p" + limit + "_new",
                 "fill_ansible_f8");
    rounds.ratio(state, "ratio_fill_p" + limit + "_after_scan_vs_ansible",
                 "fill_p" + limit + "_after_scan", "fill_ansible_f8");
  }
  state.counters["servers"] = static_cast<double>(g_far.size());
}

}  // namespace

int main(int argc, char** argv) {
  fleet::prepare_process();
  if (!fleet::unavailable_reason().empty()) {
    std::fprintf(stderr, "wide-area benchmark not run: %s\n", fleet::unavailable_reason().c_str());
    return 1;
  }
  const auto installed = [](const char* tool) {
    auto found = util::run_process({"sh", "-c", std::string("command -v ") + tool}, "");
    return found && found->success();
  };
  if (!installed("parallel-ssh")) {
    std::fprintf(stderr, "wide-area benchmark not run: install Debian's pssh\n");
    return 1;
  }
  g_ansible = installed("ansible");
  if (!g_ansible) std::fprintf(stderr, "no ansible: its figures are left out\n");
  g_fill = env_count("TARNWICK_WAN_FILL", 1) != 0;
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
      (*g_fleet)[i].add_account({.name = ACCOUNT});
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
