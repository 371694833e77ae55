// Scanning a fleet of real harness servers with start_scans, against `parallel-ssh -p 8`
// running the same scan script over the same servers in the same run. Needs root.
//
// Twice: logged in as root, and logged in as a NOPASSWD sudo user with sudo on, where
// start_scans goes through its sudo handshake (prompt, ready marker) with a stored password and
// parallel-ssh runs the script under `sudo -n bash -s`.
//
// parallel-ssh starts every ssh in a session of its own. Where the kernel groups processes
// by session for scheduling (autogroup), that gives its children a larger share of a busy
// machine than ssh children sharing our session get; on an idle machine it makes no
// difference.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bench/fleet_runs.hpp"
#include "bench/variant_rounds.hpp"
#include "executor/jobs.hpp"
#include "executor/scripts.hpp"
#include "executor/supervisor.hpp"
#include "fleet/fleet.hpp"
#include "util/process.hpp"

namespace {

using namespace tarnwick;

constexpr std::size_t SERVERS = 50;

std::unique_ptr<fleet::Fleet> g_fleet;
std::filesystem::path g_hosts_file;
std::filesystem::path g_pssh_control;

// How the servers are logged into.
struct Login {
  std::string user;
  bool sudo = false;
};

const Login ROOT{"root", false};
const Login SUDO{"deploy", true};

std::vector<executor::ScanJob> scan_jobs(const Login& login) {
  std::vector<executor::ScanJob> jobs;
  for (std::size_t i = 0; i < g_fleet->size(); ++i) {
    std::optional<util::SecretBytes> password;
    if (login.sudo) password.emplace("stored but never asked for");
    jobs.push_back({{static_cast<std::int64_t>(i),
                     (*g_fleet)[i].address(),
                     login.user,
                     {login.sudo, std::move(password)}},
                    false,
                    {}});
  }
  return jobs;
}

// So that the next scan opens new connections, as parallel-ssh does.
void close_shared_connections(const Login& login) {
  bench::close_shared_connections(*g_fleet, login.user);
}

bool scan_all(benchmark::State& state, const Login& login) {
  executor::JobSupervisor jobs;
  if (!jobs.start_scans(scan_jobs(login))) {
    state.SkipWithError("the scan did not start");
    return false;
  }
  std::size_t scanned = 0;
  for (bool finished = false; !finished;) {
    for (const executor::JobReport& report : jobs.drain()) {
      if (std::holds_alternative<executor::Scanned>(report.event)) ++scanned;
      if (std::holds_alternative<executor::ScanFinished>(report.event)) finished = true;
    }
    if (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (scanned != SERVERS) {
    state.SkipWithError("not every server was scanned");
    return false;
  }
  return true;
}

// Over its own ControlMaster connections when `shared` (opened by a run before: ControlPersist).
bool run_parallel_ssh(benchmark::State& state, const Login& login, const std::string& script,
                      bool shared) {
  const std::filesystem::path out = std::filesystem::temp_directory_path() / "pssh-out";
  std::string options = "-o BatchMode=yes -o StrictHostKeyChecking=accept-new";
  if (shared) {
    options +=
        " -o ControlMaster=auto -o ControlPersist=600 -o ControlPath=" + g_pssh_control.string() +
        "/%C";
  }
  auto run = util::run_process(
      {"parallel-ssh", "-p", "8", "-h", g_hosts_file.string(), "-l", login.user, "-o", out.string(),
       "-I", "-x", options, login.sudo ? "sudo -n bash -s" : "bash -s"},
      script);
  if (!run || !run->success()) {
    state.SkipWithError("parallel-ssh failed");
    return false;
  }
  return true;
}

// Each round scans the fleet four ways, back to back, the order turning from round to round:
// start_scans over new connections and over the connections a scan before left open, and
// parallel-ssh over new connections and over its own connections a run before left open. Warm
// is compared with warm, cold with cold.
void scan_fifty_servers(benchmark::State& state, const Login& login) {
  static const std::string script = executor::scan_script(false);
  bool ok = true;
  bench::VariantRounds rounds;
  rounds.add("start_scans_new", [&]() -> std::optional<double> {
    close_shared_connections(login);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double took = bench::millis([&] { ok = ok && scan_all(state, login); });
    return ok ? std::optional(took) : std::nullopt;
  });
  rounds.add("start_scans_shared", [&]() -> std::optional<double> {
    ok = ok && scan_all(state, login);  // opens the connections, untimed
    const double took = bench::millis([&] { ok = ok && scan_all(state, login); });
    return ok ? std::optional(took) : std::nullopt;
  });
  rounds.add("parallel_ssh_new", [&]() -> std::optional<double> {
    const double took =
        bench::millis([&] { ok = ok && run_parallel_ssh(state, login, script, false); });
    return ok ? std::optional(took) : std::nullopt;
  });
  rounds.add("parallel_ssh_shared", [&]() -> std::optional<double> {
    ok = ok && run_parallel_ssh(state, login, "true\n", true);  // untimed
    const double took =
        bench::millis([&] { ok = ok && run_parallel_ssh(state, login, script, true); });
    return ok ? std::optional(took) : std::nullopt;
  });
  for (auto _ : state) {
    if (!rounds.run_round()) return;
  }
  rounds.report(state);
  rounds.ratio(state, "ratio_new", "start_scans_new", "parallel_ssh_new");
  rounds.ratio(state, "ratio_shared", "start_scans_shared", "parallel_ssh_shared");
}

void BM_ScanFiftyServers(benchmark::State& state) { scan_fifty_servers(state, ROOT); }
void BM_ScanFiftyServersWithSudo(benchmark::State& state) { scan_fifty_servers(state, SUDO); }

BENCHMARK(BM_ScanFiftyServers)->Unit(benchmark::kSecond)->Iterations(6);
BENCHMARK(BM_ScanFiftyServersWithSudo)->Unit(benchmark::kSecond)->Iterations(6);

}  // namespace

int main(int argc, char** argv) {
  fleet::prepare_process();
  if (!fleet::unavailable_reason().empty()) {
    std::fprintf(stderr, "scan benchmark not run: %s\n", fleet::unavailable_reason().c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  g_fleet = std::make_unique<fleet::Fleet>(SERVERS);
  for (std::size_t i = 0; i < g_fleet->size(); ++i) {
    (*g_fleet)[i].add_account({.name = SUDO.user, .login = true, .sudo = true, .nopasswd = true});
  }
  g_hosts_file = std::filesystem::temp_directory_path() / "pssh-hosts";
  {
    std::ofstream hosts(g_hosts_file);
    for (std::size_t i = 0; i < g_fleet->size(); ++i) hosts << (*g_fleet)[i].address() << "\n";
  }
  g_pssh_control = std::filesystem::temp_directory_path() / "pssh-cm";
  std::filesystem::create_directories(g_pssh_control);
  // *_ms: medians with their range; ratio_*: start_scans over parallel-ssh -p 8, median over
  // median, below 1 is faster.
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_fleet.reset();
  return 0;
}
