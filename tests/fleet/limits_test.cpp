#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "executor/jobs.hpp"
#include "executor/scripts.hpp"
#include "executor/ssh.hpp"
#include "executor/supervisor.hpp"
#include "fleet/child.hpp"
#include "fleet/fleet.hpp"
#include "fleet/fleet_test.hpp"
#include "support/scoped_env.hpp"
#include "util/process.hpp"

// Every remote run ends: a server that stops answering after its banner costs the run's deadline
// and no more, a stop request ends runs at once, and a long home does not break ssh.
namespace tarnwick::fleet {
namespace {

using namespace executor;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// No fleet server is ever started on this address.
constexpr const char* SILENT_ADDRESS = "127.0.0.250";

// Accepts connections on port 22, sends an SSH banner and then never says anything again.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(22);
    ::inet_pton(AF_INET, SILENT_ADDRESS, &addr.sin_addr);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 64) != 0) {
      throw std::runtime_error("cannot listen on the silent address");
    }
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
        constexpr std::string_view BANNER = "SSH-2.0-OpenSSH_9.2p1 silent\r\n";
        (void)!::write(conn, BANNER.data(), BANNER.size());
        std::lock_guard lock(mutex_);
        connections_.push_back(conn);
      }
    });
  }
  ~SilentServer() {
    thread_.request_stop();
    thread_.join();
    for (int conn : connections_) ::close(conn);
    ::close(fd_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::size_t connections() {
    std::lock_guard lock(mutex_);
    return connections_.size();
  }

 private:
  int fd_ = -1;
  std::mutex mutex_;
  std::vector<int> connections_;
  std::jthread thread_;
};

// Processes whose command line mentions the text, other than this test.
std::vector<std::string> processes_mentioning(const std::string& text) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (pid == std::to_string(::getpid())) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (char& c : cmdline) {
      if (c == '\0') c = ' ';
    }
    if (cmdline.find(text) != std::string::npos) found.push_back(pid + ": " + cmdline);
  }
  return found;
}

class FleetLimits : public FleetTest {};

TEST_F(FleetLimits, RunOfAServerThatStallsAfterItsBannerTimesOut) {
  SilentServer silent;
  RemoteCommand command{SILENT_ADDRESS, "root", false, std::nullopt, "echo hi\n", 3s};
  const auto start = std::chrono::steady_clock::now();
  auto out = run_remote(command);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().chain(), "timed out after 3 s");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(silent.connections(), 1u);
  EXPECT_EQ(processes_mentioning(SILENT_ADDRESS), std::vector<std::string>{});
}

// The scan's own deadline: the stalled server fails with it, the others are scanned meanwhile.
TEST_F(FleetLimits, StalledServerFailsTheScanWithTheTimeoutAndTheOthersFinish) {
  Fleet fleet(2);
  SilentServer silent;
  constexpr std::chrono::seconds STALLED_DEADLINE{3};
  std::vector<ScanJob> scans;
  scans.push_back({{1, fleet[0].address(), "root", {}}, false, {}});
  scans.push_back({{2, SILENT_ADDRESS, "root", {}}, false, STALLED_DEADLINE});
  scans.push_back({{3, fleet[1].address(), "root", {}}, false, {}});
  JobSupervisor jobs;
  ASSERT_TRUE(jobs.start_scans(std::move(scans)));
  const auto events = collect_events(
      jobs,
      [](const std::vector<JobEvent>& got) {
        return std::holds_alternative<ScanFinished>(got.back());
      },
      120s);
  std::vector<std::int64_t> scanned;
  std::vector<std::pair<std::int64_t, std::string>> failed;
  for (const JobEvent& event : events) {
    if (const auto* s = std::get_if<Scanned>(&event)) scanned.push_back(s->server_id);
    if (const auto* f = std::get_if<ScanFailed>(&event))
      failed.emplace_back(f->server_id, f->message);
  }
  std::sort(scanned.begin(), scanned.end());
  EXPECT_EQ(scanned, (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(failed,
            (std::vector<std::pair<std::int64_t, std::string>>{{2, "timed out after 3 s"}}));
  EXPECT_EQ(processes_mentioning(SILENT_ADDRESS), std::vector<std::string>{});
}

// What quitting does to the runs still going: each ends at once and no ssh is left behind.
TEST_F(FleetLimits, StopEndsEveryRunAndLeavesNoSsh) {
  Fleet fleet(1);
  SilentServer silent;
  std::stop_source stop;
  std::vector<JobEvent> scans(4);
  std::optional<ActionDone> action;
  std::optional<Pinged> ping;
  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < scans.size(); ++i) {
      workers.emplace_back([&, i] {
        scans[i] = run_scan_job({{static_cast<std::int64_t>(i),
                                  SILENT_ADDRESS,
                                  "root",
                                  {true, util::SecretBytes("pw")}},
                                 true,
                                 {}},
                                stop.get_token());
      });
    }
    // A real server busy with a long script, too.
    workers.emplace_back([&] {
      action = run_action_job({{9, fleet[0].address(), "root", {}},
                               "sleep 300; echo TARNWICK_OK\n",
                               std::string(OK_MARKER),
                               {}},
                              stop.get_token());
    });
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (
        (silent.connections() < scans.size() || fleet[0].run("pgrep -x sleep || true").empty()) &&
        std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(50ms);
    }
    stop.request_stop();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  for (const JobEvent& event : scans) {
    ASSERT_TRUE(std::holds_alternative<ScanFailed>(event));
    EXPECT_EQ(std::get<ScanFailed>(event).message, "stopped");
  }
  ASSERT_TRUE(action);
  EXPECT_FALSE(action->ok);
  EXPECT_EQ(action->error, "stopped");
  EXPECT_EQ(processes_mentioning(SILENT_ADDRESS), std::vector<std::string>{});
  for (pid_t child : children_of(::getpid())) {
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::string name;
    std::getline(comm, name);
    EXPECT_NE(name, "ssh") << child;
  }
}

// ssh expands "~" to the user database's home; with one of 80 bytes its usual control socket
// path cannot be a socket address, and the private folder takes its place.
// Ending ssh on our side (a stop, a deadline, quitting) ends the script on the server too,
// over a shared connection that stays open, with and without sudo.
TEST_F(FleetLimits, AnEndedRunLeavesNothingOfItsScriptOnTheServer) {
  Fleet fleet(1);
  const Server& server = fleet[0];
  server.add_account({.name = "deploy", .login = true, .sudo = true, .password = "pw"});
  server.run("mkfifo -m 666 /tmp/stall");
  struct Case {
    const char* name;
    const char* user;
    std::optional<std::string> password;
  };
  for (const Case& c : {Case{"root", "root", std::nullopt}, Case{"sudo", "deploy", "pw"}}) {
    SCOPED_TRACE(c.name);
    std::stop_source stop;
    std::jthread stopper([&](std::stop_token done) {
      while (!done.stop_requested() && script_processes(server, "/tmp/stall").size() < 2) {
        std::this_thread::sleep_for(50ms);
      }
      stop.request_stop();
    });
    // Blocked in a read of a FIFO that no one writes: it never ends by itself.
    auto out = run_remote(command_for(server, "cat /tmp/stall\n", c.user, c.password),
                          stop.get_token());
    stopper.request_stop();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().chain(), "stopped");
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!script_processes(server, "/tmp/stall").empty() &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(script_processes(server, "/tmp/stall"), std::vector<std::string>{});
    EXPECT_TRUE(shared_connection_open(server, c.user));
  }
  // What a script leaves to run after it ended is not the watchdog's to end.
  auto out = run_remote(command_for(
      server, "nohup sleep 30 </dev/null >/dev/null 2>&1 &\nprintf 'TARNWICK_DONE\\n'\n"));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, "TARNWICK_DONE\n");
  std::this_thread::sleep_for(1s);
  EXPECT_NE(server.run("pgrep -x sleep || true"), "");
}

TEST_F(FleetLimits, LongHomeStillScans) {
  Fleet fleet(1);
  const std::string home = scratch_dir() + "/" + std::string(79 - scratch_dir().size(), 'h');
  ASSERT_EQ(home.size(), 80u);
  const fs::path runtime = fs::path(scratch_dir()) / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  {
    ScopedUserHome long_home(home);
    testing::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.string());
    for (int round = 0; round < 2; ++round) {
      const JobEvent event = run_scan_job({{1, fleet[0].address(), "root", {}}, false, {}});
      ASSERT_TRUE(std::holds_alternative<Scanned>(event)) << std::get<ScanFailed>(event).message;
    }
    // The shared connection is there, and was used.
    std::vector<std::string> sockets;
    for (const auto& entry : fs::directory_iterator(runtime / "tarnwick")) {
      sockets.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_TRUE(sockets[0].starts_with("cm-")) << sockets[0];
    EXPECT_EQ(fs::status(runtime / "tarnwick").permissions(), fs::perms::owner_all);

    // Without a runtime folder: /tmp/tarnwick-UID.
    const fs::path fallback = "/tmp/tarnwick-" + std::to_string(::getuid());
    const bool existed = fs::exists(fallback);
    testing::ScopedEnv no_xdg("XDG_RUNTIME_DIR", std::nullopt);
    const JobEvent event = run_scan_job({{1, fleet[0].address(), "root", {}}, false, {}});
    ASSERT_TRUE(std::holds_alternative<Scanned>(event)) << std::get<ScanFailed>(event).message;
    EXPECT_TRUE(fs::is_directory(fallback));
    (void)util::run_process({"ssh", "-o", "ControlPath=" + fallback.string() + "/cm-%C", "-O",
                             "exit", "-l", "root", "--", fleet[0].address()},
                            "");
    if (!existed) fs::remove_all(fallback);
  }
}

// Memory stays bounded: a server that sends more than a run may keep fails it with a clear text.
TEST_F(FleetLimits, OutputBeyondTheCapFailsTheRun) {
  Fleet fleet(1);
  const ActionDone done = run_action_job(
      {{1, fleet[0].address(), "root", {}},
       "echo TARNWICK_OK\nhead -c " + std::to_string(MAX_REMOTE_OUTPUT + 1) + " /dev/zero\n",
       std::string(OK_MARKER),
       {}});
  EXPECT_FALSE(done.ok);
  EXPECT_EQ(done.error, "output exceeded " + std::to_string(MAX_REMOTE_OUTPUT) + " bytes");
}

// The user's ssh configuration forces a terminal for every session and names a server by an
// alias: runs neither hang nor echo their script, and the alias answers pings.
TEST_F(FleetLimits, ConfigWithRequestTtyAndAnAlias) {
  Fleet fleet(1);
  const fs::path config = fs::path(std::getenv("HOME")) / ".ssh" / "config";
  ASSERT_FALSE(fs::exists(config));
  {
    std::ofstream out(config);
    out << "Host web-alias\n  HostName " << fleet[0].address()
        << "\n\nHost *\n  RequestTTY force\n";
  }
  fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);
  const JobEvent event = run_scan_job({{1, "web-alias", "root", {}}, false, {}});
  const Pinged ping = run_ping_job({1, "web-alias"});
  const Pinged unknown = run_ping_job({2, "no-such-alias.invalid"});
  fs::remove(config);
  ASSERT_TRUE(std::holds_alternative<Scanned>(event)) << std::get<ScanFailed>(event).message;
  EXPECT_FALSE(std::get<Scanned>(event).report.users.empty());
  EXPECT_TRUE(ping.reachable);
  EXPECT_FALSE(unknown.reachable);
}

}  // namespace
}  // namespace tarnwick::fleet
