// An export file of 100,000 servers (each with its facts and one account with one key): read
// and checked (the part that runs off the loop thread), then restored into a real store file
// and loaded. Targets: read ≤ 5 s, restore and load ≤ 3 s.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "model/state.hpp"
#include "store/store.hpp"
#include "transfer/dump.hpp"
#include "transfer/transfer.hpp"

namespace tarnwick::bench {
namespace {

namespace fs = std::filesystem;

constexpr int SERVERS = 100000;

// Builds the dump in memory: one tab of SERVERS servers with zero-padded host names and an address
// made from the index, e.g. 70000 gives 10.1.17.112.
transfer::Dump large_dump() {
  transfer::Dump dump;
  dump.exported_at = "2024-05-03 12:34:56";
  transfer::TabDump tab;
  tab.name = "large";
  tab.ssh_user = "root";
  for (int i = 0; i < SERVERS; ++i) {
    transfer::ServerDump server;
    server.ssh_hostname = fmt::format("host{:06}.example.com", i);
    server.ip = fmt::format("10.{}.{}.{}", i >> 16, (i >> 8) & 255, i & 255);
    server.os_name = "Debian GNU/Linux";
    server.os_version = "12";
    server.kernel = "6.1.0-18-amd64";
    server.arch = "x86_64";
    server.updates = 3;
    server.security_updates = 1;
    server.collector_ok = true;
    transfer::UserDump root;
    root.name = "root";
    // The index inside the key keeps every key line distinct.
    root.keys = {fmt::format("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIK{:06}xxxxxxxx op@ws", i)};
    server.users.push_back(std::move(root));
    tab.servers.push_back(std::move(server));
  }
  dump.tabs.push_back(std::move(tab));
  return dump;
}

class LargeFile {
 public:
  LargeFile() {
    std::string dir = (fs::temp_directory_path() / "tarnwick-restore-XXXXXX").string();
    // mkdtemp fills in the XXXXXX inside dir's own buffer; on failure dir_ stays empty, and file()
    // and store() must not be called then, since they dereference it.
    if (::mkdtemp(dir.data()) != nullptr) dir_ = dir;
    if (!dir_) return;
    // The file is written before any timing starts, so only reading it is measured.
    std::ofstream(file()) << transfer::render_dump(large_dump());
  }
  ~LargeFile() {
    std::error_code ignored;
    if (dir_) fs::remove_all(*dir_, ignored);
  }
  bool ok() const { return dir_.has_value(); }
  fs::path file() const { return *dir_ / "large.toml"; }
  fs::path store(int round) const { return *dir_ / fmt::format("restore-{}.db", round); }

 private:
  std::optional<fs::path> dir_;
};

void BM_ReadLargeExport(benchmark::State& bench) {
  const LargeFile large;
  if (!large.ok()) return bench.SkipWithError("no temporary directory");
  // File size reported in MiB.
  bench.counters["MB"] = static_cast<double>(fs::file_size(large.file())) / (1 << 20);
  for (auto _ : bench) {
    auto dump = transfer::read_export_file(large.file());
    if (!dump) return bench.SkipWithError(dump.error().chain().c_str());
    benchmark::DoNotOptimize(dump->tabs.size());
  }
}
BENCHMARK(BM_ReadLargeExport)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RestoreAndLoadLargeExport(benchmark::State& bench) {
  const LargeFile large;
  if (!large.ok()) return bench.SkipWithError("no temporary directory");
  // Read once, untimed, so the loop measures only restore and load.
  auto dump = transfer::read_export_file(large.file());
  if (!dump) return bench.SkipWithError(dump.error().chain().c_str());
  int round = 0;
  for (auto _ : bench) {
    // Each round opens a new store file (restore-0.db, restore-1.db, ...) so every restore starts
    // empty; opening it is left out of the timing.
    bench.PauseTiming();
    auto store = store::Store::open_file(large.store(round++));
    if (!store) return bench.SkipWithError(store.error().chain().c_str());
    // A new state each round, so each load starts from nothing.
    model::AppState state;
    bench.ResumeTiming();
    if (auto restored = transfer::replace_everything(*store, *dump); !restored) {
      return bench.SkipWithError(restored.error().chain().c_str());
    }
    if (auto loaded = model::load_snapshot(state, *store); !loaded) {
      return bench.SkipWithError(loaded.error().chain().c_str());
    }
  }
}
BENCHMARK(BM_RestoreAndLoadLargeExport)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tarnwick::bench
