#include <ctime>

#include "app/accounts/accounts.hpp"
#include "app/history/heatmap.hpp"
#include "app/homes/homes.hpp"
#include "app/input/openers.hpp"
#include "app/input/routing_detail.hpp"
#include "app/key_changes/key_changes.hpp"
#include "app/matrix/navigation.hpp"
#include "app/servers/health.hpp"
#include "model/calendar.hpp"

namespace tarnwick::app::detail {
namespace {

using term::KeyCode;

constexpr long long PAGE = 10;

void move_cursor(App& app, long long delta) {
  app.state.cursor = step_clamped(app.state.cursor, delta, app.state.rows.size());
}

void left_right(App& app, bool right) {
  const Row* row = app.state.selected_row();
  if (row == nullptr) return;
  if (row->kind == RowKind::Server) return set_selected_collapsed(app, !right);
  app.state.active_key =
      step_clamped(app.state.active_key, right ? 1 : -1, app.state.keyring.size());
}

void cycle_tab(App& app, bool forward) {
  const std::size_t n = app.state.tabs.size();
  if (n < 2) return;
  switch_tab(app, forward ? (app.state.current_tab + 1) % n : (app.state.current_tab + n - 1) % n);
}

void escape(App& app) {
  if (app.state.filter.empty()) return request_quit(app);
  app.state.filter.clear();
  rebuild_rows(app.state);
  app.state.status = "Filter cleared.";
}

void letter(App& app, char32_t c) {
  if (c >= U'1' && c <= U'9') return switch_tab(app, static_cast<std::size_t>(c - U'1'));
  switch (c) {
    case U'*':
      return toggle_mark_missing(app);
    case U'/':
      app.state.filter_editing = true;
      app.state.status.clear();
      return;
    case U'?':
      app.state.mode = Mode::Help;
      app.state.help_scroll = 0;
      return;
    case U't':
      return toggle_collapse_all(app);
    case U'i': {
      const Row* row = app.state.selected_row();
      if (row != nullptr && row->kind == RowKind::Server) return open_info_pane(app);
      open_key_view(app);
      return;
    }
    case U' ':
      return toggle_key(app);
    case U'A':
      return prepare_fill(app);
    case U'e':
    case U'E':
      return open_new_account(app, c == U'E');
    case U'x':
    case U'X':
      return open_delete_account(app, c == U'X');
    case U'o':
    case U'O':
      return open_group_change(app, c == U'O');
    case U'c':
    case U'C':
    case U'f':
    case U'F': {
      const bool full = c == U'f' || c == U'F';
      if (c == U'c' || c == U'f') return scan_selected(app, full);
      return scan_tab(app, full);
    }
    case U'g':
      return ping_selected(app);
    case U'G':
      return ping_tab(app);
    case U'b':
      return ask_reboot_selected(app);
    case U'B':
      return ask_reboot_tab(app);
    case U'd':
      return ask_delete_server(app);
    case U'D':
      return ask_delete_tab(app);
    case U'k':
      app.state.keys_focus = true;
      return;
    case U'p':
      return open_server_sudo(app);
    case U'u':
      return open_server_user(app);
    case U'a':
      return open_paste_hosts(app);
    case U'n':
      return open_new_tab(app);
    case U's':
      app.state.view = View::Settings;
      return;
    case U'y':
      return open_heatmap(app, model::local_day(std::time(nullptr)));
    case U'h':
      return start_homes_audit(app);
    case U'q':
      return request_quit(app);
    default:
      return;
  }
}

}  // namespace

void matrix_key(App& app, const term::Key& key) {
  switch (key.code) {
    case KeyCode::Up:
      return move_cursor(app, -1);
    case KeyCode::Down:
      return move_cursor(app, 1);
    case KeyCode::PageUp:
      return move_cursor(app, -PAGE);
    case KeyCode::PageDown:
      return move_cursor(app, PAGE);
    case KeyCode::Home:
      app.state.cursor = 0;
      return;
    case KeyCode::End:
      app.state.cursor = app.state.rows.empty() ? 0 : app.state.rows.size() - 1;
      return;
    case KeyCode::Left:
      return left_right(app, false);
    case KeyCode::Right:
      return left_right(app, true);
    case KeyCode::Tab:
      return cycle_tab(app, true);
    case KeyCode::BackTab:
      return cycle_tab(app, false);
    case KeyCode::Esc:
      return escape(app);
    case KeyCode::F2:
      return open_rename_tab(app);
    case KeyCode::Char:
      return letter(app, key.ch);
    default:
      return;
  }
}

}  // namespace tarnwick::app::detail
