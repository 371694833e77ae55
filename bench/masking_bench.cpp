// A whole frame drawn in incognito for a large tab whose every server has a scan error naming
// its address: each text drawn is searched for every host name and address of the fleet.
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <utility>

#include "model/state.hpp"
#include "store/records.hpp"
#include "ui/buffer.hpp"
#include "ui/frame.hpp"

namespace tarnwick::bench {
namespace {

model::AppState fleet_state(int servers, bool incognito) {
  model::AppState state;
  store::Tab tab;
  tab.name = "default";
  tab.ssh_user = "root";
  for (int i = 0; i < servers; ++i) {
    store::Server server;
    server.id = i + 1;
    server.ssh_hostname = fmt::format("host{:05}.example.com", i);
    server.ip = fmt::format("10.{}.{}.{}", i / 65536, i / 256 % 256, i % 256);
    server.scan_error =
        fmt::format("ssh: connect to host {} port 22: Connection refused", server.ip);
    store::User root;
    root.name = "root";
    server.users.push_back(std::move(root));
    tab.servers.push_back(std::move(server));
  }
  state.tabs.push_back(std::move(tab));
  for (int k = 0; k < 20; ++k) {
    store::KeyringKey key;
    key.name = fmt::format("g{}::k{}", k / 5, k);
    key.body = fmt::format("B{}", k);
    state.keyring.push_back(std::move(key));
  }
  state.incognito = incognito;
  state.status = fmt::format("Imported {} servers.", servers);
  model::rebuild_rows(state);
  return state;
}

void BM_DrawFrameOfScanErrors(benchmark::State& bench) {
  const model::AppState state = fleet_state(static_cast<int>(bench.range(0)), bench.range(1) != 0);
  ui::Buffer frame(200, 60);
  for (auto _ : bench) {
    ui::draw_frame(frame, state);
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_DrawFrameOfScanErrors)
    ->ArgNames({"servers", "incognito"})
    ->Args({2000, 0})
    ->Args({2000, 1})
    ->Args({20000, 0})
    ->Args({20000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwick::bench
