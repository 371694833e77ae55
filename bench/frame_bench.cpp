#include <benchmark/benchmark.h>

#include "app/routing.hpp"
#include "bench/fleet.hpp"
#include "term/screen_writer.hpp"
#include "ui/buffer.hpp"
#include "ui/frame.hpp"

namespace tarnwick::bench {
namespace {

app::App& fleet_app() {
  static std::unique_ptr<app::App> opened = open_fleet(fleet_file());
  return *opened;
}

void BM_DrawFrame(benchmark::State& bench) {
  model::AppState& state = fleet_app().state;
  state.cursor = 0;
  ui::Buffer frame(static_cast<int>(bench.range(0)), static_cast<int>(bench.range(1)));
  for (auto _ : bench) {
    ui::draw_frame(frame, state);
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_DrawFrame)->Args({120, 40})->Args({250, 70})->Unit(benchmark::kMillisecond);

// Terminal output of the screen writer: a first full frame, an unchanged frame, and the frame
// after the cursor moved down one row.
void BM_ScreenWriterBytes(benchmark::State& bench) {
  model::AppState& state = fleet_app().state;
  ui::Buffer frame(static_cast<int>(bench.range(0)), static_cast<int>(bench.range(1)));
  std::size_t full = 0, idle = 0, move = 0;
  for (auto _ : bench) {
    state.cursor = 0;
    term::ScreenWriter writer(term::ColorMode::TrueColor);
    ui::draw_frame(frame, state);
    full = writer.render(frame).size();
    ui::draw_frame(frame, state);
    idle = writer.render(frame).size();
    app::route_key(fleet_app(), term::Key::of(term::KeyCode::Down));
    ui::draw_frame(frame, state);
    move = writer.render(frame).size();
  }
  bench.counters["full_bytes"] = static_cast<double>(full);
  bench.counters["idle_bytes"] = static_cast<double>(idle);
  bench.counters["move_bytes"] = static_cast<double>(move);
}
BENCHMARK(BM_ScreenWriterBytes)->Args({120, 40})->Args({250, 70})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwick::bench
