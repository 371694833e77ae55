/*
 * Benchmarks run on the seeded fleet file. Each one opens the fleet once, outside the timed loop,
 * and then times one of four things: a whole snapshot reload, each of its three table reads on its
 * own, or a row rebuild with or without a filter. The counters give the sizes behind each figure.
 */
#include <benchmark/benchmark.h>

#include "bench/fleet.hpp"
#include "model/state.hpp"
#include "store/queries.hpp"

namespace tarnwick::bench {
namespace {

// A reload until the new fleet can be drawn; with `release` also the freeing of the fleet it
// replaced, which the event loop otherwise leaves until nothing waits.
void load_snapshots(benchmark::State& bench, bool release) {
  auto opened = open_fleet(fleet_file());
  model::AppState& state = opened->state;
  for (auto _ : bench) {
    auto loaded = model::load_snapshot(state, opened->store);
    if (!loaded) bench.SkipWithError(loaded.error().chain().c_str());
    benchmark::DoNotOptimize(state.tabs.data());
    // The replaced fleet is freed on every iteration either way, so each reload starts from the
    // same state. Without `release`, the timer is paused around the freeing so that its cost is
    // left out.
    if (!release) bench.PauseTiming();
    state.replaced_fleet.reset();
    if (!release) bench.ResumeTiming();
  }
  // at(0) throws if the last load left no tabs. The servers counter counts only the first tab.
  bench.counters["servers"] = static_cast<double>(state.tabs.at(0).servers.size());
  bench.counters["rows"] = static_cast<double>(state.rows.size());
}
void BM_LoadSnapshot(benchmark::State& bench) { load_snapshots(bench, false); }
BENCHMARK(BM_LoadSnapshot)->Unit(benchmark::kMillisecond);
void BM_LoadSnapshotAndRelease(benchmark::State& bench) { load_snapshots(bench, true); }
BENCHMARK(BM_LoadSnapshotAndRelease)->Unit(benchmark::kMillisecond);

// The three table reads load_snapshot is made of, to see where its time goes.
template <class Read>
void read_table(benchmark::State& bench, Read read) {
  auto opened = open_fleet(fleet_file());
  std::size_t rows = 0;
  for (auto _ : bench) {
    // `read` gets the store alone, so the store functions and lambdas above fit it alike.
    auto result = read(opened->store);
    if (!result) bench.SkipWithError(result.error().chain().c_str());
    rows = result->size();
  }
  bench.counters["rows"] = static_cast<double>(rows);
}
void BM_ReadServers(benchmark::State& bench) { read_table(bench, store::load_all_servers); }
void BM_ReadUsers(benchmark::State& bench) {
  read_table(bench, [](store::Store& store) { return store::load_all_users(store); });
}
void BM_ReadKeys(benchmark::State& bench) {
  read_table(bench, [](store::Store& store) { return store::load_all_authorized_keys(store); });
}
BENCHMARK(BM_ReadServers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadUsers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadKeys)->Unit(benchmark::kMillisecond);

void BM_RebuildRows(benchmark::State& bench) {
  auto opened = open_fleet(fleet_file());
  model::AppState& state = opened->state;
  for (auto _ : bench) {
    // The state is the same on every iteration, so each rebuild does identical work over the
    // loaded fleet.
    model::rebuild_rows(state);
    benchmark::DoNotOptimize(state.rows.data());
  }
  bench.counters["rows"] = static_cast<double>(state.rows.size());
}
BENCHMARK(BM_RebuildRows)->Unit(benchmark::kMillisecond);

void BM_RebuildRowsFiltered(benchmark::State& bench) {
  auto opened = open_fleet(fleet_file());
  model::AppState& state = opened->state;
  state.filter = "HOST001";  // host00100 to host00199
  for (auto _ : bench) {
    model::rebuild_rows(state);
    benchmark::DoNotOptimize(state.rows.data());
  }
  // Set by the last rebuild, this counter shows how many rows the filter let through.
  bench.counters["rows"] = static_cast<double>(state.rows.size());
}
BENCHMARK(BM_RebuildRowsFiltered)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwick::bench
