// The real program's event loop while it scans: a store holding a first tab of 50 harness
// servers and a tab of TARNWICK_BENCH_SERVERS seeded servers (2,000 by default), the program
// in tmux with TARNWICK_LOOP_STATS set and unlocked, the 50 scanned from the keyboard (C), then
// quit; a new session per round, so every scan opens new connections. Prints the loop's histogram:
// how long each iteration kept the program from the terminal, the wait for input left out. Needs
// root (the harness) and tmux.
//
// TARNWICK_LOOP_ROUNDS: how many rounds (3 when unset).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/fleet.hpp"
#include "e2e/tmux.hpp"
#include "fleet/fleet.hpp"
#include "store/queries.hpp"
#include "support/temp_dir.hpp"
#include "vault/vault.hpp"

namespace {

using namespace tarnwick;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::size_t SCANNED = 50;
constexpr const char* MASTER = "loop-bench";

int rounds() {
  const char* value = std::getenv("TARNWICK_LOOP_ROUNDS");
  const int parsed = value == nullptr ? 3 : std::atoi(value);
  return parsed > 0 ? parsed : 3;
}

[[noreturn]] void give_up(const std::string& why, const std::string& screen = "") {
  std::fprintf(stderr, "loop benchmark failed: %s\n%s\n", why.c_str(), screen.c_str());
  std::exit(1);
}

void seed(const fs::path& data_home, const fleet::Fleet& fleet) {
  fs::create_directories(data_home / "tarnwick");
  store::Store store = bench::must(store::Store::open_file(data_home / "tarnwick" / "tarnwick.db"));
  const std::int64_t tab = bench::must(store::create_tab(store, "scanned"));
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    bench::must(store::insert_server(store, tab, "srv-" + std::to_string(i), fleet[i].address()));
  }
  bench::seed_servers(store, bench::fleet_servers(), bench::ACCOUNTS);
  // Scans need a master password; the key it unlocks is not used here.
  static_cast<void>(bench::must(vault::set_master_password(store, MASTER)));
}

void check(const util::Status& status) {
  if (!status) give_up(status.error().chain());
}

// C on the first tab, then the wait for its end.
void scan_first_tab(e2e::TmuxSession& tmux) {
  const auto began = std::chrono::steady_clock::now();
  check(tmux.send_keys({"C"}));
  if (!tmux.wait_for_text("Scan complete.", 120s)) {
    give_up("the scan did not complete", tmux.last_screen());
  }
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began);
  std::printf("scan of %zu servers seen complete after %.2f s\n", SCANNED, took.count());
}

// One session: the program started on the store and unlocked; with `scan`, one scan of the
// first tab from the keyboard; quit. Returns the loop statistics it wrote.
std::string session(const fs::path& dir, const fs::path& data_home, bool scan) {
  const fs::path stats = dir / "loop-stats";
  e2e::TmuxSession tmux(dir);
  e2e::SessionOptions options;
  options.command = {TARNWICK_BINARY};
  const char* home = std::getenv("HOME");
  const char* agent = std::getenv("SSH_AUTH_SOCK");
  if (home == nullptr || agent == nullptr) give_up("the harness gave no HOME or ssh-agent");
  options.env = {{"HOME", home},
                 {"XDG_DATA_HOME", data_home.string()},
                 {"SSH_AUTH_SOCK", agent},
                 {"TARNWICK_LOOP_STATS", stats.string()},
                 {"ENV", ""}};
  check(tmux.start(options));
  if (!tmux.wait_for_text("Master password", 30s)) {
    give_up("no master password asked for", tmux.last_screen());
  }
  check(tmux.type(MASTER));
  check(tmux.send_keys({"Enter"}));
  if (!tmux.wait_for_text("Unlocked.", 30s)) give_up("not unlocked", tmux.last_screen());
  if (scan) scan_first_tab(tmux);
  check(tmux.send_keys({"q"}));
  if (tmux.wait_for_exit(30s) != 0) give_up("the program did not quit cleanly", tmux.last_screen());
  const std::string histogram = tarnwick::testing::read_file(stats);
  if (histogram.empty()) give_up("no loop statistics written to " + stats.string());
  return histogram;
}

}  // namespace

int main() {
  fleet::prepare_process();
  if (!fleet::unavailable_reason().empty()) {
    std::fprintf(stderr, "loop benchmark not run: %s\n", fleet::unavailable_reason().c_str());
    return 1;
  }
  fleet::Fleet fleet(SCANNED);
  tarnwick::testing::TempDir dir;
  const fs::path data_home = dir.path() / "data";
  seed(data_home, fleet);
  // Round 0 unlocks and quits: what every session's histogram holds without a scan.
  for (int round = 0; round <= rounds(); ++round) {
    const fs::path round_dir = dir.path() / std::to_string(round);
    fs::create_directories(round_dir);
    const std::string histogram = session(round_dir, data_home, round > 0);
    const std::string what = round == 0 ? "unlock only" : "round " + std::to_string(round);
    std::printf("%s, %d + %zu stored servers; loop busy time per iteration (ms, count):\n%s\n",
                what.c_str(), bench::fleet_servers(), SCANNED, histogram.c_str());
  }
  return 0;
}
