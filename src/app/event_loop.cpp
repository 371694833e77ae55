/*
 * The interface's main loop, with the helpers it runs at the start of every iteration: applying
 * job reports, noticing commits by other processes through the store's data_version, and posting a
 * release notice. Each pass sizes the frame to the terminal, runs those helpers, draws, waits up
 * to EVENT_WAIT for one event, routes it and advances tick.
 */
#include "app/event_loop.hpp"

#include <fmt/core.h>

#include <optional>
#include <utility>

#include "app/ingest.hpp"
#include "app/routing.hpp"
#include "store/queries.hpp"
#include "ui/buffer.hpp"
#include "ui/frame.hpp"

namespace tarnwick::app {

void show_release_notice(App& app, update::UpdateNotice& notice) {
  // take empties the slot, so the notice reaches the status line only once.
  if (auto version = notice.take()) {
    app.state.status = fmt::format("update {} available — run: tarnwick --update", *version);
  }
}

void drain_events(App& app) { apply_reports(app, app.jobs.drain()); }

void follow_external_changes(App& app) {
  // An unreadable version is skipped; the next iteration looks again.
  auto version = store::data_version(app.store);
  if (!version) return;
  // The new version is always recorded; the first read only records it. With 5 seen and 7 now,
  // everything below runs, while 7 and 7 returns here.
  const std::optional<std::int64_t> seen = std::exchange(app.seen_data_version, *version);
  if (!seen || *seen == *version) return;
  // Ids may now name other servers: nothing opened or started before may act on them.
  forget_running_jobs(app);
  // A vault still waiting for its password stays in Unlock mode.
  if (app.state.mode != Mode::Unlock) app.state.mode.reset();
  app.state.confirm_target.reset();
  app.state.account_target.reset();
  app.state.fill_plan.reset();
  app.state.restore_question.reset();
  app.pending_restore.reset();
  app.state.info.reset();
  app.state.key_view.reset();
  app.state.adopt.reset();
  app.state.secret_input.clear();
  app.state.new_password_first.reset();
  // Reloaded only after every open question is dropped, so none of them acts on the new data.
  reload(app);
  app.state.status = "The store was changed by another program; reloaded.";
}

util::Status run_event_loop(term::Terminal& terminal, App& app, update::UpdateNotice& notice) {
  ui::Buffer frame;
  for (;;) {
    auto size = terminal.size();
    if (!size) return util::fail(size.error());
    // The buffer is resized only when the terminal's size changed.
    if (frame.width() != size->width || frame.height() != size->height) {
      frame.resize(size->width, size->height);
    }
    app.screen = ScreenSize{size->width, size->height};
    // Results and outside changes first, so that a key acts on what was last drawn.
    drain_events(app);
    follow_external_changes(app);
    show_release_notice(app, notice);

    ui::draw_frame(frame, app.state);
    if (auto drawn = terminal.draw(frame); !drawn) return drawn;

    auto event = terminal.read_event(EVENT_WAIT);
    if (!event) return util::fail(event.error());
    if (*event) route_event(app, **event);

    // tick advances even when the wait timed out, so the spinner moves about every EVENT_WAIT.
    ++app.state.tick;
    // Checked after routing, so the key that quits ends the loop without another draw.
    if (app.state.quit) return {};
  }
}

}  // namespace tarnwick::app
