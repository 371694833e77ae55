// tarnwick on throw-away data, for a first look. As root: two real servers on this machine's
// loopback (the fleet harness), an address where nothing answers, and a store already holding
// the tab, the hosts, a keyring and a first scan; quitting takes all of it down. Without root:
// the same tab, hosts and keyring without servers.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fleet/demo/demo_data.hpp"
#include "fleet/demo/demo_scan.hpp"
#include "fleet/demo/foreground.hpp"
#include "fleet/fleet.hpp"
#include "store/store.hpp"

namespace tarnwick::demo {
namespace {

namespace fs = std::filesystem;

// Fleet servers take 127.0.0.10 and up; the demo starts two.
constexpr const char* UNREACHABLE = "127.0.0.12";

// The store sits in the private folder store_file makes; a failed open throws with the store's
// error chain.
store::Store open_store(const fs::path& data_home) {
  auto opened = store::Store::open_file(store_file(data_home));
  if (!opened) throw std::runtime_error(opened.error().chain());
  return std::move(*opened);
}

void describe(const std::vector<DemoHost>& hosts) {
  std::cout << "The tab \"" << TAB << "\" holds:\n";
  for (const DemoHost& host : hosts) {
    std::cout << "  " << host.name << "  " << host.address << "  "
              << (host.accounts.empty() ? "nothing answers there" : "accounts with keys") << "\n";
  }
  std::cout << "The keyring holds";
  for (const DemoKey& key : keyring()) std::cout << " " << key.name;
  std::cout << ".\n\nThe master password is: " << MASTER_PASSWORD << "\n"
            << "Then: left/right picks a key, space adds it to the account under the cursor or "
               "removes it, ? lists every key, q quits.\n";
}

// Waits for Enter (or the end of the input); false when an ending signal came first.
bool press_enter() {
  std::cout << "\nPress Enter to open tarnwick." << std::flush;
  char c = 0;
  for (;;) {
    // The handlers are installed without SA_RESTART, so an ending signal interrupts this read with
    // EINTR and the check after it sees the signal.
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (ending_signal() != 0) return false;
    // The end of the input counts as Enter; any other character keeps reading.
    if (got == 0 || (got == 1 && c == '\n')) return true;
    // A read error other than EINTR opens tarnwick anyway.
    if (got < 0 && errno != EINTR) return true;
  }
}

// Only called once a signal was noted; SIGTERM (15) gives 143, as a shell reports a death by that
// signal.
int end_status() { return 128 + ending_signal(); }

int with_servers() {
  std::cout << "Starting two throw-away servers on this machine..." << std::endl;
  fleet::Fleet fleet(2);
  // Starting the servers can take a while, so a signal that came meanwhile ends the demo before
  // anything else.
  if (ending_signal() != 0) return end_status();
  const std::vector<DemoHost> demo_hosts =
      hosts(fleet[0].address(), fleet[1].address(), UNREACHABLE);
  // Fleet servers 0 and 1 line up with web-1 and web-2; the loop stops at the fleet's size, so
  // web-3 is never reached.
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    for (const DemoAccount& account : demo_hosts[i].accounts) {
      fleet::AccountSpec spec{.name = account.name};
      for (const std::string& key : account.keys) spec.authorized_keys.push_back(key_line(key));
      fleet[i].add_account(spec);
    }
  }
  const fs::path data_home = fs::path(fleet::scratch_dir()) / "data";
  {
    store::Store store = open_store(data_home);
    seed_store(store, demo_hosts);
  }
  std::cout << "Scanning them..." << std::endl;
  scan_all(data_home);
  if (ending_signal() != 0) return end_status();
  describe(demo_hosts);
  std::cout << "Quitting tarnwick stops the servers and removes every file the demo made.\n";
  if (!press_enter()) return end_status();
  const int status = run_in_foreground({TARNWICK_BINARY}, {{"XDG_DATA_HOME", data_home.string()}});
  // Removed after tarnwick returns, before the fleet is destroyed on return.
  fs::remove_all(data_home);
  return status;
}

// A private folder that is removed, with everything in it, however the scope ends.
class ThrowAwayDir {
 public:
  ThrowAwayDir() {
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tarnwick-demo-XXXXXX";
    // mkdtemp fills in the six X's in place and makes the folder private to its owner.
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a folder " + pattern + ": " + std::strerror(errno));
    }
    path_ = pattern;
  }
  ~ThrowAwayDir() {
    std::error_code ec;
    // The error_code form keeps the destructor from throwing.
    fs::remove_all(path_, ec);
  }
  ThrowAwayDir(const ThrowAwayDir&) = delete;
  ThrowAwayDir& operator=(const ThrowAwayDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

int without_servers(const std::string& why) {
  std::cout << why << "\n"
            << "The demo opens the same tab, hosts and keyring without them; scans and changes "
               "to keys or accounts need the servers, which only root can start "
               "(sudo ./scripts/demo).\n\n";
  // Made before anything else here, so a later throw still removes everything below it.
  ThrowAwayDir dir;
  const fs::path data_home = dir.path() / "data";
  const fs::path home = dir.path() / "home";
  fs::create_directories(home);
  if (::chmod(home.c_str(), 0700) != 0) throw std::runtime_error("cannot make the home private");
  // The fleet's usual addresses, though nothing is started at them.
  const std::vector<DemoHost> demo_hosts = hosts("127.0.0.10", "127.0.0.11", UNREACHABLE);
  {
    store::Store store = open_store(data_home);
    seed_store(store, demo_hosts);
    // Stands in for the scan, so tarnwick still opens on the same matrix.
    record_accounts(store, demo_hosts);
  }
  describe(demo_hosts);
  std::cout << "Quitting tarnwick removes every file the demo made.\n";
  if (!press_enter()) return end_status();
  // The folder is removed when dir goes out of scope after tarnwick returns.
  return run_in_foreground({TARNWICK_BINARY},
                           {{"XDG_DATA_HOME", data_home.string()}, {"HOME", home.string()}});
}

}  // namespace
}  // namespace tarnwick::demo

int main() {
  using namespace tarnwick;
  // Before anything starts a thread.
  fleet::prepare_process();
  demo::catch_ending_signals();
  try {
    // An empty reason means servers can be started here.
    const std::string& why = fleet::unavailable_reason();
    int status = 0;
    // Not being root is checked first, so an unprivileged run never tries the servers.
    if (::geteuid() != 0) {
      status = demo::without_servers("Not running as root, so the demo starts no servers.");
    } else if (!why.empty()) {
      status = demo::without_servers("The demo cannot start servers here: " + why + ".");
    } else {
      status = demo::with_servers();
    }
    std::cout << "Demo over." << std::endl;
    return status;
  } catch (const std::exception& e) {
    std::cerr << "demo: " << e.what() << std::endl;
    return 1;
  }
}
