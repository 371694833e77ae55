#include "app/core/status_log.hpp"

#include <algorithm>
#include <cstddef>

namespace tarnwick::app {
namespace {

// One page of the log: the rows the screen leaves it, less its border, at least one.
std::size_t page(const App& app) {
  return static_cast<std::size_t>(std::max(app.screen.height - 8, 1));
}

void scroll_by(App& app, long long delta) {
  if (!app.state.message_log_scroll) return;
  app.state.message_log_scroll =
      step_clamped(*app.state.message_log_scroll, delta, app.state.message_log.size());
}

}  // namespace

void log_status(AppState& state, std::time_t now) {
  if (state.status.empty()) return;
  if (!state.message_log.empty() && state.message_log.front().text == state.status) return;
  state.message_log.push_front({now, state.status});
  if (state.message_log.size() > model::MESSAGE_LOG_SIZE) state.message_log.pop_back();
  // An open log keeps showing the texts it showed.
  if (state.message_log_scroll && *state.message_log_scroll > 0) ++*state.message_log_scroll;
}

void open_message_log(App& app) { app.state.message_log_scroll = 0; }

void close_message_log(App& app) { app.state.message_log_scroll.reset(); }

void message_log_up(App& app) { scroll_by(app, -1); }

void message_log_down(App& app) { scroll_by(app, 1); }

void message_log_page_up(App& app) { scroll_by(app, -static_cast<long long>(page(app))); }

void message_log_page_down(App& app) { scroll_by(app, static_cast<long long>(page(app))); }

}  // namespace tarnwick::app
