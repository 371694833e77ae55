// A pasted hosts list of 20,000 lines imported into a tab of a real store file, reload of the
// fleet included: what the operator waits for after Ctrl-X. Target: at most 1 s.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/core/app.hpp"
#include "app/servers/hosts_import.hpp"
#include "store/queries.hpp"
#include "store/store.hpp"

namespace tarnwick::bench {
namespace {

namespace fs = std::filesystem;

constexpr int LINES = 20000;

std::string hosts_text() {
  std::string text;
  for (int i = 0; i < LINES; ++i) {
    text +=
        fmt::format("10.{}.{}.{} host{:05}.example.com\n", i / 65536, i / 256 % 256, i % 256, i);
  }
  return text;
}

void BM_ImportPastedHosts(benchmark::State& bench) {
  const std::string text = hosts_text();
  std::string dir_template = (fs::temp_directory_path() / "tarnwick-import-XXXXXX").string();
  if (::mkdtemp(dir_template.data()) == nullptr) {
    bench.SkipWithError("no temporary directory");
    return;
  }
  const fs::path dir = dir_template;
  std::size_t servers = 0;
  int round = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    std::optional<app::App> app;
    {
      // A new store file each round, so every timed import starts from an empty tab, not from the
      // previous round's servers.
      auto store = store::Store::open_file(dir / fmt::format("import-{}.db", round++));
      if (!store) {
        bench.SkipWithError(store.error().chain().c_str());
        break;
      }
      app.emplace(std::move(*store));
    }
    // Creating the tab and the first reload stay outside the timed part; a failed tab marks the
    // run skipped, but the round still goes on.
    if (!store::create_tab(app->store, "default")) bench.SkipWithError("no tab");
    app::reload(*app);
    bench.ResumeTiming();

    app::import_pasted_hosts(*app, text);

    bench.PauseTiming();
    // Any status other than "Imported 20000 servers." becomes the reported error.
    if (app->state.status != fmt::format("Imported {} servers.", LINES)) {
      bench.SkipWithError(app->state.status.c_str());
    }
    servers = app->state.tabs.at(0).servers.size();
    app.reset();
    bench.ResumeTiming();
  }
  // The server count left by the last round.
  bench.counters["servers"] = static_cast<double>(servers);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}
// Five rounds, each with its own store file in one directory that is removed afterwards.
BENCHMARK(BM_ImportPastedHosts)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace tarnwick::bench
