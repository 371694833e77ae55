#include "app/matrix_actions.hpp"
#include "app/routing_detail.hpp"

// The overlays and panels that take the keys before the matrix. Keys of actions that belong
// to other operations (the info pane's e and u, the settings, heatmap, homes and keys panel
// actions) are not handled here.
namespace tarnwick::app::detail {
namespace {

bool closes(const term::Key& key, char32_t letter) {
  return key.code == term::KeyCode::Esc || is_letter(key, U'q') || is_letter(key, letter);
}

}  // namespace

void key_view_key(AppState& state, const term::Key& key) {
  KeyView& view = *state.key_view;
  if (key.code == term::KeyCode::Up || key.code == term::KeyCode::Down) {
    view.cursor =
        step_clamped(view.cursor, key.code == term::KeyCode::Up ? -1 : 1, view.entries.size());
  } else if (is_letter(key, U'a')) {
    adopt_listed_key(state);
  } else if (closes(key, U'i')) {
    state.key_view.reset();
  }
}

void info_key(AppState& state, const term::Key& key) {
  if (closes(key, U'q')) state.info.reset();
}

void panel_key(AppState& state, const term::Key& key) {
  const char32_t own_letter = state.view == View::Heatmap ? U'y'
                              : state.view == View::Homes ? U'h'
                                                          : U'q';
  if (closes(key, own_letter)) state.view = View::Main;
}

void keys_panel_key(AppState& state, const term::Key& key) {
  switch (key.code) {
    case term::KeyCode::Up:
      state.active_key = step_clamped(state.active_key, -1, state.keyring.size());
      return;
    case term::KeyCode::Down:
      state.active_key = step_clamped(state.active_key, 1, state.keyring.size());
      return;
    case term::KeyCode::Left:
    case term::KeyCode::Esc:
      state.keys_focus = false;
      return;
    default:
      if (is_letter(key, U'k')) state.keys_focus = false;
      return;
  }
}

}  // namespace tarnwick::app::detail
