/*
 * Edits the filter on AppState as keys arrive. Printable keys extend it, Backspace removes the
 * last character, Enter ends typing and reports the filter, and Esc clears the filter and ends
 * typing. The rows are rebuilt after every change to the text.
 */
#include <fmt/core.h>

#include "app/routing_detail.hpp"
#include "util/utf8.hpp"

namespace tarnwick::app::detail {

void filter_key(AppState& state, const term::Key& key) {
  if (auto c = printable(key)) {
    state.filter += util::encode_utf8(*c);
    rebuild_rows(state);
    return;
  }
  switch (key.code) {
    case term::KeyCode::Backspace:
      // Removes the whole byte length of the last character.
      state.filter.resize(state.filter.size() - util::last_char_size(state.filter));
      rebuild_rows(state);
      return;
    case term::KeyCode::Enter:
      // Enter leaves the text unchanged, so the rows are not rebuilt.
      state.filter_editing = false;
      state.status = state.filter.empty()
                         ? std::string()
                         : fmt::format("Filter \"{}\" — Esc clears it.", state.filter);
      return;
    case term::KeyCode::Esc:
      state.filter.clear();
      state.filter_editing = false;
      rebuild_rows(state);
      return;
    default:
      return;
  }
}

}  // namespace tarnwick::app::detail
