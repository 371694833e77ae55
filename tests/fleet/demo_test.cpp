// The demo of scripts/demo in a terminal: its servers come up, tarnwick opens on a scanned
// matrix, a key toggled lands on a server, and quitting leaves no process or folder behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/tmux.hpp"
#include "fleet/fleet.hpp"
#include "fleet/fleet_test.hpp"
#include "support/temp_dir.hpp"

namespace tarnwick::fleet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A process told apart from a later one with the same number by its start time.
struct Process {
  std::string pid;
  std::string name;
  std::string started;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The start time field of /proc/PID/stat, or "" when the process is gone or has ended and
// waits only to be reaped (the daemons the harness starts are reaped by init, in its time).
std::string start_time(const std::string& pid) {
  const std::string stat = read_text("/proc/" + pid + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream fields(stat.substr(close + 2));
  std::string state;
  if (!(fields >> state) || state == "Z") return "";
  // The state is the third field of the line, the start time the twenty-second.
  std::string field;
  for (int i = 4; i <= 22 && fields >> field; ++i) {
  }
  return field;
}

// Every process below `pid`.
std::vector<Process> descendants(const std::string& pid) {
  std::vector<Process> found;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + pid + "/task", ec)) {
    std::istringstream children(read_text(task.path() / "children"));
    std::string child;
    while (children >> child) {
      std::string name = read_text("/proc/" + child + "/comm");
      if (!name.empty() && name.back() == '\n') name.pop_back();
      found.push_back({child, name, start_time(child)});
      for (Process& below : descendants(child)) found.push_back(std::move(below));
    }
  }
  return found;
}

bool alive(const Process& process) {
  const std::string started = start_time(process.pid);
  return !started.empty() && started == process.started;
}

// The scratch folders of fleet processes on this machine, but this test's own.
std::set<std::string> fleet_folders() {
  std::set<std::string> folders;
  for (const auto& entry : fs::directory_iterator("/tmp")) {
    const std::string path = entry.path().string();
    if (entry.path().filename().string().starts_with("tw-fleet-") && path != scratch_dir()) {
      folders.insert(path);
    }
  }
  return folders;
}

std::size_t count_of(const std::string& screen, std::string_view text) {
  std::size_t count = 0;
  for (auto at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1)) {
    ++count;
  }
  return count;
}

// The entries of a folder.
std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().string());
  return found;
}

class Demo : public FleetTest {
 protected:
  // The demo in a terminal, up to its question before tarnwick opens.
  void start(std::vector<std::string> command, std::map<std::string, std::string> env = {}) {
    tmux_ = std::make_unique<e2e::TmuxSession>(dir_.path());
    e2e::SessionOptions options;
    options.command = std::move(command);
    options.env = std::move(env);
    const char* home = std::getenv("HOME");
    if (home == nullptr) throw std::runtime_error("no HOME");
    options.env["HOME"] = home;
    options.env["XDG_DATA_HOME"] = (dir_ / "data").string();
    check(tmux_->start(options));
    see("Press Enter to open tarnwick.", 120s);
    see("The master password is: demo");
    track();
  }
  // tarnwick opened and unlocked on the demo's tab.
  void open_and_unlock() {
    keys({"Enter"});
    see("Master password");
    type("demo");
    keys({"Enter"});
    see("Unlocked.");
    see("web-3");
    track();
  }
  // Notes every process the demo runs now.
  void track() {
    for (Process& process : descendants(pane_pid())) seen_.push_back(std::move(process));
  }
  bool seen(std::string_view name) const {
    for (const Process& process : seen_) {
      if (process.name == name) return true;
    }
    return false;
  }
  // None of the processes seen runs any more; the harness's agent may take a moment.
  void expect_no_process_left() {
    const auto until = std::chrono::steady_clock::now() + 20s;
    std::vector<std::string> left;
    do {
      left.clear();
      for (const Process& process : seen_) {
        if (alive(process)) left.push_back(process.pid + " " + process.name);
      }
      if (!left.empty()) std::this_thread::sleep_for(100ms);
    } while (!left.empty() && std::chrono::steady_clock::now() < until);
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
  }
  // The demo's own process: the only child of the pane's shell.
  pid_t demo_pid() {
    std::istringstream children(
        read_text("/proc/" + pane_pid() + "/task/" + pane_pid() + "/children"));
    pid_t pid = 0;
    if (!(children >> pid)) throw std::runtime_error("the demo is not running");
    return pid;
  }

  void see(std::string_view text, std::chrono::milliseconds deadline = 20s) {
    if (!tmux_->wait_for_text(text, deadline)) {
      throw std::runtime_error("waiting for: " + std::string(text) + "\n" + tmux_->last_screen());
    }
  }
  void keys(const std::vector<std::string>& names) { check(tmux_->send_keys(names)); }
  void type(std::string_view text) { check(tmux_->type(text)); }
  static void check(const util::Status& done) {
    if (!done) throw std::runtime_error(done.error().chain());
  }
  std::string pane_pid() {
    auto pid = tmux_->query("#{pane_pid}");
    if (!pid) throw std::runtime_error(pid.error().chain());
    return *pid;
  }

  tarnwick::testing::TempDir dir_;
  std::unique_ptr<e2e::TmuxSession> tmux_;
  std::vector<Process> seen_;
};

TEST_F(Demo, OpensOnAScannedMatrixAKeyLandsAndQuittingLeavesNothing) {
  const std::set<std::string> folders_before = fleet_folders();
  start({TARNWICK_DEMO_BINARY});
  EXPECT_TRUE(seen("unshare") && seen("sshd"));
  EXPECT_EQ(fleet_folders().size(), folders_before.size() + 1);

  open_and_unlock();
  EXPECT_TRUE(seen("tarnwick"));
  // The first scan is in the store: both servers' accounts, the failure of the third address.
  see("✗ ssh: connect to host 127.0.0.");
  const std::string matrix = tmux_->last_screen();
  // Account rows of the matrix (the keys panel names keys after the border).
  EXPECT_EQ(count_of(matrix, "│  deploy "), 2u) << matrix;
  EXPECT_EQ(count_of(matrix, "│  bob "), 2u) << matrix;
  EXPECT_EQ(count_of(matrix, "✗"), 1u) << matrix;
  // The keyring's keys where the servers hold them: alice and ci on web-1, bob, ci and alice
  // on web-2.
  EXPECT_EQ(count_of(matrix, "[x]"), 5u) << matrix;

  // Rows: web-1, its accounts by name (alice, bob, ...). bob holds no key there: the server
  // answers that it added one.
  const std::size_t held = count_of(matrix, "[x]");
  keys({"Home", "Down", "Down", "Space"});
  see("added to bob", 60s);
  EXPECT_TRUE(
      tmux_->wait_until([&](const std::string& s) { return count_of(s, "[x]") == held + 1; }, 10s))
      << tmux_->last_screen();
  track();

  keys({"q"});
  EXPECT_EQ(tmux_->wait_for_exit(60s), 0) << tmux_->last_screen();
  see("Demo over.");
  expect_no_process_left();
  EXPECT_EQ(fleet_folders(), folders_before);
}

TEST_F(Demo, ASignalToTheDemoEndsTarnwickAndLeavesNothing) {
  for (const int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    seen_.clear();
    const std::set<std::string> folders_before = fleet_folders();
    start({TARNWICK_DEMO_BINARY});
    open_and_unlock();
    ASSERT_EQ(::kill(demo_pid(), sig), 0);
    EXPECT_EQ(tmux_->wait_for_exit(60s), 128 + sig) << tmux_->last_screen();
    see("Demo over.");
    expect_no_process_left();
    EXPECT_EQ(fleet_folders(), folders_before);
    tmux_.reset();
  }
}

TEST_F(Demo, WithoutRootItOpensTheSameDataWithoutServers) {
  // A temporary folder of its own that the unprivileged demo may write, in a folder it may
  // enter.
  const fs::path tmp = fs::path(scratch_dir()) / "demo-tmp";
  fs::create_directories(tmp);
  ASSERT_EQ(::chown(tmp.c_str(), 65534, 65534), 0);
  start({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", TARNWICK_DEMO_BINARY},
        {{"TMPDIR", tmp.string()}});
  see("Not running as root, so the demo starts no servers.");
  EXPECT_FALSE(seen("sshd"));
  EXPECT_EQ(entries(tmp).size(), 1u);

  open_and_unlock();
  const std::string matrix = tmux_->last_screen();
  EXPECT_EQ(count_of(matrix, "│  deploy "), 2u) << matrix;
  EXPECT_EQ(count_of(matrix, "│  bob "), 2u) << matrix;
  EXPECT_EQ(count_of(matrix, "[x]"), 5u) << matrix;

  keys({"q"});
  EXPECT_EQ(tmux_->wait_for_exit(), 0) << tmux_->last_screen();
  see("Demo over.");
  expect_no_process_left();
  EXPECT_TRUE(entries(tmp).empty());
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace tarnwick::fleet
