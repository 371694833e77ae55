#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string_view>

#include "app/core/startup.hpp"
#include "app/input/routing.hpp"
#include "bench/fleet.hpp"
#include "model/counts.hpp"
#include "store/key_body.hpp"
#include "store/queries.hpp"
#include "term/screen_writer.hpp"
#include "ui/buffer.hpp"
#include "ui/frame.hpp"

namespace tarnwick::bench {
namespace {

app::App& fleet_app() {
  static std::unique_ptr<app::App> opened = open_fleet(fleet_file());
  return *opened;
}

// One frame as the event loop draws it: the counts the frame shows were kept when the model
// last changed.
void draw_frames(benchmark::State& bench, std::string_view filter) {
  model::AppState& state = fleet_app().state;
  state.filter = filter;
  model::rebuild_rows(state);
  state.cursor = 0;
  model::update_counts(state);
  ui::Buffer frame(static_cast<int>(bench.range(0)), static_cast<int>(bench.range(1)));
  for (auto _ : bench) {
    ui::draw_frame(frame, state);
    benchmark::DoNotOptimize(frame);
  }
  state.filter.clear();
  model::rebuild_rows(state);
}

void BM_DrawFrame(benchmark::State& bench) { draw_frames(bench, ""); }
BENCHMARK(BM_DrawFrame)->Args({120, 40})->Args({250, 70})->Unit(benchmark::kMillisecond);

// A filter every server passes: the badge and the Status box count all of them.
void BM_DrawFrameFilterMatchingAll(benchmark::State& bench) { draw_frames(bench, "EXAMPLE.net"); }
BENCHMARK(BM_DrawFrameFilterMatchingAll)->Args({120, 40})->Unit(benchmark::kMillisecond);

// What a change of the model, the filter or the active key costs the counts once.
void BM_UpdateCounts(benchmark::State& bench) {
  model::AppState& state = fleet_app().state;
  state.filter = bench.range(0) != 0 ? "example.net" : "";
  model::rebuild_rows(state);
  for (auto _ : bench) {
    state.counts.reset();
    model::update_counts(state);
    benchmark::DoNotOptimize(state.counts);
  }
  state.filter.clear();
  model::rebuild_rows(state);
}
BENCHMARK(BM_UpdateCounts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// What the program does before its first frame: open and migrate the store, read the meta
// values, make sure a tab exists, refresh old key bodies, load the fleet, draw 120x40.
void BM_FirstFrame(benchmark::State& bench) {
  const std::filesystem::path& path = fleet_file();
  for (auto _ : bench) {
    auto opened = std::make_unique<app::App>(must(store::Store::open_file(path)));
    must(store::meta_get(opened->store, "kdf_salt"));
    must(store::meta_get(opened->store, "mark_missing"));
    must(app::ensure_default_tab(opened->store));
    must(store::refresh_key_bodies(opened->store));
    must(model::load_snapshot(opened->state, opened->store));
    ui::Buffer frame(120, 40);
    ui::draw_frame(frame, opened->state);
    benchmark::DoNotOptimize(frame);
    bench.PauseTiming();
    opened.reset();
    bench.ResumeTiming();
  }
}
BENCHMARK(BM_FirstFrame)->Unit(benchmark::kMillisecond);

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
