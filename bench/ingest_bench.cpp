// Draining scan results into the store at fleet scale (TARNWICK_BENCH_SERVERS servers): a
// whole-fleet scan arriving in one batch, and one server's result at a time (each drain reads
// the servers it changed again).
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/event_loop.hpp"
#include "app/jobs/ingest.hpp"
#include "app/jobs/ingest_scan.hpp"
#include "bench/fleet.hpp"
#include "executor/jobs.hpp"
#include "model/state.hpp"

namespace tarnwick::bench {
namespace {

namespace fs = std::filesystem;

// A private copy of the seeded fleet: ingestion rewrites it.
fs::path fleet_copy() {
  const fs::path copy = fleet_file().parent_path() / "ingest-bench.db";
  fs::copy_file(fleet_file(), copy, fs::copy_options::overwrite_existing);
  return copy;
}

// What a full scan of one seeded server reports: its facts, its accounts with three key lines
// each, a week of history from `first_day` of February on.
executor::ScanReport report_for(int s, int first_day = 1) {
  executor::ScanReport report;
  report.facts = {{"os_name", "Debian GNU/Linux"},
                  {"os_version", "12 (bookworm)"},
                  {"kernel", "6.1.0-18-amd64"},
                  {"arch", "x86_64"},
                  {"reboot", s % 5 == 0 ? "1" : "0"},
                  {"updates", std::to_string(s % 13)},
                  {"security", std::to_string(s % 3)},
                  {"last_update", "2026-03-01 04:00:00"},
                  {"collector", "1"}};
  for (int a = 0; a < ACCOUNTS; ++a) {
    executor::ReportedUser user{fmt::format("user{:02d}", a), {}};
    for (int k = 0; k < 3; ++k) {
      user.key_lines.push_back(
          fmt::format("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI{:08d}{:04d}{:02d}{} "
                      "person{}@laptop",
                      s, a, k, s % 7, k));
    }
    report.users.push_back(std::move(user));
  }
  for (int d = first_day; d < first_day + 7; ++d) {
    report.history.push_back({fmt::format("2026-02-{:02d}", d), d % 3, d, false});
  }
  return report;
}

std::vector<std::int64_t> server_ids(const model::AppState& state) {
  std::vector<std::int64_t> ids;
  for (const store::Server& server : state.tabs.at(0).servers) ids.push_back(server.id);
  return ids;
}

// What a scan of these servers sends, to be drained as one batch; the servers are marked busy
// as the scan's start marks them.
std::vector<executor::JobReport> scan_batch(app::App& app, const std::vector<std::int64_t>& ids,
                                            const std::vector<executor::ScanReport>& reports) {
  model::AppState& state = app.state;
  state.status = fmt::format("Full scan of {} servers (with updates, slow)…", ids.size());
  const executor::JobTag tag{app.jobs.generation(), 1};
  app::note_scan_started(app, tag.job, ids.size());
  std::vector<executor::JobReport> batch;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    state.busy_servers.insert(ids[i]);
    batch.emplace_back(tag, executor::Scanned{ids[i], reports[i]});
    batch.emplace_back(tag, executor::ScanProgress{i + 1, ids.size()});
  }
  batch.emplace_back(tag, executor::ScanFinished{});
  return batch;
}

// What the store holds before the timed batch.
enum class Before {
  SEEDED,       // the seeded fleet: the batch changes every key of every account
  NO_ACCOUNTS,  // servers without accounts, as after an import: the batch inserts them all
  SAME_SCAN,    // the same batch drained once before: a rescan that finds nothing changed
  DAY_BEFORE,   // the batch of the day before: a daily rescan bringing one more day of history
};

// A batch of N servers' full-scan results (0: the whole fleet), as drained after the loop was
// held up: every server's accounts, keys, facts and history stored and read back into the
// model.
void drain_batches(benchmark::State& bench, Before before) {
  auto opened = open_fleet(fleet_copy());
  app::App& app = *opened;
  model::AppState& state = app.state;
  std::vector<std::int64_t> ids = server_ids(state);
  if (bench.range(0) > 0 && static_cast<std::size_t>(bench.range(0)) < ids.size()) {
    ids.resize(static_cast<std::size_t>(bench.range(0)));
  }
  std::vector<executor::ScanReport> reports;
  for (std::size_t i = 0; i < ids.size(); ++i) reports.push_back(report_for(static_cast<int>(i)));
  if (before == Before::NO_ACCOUNTS) {
    must(app.store.execute("DELETE FROM users"));
    if (!model::load_snapshot(state, app.store)) bench.SkipWithError("reload failed");
  } else if (before == Before::SAME_SCAN) {
    app::apply_reports(app, scan_batch(app, ids, reports));
  } else if (before == Before::DAY_BEFORE) {
    app::apply_reports(app, scan_batch(app, ids, reports));
    for (std::size_t i = 0; i < ids.size(); ++i) reports[i] = report_for(static_cast<int>(i), 2);
  }
  for (auto _ : bench) {
    bench.PauseTiming();
    std::vector<executor::JobReport> batch = scan_batch(app, ids, reports);
    bench.ResumeTiming();
    app::apply_reports(app, std::move(batch));
  }
  if (!state.busy_servers.empty()) bench.SkipWithError("servers left busy");
  bench.counters["servers"] = static_cast<double>(ids.size());
  bench.counters["per_server"] = benchmark::Counter(
      static_cast<double>(ids.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DrainScanBatch(benchmark::State& bench) { drain_batches(bench, Before::SEEDED); }
BENCHMARK(BM_DrainScanBatch)->Arg(100)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DrainFirstScanBatch(benchmark::State& bench) { drain_batches(bench, Before::NO_ACCOUNTS); }
BENCHMARK(BM_DrainFirstScanBatch)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DrainUnchangedScanBatch(benchmark::State& bench) {
  drain_batches(bench, Before::SAME_SCAN);
}
BENCHMARK(BM_DrainUnchangedScanBatch)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DrainNextDayScanBatch(benchmark::State& bench) { drain_batches(bench, Before::DAY_BEFORE); }
BENCHMARK(BM_DrainNextDayScanBatch)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

// The common case while a scan runs: few results per loop iteration, each drain reading its
// server again.
void BM_DrainOneScannedServer(benchmark::State& bench) {
  auto opened = open_fleet(fleet_copy());
  app::App& app = *opened;
  model::AppState& state = app.state;
  const std::vector<std::int64_t> ids = server_ids(state);
  const executor::ScanReport report = report_for(1);
  std::size_t next = 0;
  const executor::JobTag tag{app.jobs.generation(), 1};
  for (auto _ : bench) {
    std::vector<executor::JobReport> one;
    one.push_back({tag, executor::Scanned{ids[next++ % ids.size()], report}});
    app::apply_reports(app, std::move(one));
  }
}
BENCHMARK(BM_DrainOneScannedServer)->Unit(benchmark::kMillisecond);

// The reload alone, for comparison with the drains above.
void BM_Reload(benchmark::State& bench) {
  auto opened = open_fleet(fleet_copy());
  app::App& app = *opened;
  model::AppState& state = app.state;
  for (auto _ : bench) {
    if (!model::load_snapshot(state, app.store)) bench.SkipWithError("reload failed");
  }
}
BENCHMARK(BM_Reload)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwick::bench
