/*
 * Dispatches matrix keys on AppState. Special keys move the cursor, collapse servers, cycle tabs
 * or escape. Character keys go to letter, which maps digits to tabs and letters to actions in
 * matrix_actions, openers and fleet_ops. Some keys open dialogs by setting state.mode directly,
 * and leaving works through state.quit.
 */
#include "app/fleet_ops.hpp"
#include "app/matrix_actions.hpp"
#include "app/openers.hpp"
#include "app/routing_detail.hpp"

namespace tarnwick::app::detail {
namespace {

using term::KeyCode;

constexpr long long PAGE = 10;

void move_cursor(AppState& state, long long delta) {
  state.cursor = step_clamped(state.cursor, delta, state.rows.size());
}

void left_right(AppState& state, bool right) {
  const Row* row = state.selected_row();
  if (row == nullptr) return;
  if (row->kind == RowKind::Server) return set_selected_collapsed(state, !right);
  state.active_key = step_clamped(state.active_key, right ? 1 : -1, state.keyring.size());
}

void cycle_tab(AppState& state, bool forward) {
  const std::size_t n = state.tabs.size();
  // With fewer than two tabs there is nothing to cycle to.
  if (n < 2) return;
  // Adding n keeps the unsigned index from going below zero: with three tabs and tab 0 current,
  // backward gives (0 + 3 - 1) % 3 = 2, the last tab.
  switch_tab(state, forward ? (state.current_tab + 1) % n : (state.current_tab + n - 1) % n);
}

void escape(AppState& state) {
  if (state.filter.empty()) {
    state.quit = true;
    return;
  }
  state.filter.clear();
  rebuild_rows(state);
  state.status = "Filter cleared.";
}

void letter(AppState& state, char32_t c) {
  // Digits 1 to 9 choose tabs 0 to 8; switch_tab ignores a digit past the last tab.
  if (c >= U'1' && c <= U'9') return switch_tab(state, static_cast<std::size_t>(c - U'1'));
  switch (c) {
    case U'*':
      return toggle_mark_missing(state);
    case U'/':
      state.filter_editing = true;
      state.status.clear();
      return;
    case U'?':
      state.mode = Mode::Help;
      return;
    case U't':
      return toggle_collapse_all(state);
    case U'i': {
      const Row* row = state.selected_row();
      if (row != nullptr && row->kind == RowKind::Server) return open_info_pane(state);
      open_key_view(state);
      return;
    }
    case U'c':
    case U'C':
    case U'f':
    case U'F': {
      const bool full = c == U'f' || c == U'F';
      // Lowercase scans the selected server and uppercase the whole tab; f and F request a full
      // scan, c and C do not.
      if (c == U'c' || c == U'f') return scan_selected(state, full);
      return scan_tab(state, full);
    }
    case U'g':
      return ping_selected(state);
    case U'G':
      return ping_tab(state);
    case U'b':
      return ask_reboot_selected(state);
    case U'B':
      return ask_reboot_tab(state);
    case U'd':
      // The delete-server dialog opens only when a server is selected; the delete-tab dialog
      // always opens, and delete_current_tab refuses to delete the last tab.
      if (state.selected_server() != nullptr) state.mode = Mode::DeleteServer;
      return;
    case U'D':
      state.mode = Mode::DeleteTab;
      return;
    case U'k':
      state.keys_focus = true;
      return;
    case U'p':
      return open_server_sudo(state);
    case U'u':
      return open_server_user(state);
    case U'a':
      return open_paste_hosts(state);
    case U'n':
      return open_new_tab(state);
    case U's':
      state.view = View::Settings;
      return;
    case U'q':
      state.quit = true;
      return;
    default:
      return;
  }
}

}  // namespace

void matrix_key(AppState& state, const term::Key& key) {
  switch (key.code) {
    case KeyCode::Up:
      return move_cursor(state, -1);
    case KeyCode::Down:
      return move_cursor(state, 1);
    case KeyCode::PageUp:
      return move_cursor(state, -PAGE);
    case KeyCode::PageDown:
      return move_cursor(state, PAGE);
    case KeyCode::Home:
      state.cursor = 0;
      return;
    case KeyCode::End:
      // End on an empty matrix keeps the cursor at 0 instead of computing size minus one on zero.
      state.cursor = state.rows.empty() ? 0 : state.rows.size() - 1;
      return;
    case KeyCode::Left:
      return left_right(state, false);
    case KeyCode::Right:
      return left_right(state, true);
    case KeyCode::Tab:
      return cycle_tab(state, true);
    case KeyCode::BackTab:
      return cycle_tab(state, false);
    case KeyCode::Esc:
      return escape(state);
    case KeyCode::F2:
      return open_rename_tab(state);
    case KeyCode::Char:
      return letter(state, key.ch);
    default:
      return;
  }
}

}  // namespace tarnwick::app::detail
