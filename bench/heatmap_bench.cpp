// Opening the security heatmap of a tab of TARNWICK_BENCH_SERVERS servers (2,000 by default)
// with a year of daily samples each (730,000 history rows at 2,000), and redrawing it while
// the selection moves.
#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/core/app.hpp"
#include "app/history/heatmap.hpp"
#include "app/input/routing.hpp"
#include "bench/fleet.hpp"
#include "model/calendar.hpp"
#include "store/queries.hpp"
#include "ui/buffer.hpp"
#include "ui/frame.hpp"

namespace tarnwick::bench {
namespace {

constexpr int DAYS = 365;

const std::int64_t TODAY = model::days_from_civil(2025, 3, 5);

// One tab of servers without accounts, each with a sample for every one of the last DAYS days.
std::filesystem::path seed() {
  const std::filesystem::path path = temp_store_path("tarnwick-heatmap-bench");
  store::Store store = must(store::Store::open_file(path));
  seed_servers(store, fleet_servers(), 0);
  store::Transaction tx = must(store::Transaction::begin(store));
  // Dates written as the collector writes them, in the store's own table.
  store.db().exec(
      fmt::format("WITH RECURSIVE d(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM d WHERE n < {}) "
                  "INSERT INTO history (server_id, date, security, updates, reboot) "
                  "SELECT s.id, date('{}', '-' || d.n || ' days'), (s.id * 7 + d.n) % 9, "
                  "(s.id + d.n) % 30, 0 FROM servers s, d",
                  DAYS - 1, model::format_date(TODAY)));
  must(tx.commit());
  return path;
}

struct Fixture {
  std::filesystem::path path = seed();
  std::unique_ptr<app::App> app;
  Fixture() {
    app = std::make_unique<app::App>(must(store::Store::open_file(path)));
    app->state.master_key.emplace();
    must(model::load_snapshot(app->state, app->store));
  }
  ~Fixture() {
    app.reset();
    std::error_code ignored;
    std::filesystem::remove_all(path.parent_path(), ignored);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_OpenHeatmap(benchmark::State& bench) {
  app::App& app = *fixture().app;
  for (auto _ : bench) {
    app::open_heatmap(app, TODAY);
    benchmark::DoNotOptimize(app.state.heatmap);
  }
  bench.counters["samples"] = static_cast<double>(app.state.heatmap->samples.size());
  bench.counters["subjects"] = static_cast<double>(app.state.heatmap->subjects.size());
}
BENCHMARK(BM_OpenHeatmap)->Unit(benchmark::kMillisecond);

// The store's part of the opening: reading every sample of the tab.
void BM_ReadTabSamples(benchmark::State& bench) {
  app::App& app = *fixture().app;
  const std::int64_t tab = app.state.tabs.at(0).id;
  std::size_t rows = 0;
  for (auto _ : bench) {
    rows = 0;
    const util::Status read = store::for_each_tab_sample(
        app.store, tab, [&](std::int64_t, std::string_view, std::int64_t) { ++rows; });
    if (!read) bench.SkipWithError(read.error().chain().c_str());
  }
  bench.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ReadTabSamples)->Unit(benchmark::kMillisecond);

// The first opening after the store was opened, its page cache still empty.
void BM_OpenHeatmapFreshStore(benchmark::State& bench) {
  const std::filesystem::path& path = fixture().path;
  for (auto _ : bench) {
    bench.PauseTiming();
    auto app = std::make_unique<app::App>(must(store::Store::open_file(path)));
    must(model::load_snapshot(app->state, app->store));
    bench.ResumeTiming();
    app::open_heatmap(*app, TODAY);
    benchmark::DoNotOptimize(app->state.heatmap);
    bench.PauseTiming();
    app.reset();
    bench.ResumeTiming();
  }
}
BENCHMARK(BM_OpenHeatmapFreshStore)->Unit(benchmark::kMillisecond);

// One selection move and the frame drawn after it, for the whole tab and for one server.
void BM_MoveAndRedraw(benchmark::State& bench) {
  app::App& app = *fixture().app;
  app::open_heatmap(app, TODAY);
  if (bench.range(0) == 1) app::route_key(app, term::Key::of(term::KeyCode::Tab));
  ui::Buffer frame(120, 40);
  int step = 0;
  for (auto _ : bench) {
    const bool back = (step++ / 40) % 2 == 0;
    app::route_key(app, term::Key::of(back ? term::KeyCode::Left : term::KeyCode::Right));
    ui::draw_frame(frame, app.state);
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_MoveAndRedraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwick::bench
