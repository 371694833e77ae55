/*
 * Applies each terminal event to the state. A key press goes to the first taker among the open
 * prompt, filter typing, an import cancel, the Anywhere bindings and the focused scope's bindings.
 * A paste reaches an open prompt only. Focus is judged from state flags in a fixed order, so an
 * open log or overlay hides the panel or matrix beneath it.
 */
#include "app/input/routing.hpp"

#include <string_view>
#include <type_traits>
#include <variant>

#include "app/backup/backup.hpp"
#include "app/input/key_table.hpp"
#include "app/input/prompt_keys.hpp"
#include "app/matrix/filter.hpp"

namespace tarnwick::app {
namespace {

// Who takes a key that no prompt and no filter typing takes.
model::KeyScope focused_scope(const AppState& state) {
  // The message log and audit panel come before the key list and info pane, which come before the
  // views.
  if (state.message_log_scroll) return model::KeyScope::MessageLog;
  if (state.audit_panel) return model::KeyScope::AuditLog;
  if (state.key_view() != nullptr) return model::KeyScope::KeyList;
  if (state.info() != nullptr) return model::KeyScope::InfoPane;
  switch (state.view) {
    case View::Settings:
      return model::KeyScope::Settings;
    case View::Heatmap:
      return model::KeyScope::Heatmap;
    case View::Homes:
      return model::KeyScope::Homes;
    case View::Main:
      break;
  }
  return state.keys_focus ? model::KeyScope::KeysPanel : model::KeyScope::Matrix;
}

void route_paste(App& app, std::string_view text) {
  if (app.state.mode) prompt_paste(app, text);
}

}  // namespace

void route_key(App& app, const term::Key& key) {
  // Releases and repeats stop here, so each key acts only on its press.
  if (key.kind != term::KeyKind::Press) return;
  if (app.state.mode) return prompt_key(app, key);
  if (app.state.filter_editing) return filter_key(app, key);
  // Esc cancels a running import before any binding can see it.
  if (key.code == term::KeyCode::Esc && import_running(app)) return cancel_import(app);
  // A key taken by an Anywhere binding never reaches the focused scope.
  if (dispatch_key(app, model::KeyScope::Anywhere, key)) return;
  dispatch_key(app, focused_scope(app.state), key);
}

void route_event(App& app, const term::Event& event) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, term::Key>) {
          route_key(app, e);
        } else if constexpr (std::is_same_v<E, term::Paste>) {
          // Other event kinds match neither branch and change nothing.
          route_paste(app, e.text.view());
        }
      },
      event);
}

}  // namespace tarnwick::app
