/*
 * Turns a key in the settings panel, the account key list, the information pane, the open view or
 * the keys panel into a state change or a call to an opener elsewhere. Closing shares one test:
 * Esc, q or a given letter resets the view to Main or empties the question. Cursor moves go
 * through step_clamped, so a cursor stays inside its list. Keys a handler does not know change
 * nothing.
 */
#include <ctime>

#include "app/history/collector.hpp"
#include "app/history/heatmap.hpp"
#include "app/homes/homes.hpp"
#include "app/input/openers.hpp"
#include "app/input/routing_detail.hpp"
#include "app/keyring/keyring.hpp"
#include "app/matrix/navigation.hpp"
#include "app/servers/health.hpp"

// The overlays and panels that take the keys before the matrix.
namespace tarnwick::app::detail {
namespace {

// Passing q as the letter leaves just Esc and q; is_letter also accepts the letter with Ctrl or
// Alt.
bool closes(const term::Key& key, char32_t letter) {
  return key.code == term::KeyCode::Esc || is_letter(key, U'q') || is_letter(key, letter);
}

// Closing only switches the view back to Main; the other letters start settings actions.
void settings_key(App& app, const term::Key& key) {
  if (closes(key, U'q')) {
    app.state.view = View::Main;
    return;
  }
  // Arrows and other non-character keys are ignored by the settings panel.
  if (key.code != term::KeyCode::Char) return;
  switch (key.ch) {
    case U's':
      return toggle_tab_sudo(app);
    case U'u':
      return open_tab_user(app);
    case U'p':
      return open_tab_sudo(app);
    case U'm':
      return open_new_master(app);
    case U'c':
      return ask_collector(app, Mode::DeployCollector);
    case U'x':
      return ask_collector(app, Mode::ClearSpool);
    case U'e':
      // The export prompt is given the current time.
      return open_export_prompt(app, std::time(nullptr));
    case U'i':
      return open_restore_prompt(app);
    default:
      return;
  }
}

}  // namespace

void key_view_key(App& app, const term::Key& key) {
  // Requires an open key list: the view is dereferenced without a check.
  KeyView& view = *app.state.key_view();
  if (key.code == term::KeyCode::Up || key.code == term::KeyCode::Down) {
    // Up steps -1 and Down +1, clamped at both ends: with 3 entries, Down from 2 stays at 2, and
    // Up from 0 stays at 0.
    view.cursor =
        step_clamped(view.cursor, key.code == term::KeyCode::Up ? -1 : 1, view.entries.size());
  } else if (is_letter(key, U'a')) {
    adopt_listed_key(app);
  } else if (closes(key, U'i')) {
    // Esc, q or i empty the question, which closes the list.
    app.state.question = std::monostate{};
  }
}

void info_key(App& app, const term::Key& key) {
  if (is_letter(key, U'e')) return open_server_comment(app);
  if (is_letter(key, U'u')) return update_from_info_pane(app);
  // e and u are tested first, so only Esc or q reach this close.
  if (closes(key, U'q')) app.state.question = std::monostate{};
}

void panel_key(App& app, const term::Key& key) {
  switch (app.state.view) {
    case View::Settings:
      return settings_key(app, key);
    case View::Heatmap:
      return heatmap_key(app, key);
    case View::Homes:
      return homes_key(app, key);
    // Main has no panel of its own; its keys go to the matrix or the keys panel.
    case View::Main:
      return;
  }
}

void keys_panel_key(App& app, const term::Key& key) {
  switch (key.code) {
    case term::KeyCode::Up:
      // The cursor moves over the keyring entries; with an empty keyring step_clamped gives 0.
      app.state.active_key = step_clamped(app.state.active_key, -1, app.state.keyring.size());
      return;
    case term::KeyCode::Down:
      app.state.active_key = step_clamped(app.state.active_key, 1, app.state.keyring.size());
      return;
    // Left and Esc hand the focus back to the matrix, as k does below.
    case term::KeyCode::Left:
    case term::KeyCode::Esc:
      app.state.keys_focus = false;
      return;
    default:
      break;
  }
  if (key.code != term::KeyCode::Char) return;
  switch (key.ch) {
    case U'k':
      app.state.keys_focus = false;
      return;
    case U'a':
      return open_paste_keys(app);
    case U'i':
      return import_ssh_dir_keys(app);
    case U'r':
      return open_rename_key(app);
    case U'd':
      return delete_selected_key(app);
    case U'm':
      return toggle_login_key(app);
    default:
      return;
  }
}

}  // namespace tarnwick::app::detail
