// Resident memory of the program after it loaded the seeded fleet (TARNWICK_BENCH_SERVERS
// servers): the fleet is seeded by a child process, so that this process holds only what
// opening the store and load_snapshot leave behind. Prints VmRSS after the load and once the
// freed memory is given back as the idle event loop does, the same after a second load (a
// reload replaces the snapshot), and the peak (VmHWM).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/fleet.hpp"
#include "store/queries.hpp"
#include "util/memory.hpp"

namespace {

using namespace tarnwick;

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM").
double status_mib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return -1;
}

}  // namespace

int main() {
  const int servers = bench::fleet_servers();
  const std::filesystem::path path = bench::temp_store_path("tarnwick-memory-bench");
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    store::Store store = bench::must(store::Store::open_file(path));
    bench::seed_servers(store, servers, bench::ACCOUNTS);
    _exit(0);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "seeding failed\n");
    return 1;
  }
  const double before = status_mib("VmRSS");
  double load_ms = 0;
  {
    const auto start = std::chrono::steady_clock::now();
    auto app = bench::open_fleet(path);
    load_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double loaded = status_mib("VmRSS");
    // What the event loop does once the frame is drawn and nothing runs.
    const auto settle = [&] {
      app->state.replaced_fleet.reset();
      util::give_back_free_memory();
    };
    settle();
    const double idle = status_mib("VmRSS");
    const double idle_anon = status_mib("RssAnon");
    bench::must(model::load_snapshot(app->state, app->store));
    const double reloaded = status_mib("VmRSS");
    settle();
    const double reloaded_idle = status_mib("VmRSS");
    std::size_t keys = 0;
    for (const store::Server& server : app->state.tabs.at(0).servers) {
      for (const store::User& user : server.users) keys += user.keys.size();
    }
    std::printf("servers %d  keys %zu  open+load %.0f ms\n", servers, keys, load_ms);
    // VmRSS counts the program's own memory (RssAnon) and the pages of files it maps: the
    // database file is mapped only while a load reads it.
    std::printf(
        "VmRSS before open %.1f MiB; after the first load %.1f MiB, idle %.1f MiB (RssAnon "
        "%.1f); after a reload %.1f MiB, idle %.1f MiB; peak (VmHWM) %.1f MiB\n",
        before, loaded, idle, idle_anon, reloaded, reloaded_idle, status_mib("VmHWM"));
  }
  std::error_code ignored;
  std::filesystem::remove_all(path.parent_path(), ignored);
  return 0;
}
