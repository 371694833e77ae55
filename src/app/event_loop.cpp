#include "app/event_loop.hpp"

#include <fmt/core.h>

#include "app/ingest.hpp"
#include "app/routing.hpp"
#include "ui/buffer.hpp"
#include "ui/frame.hpp"

namespace tarnwick::app {

void show_release_notice(AppState& state, update::UpdateNotice& notice) {
  if (auto version = notice.take()) {
    state.status = fmt::format("update {} available — run: tarnwick --update", *version);
  }
}

void drain_events(AppState& state) { apply_events(state, state.event_receiver.drain()); }

util::Status run_event_loop(term::Terminal& terminal, AppState& state,
                            update::UpdateNotice& notice) {
  ui::Buffer frame;
  for (;;) {
    auto size = terminal.size();
    if (!size) return util::fail(size.error());
    if (frame.width() != size->width || frame.height() != size->height) {
      frame.resize(size->width, size->height);
    }
    ui::draw_frame(frame, state);
    if (auto drawn = terminal.draw(frame); !drawn) return drawn;

    drain_events(state);
    show_release_notice(state, notice);

    auto event = terminal.read_event(EVENT_WAIT);
    if (!event) return util::fail(event.error());
    if (*event) route_event(state, **event);

    ++state.tick;
    if (state.quit) return {};
  }
}

}  // namespace tarnwick::app
