/*
 * Edits the server filter one key at a time on App. start_filter turns typing on, and filter_key
 * changes the text and rebuilds the rows after each change, so the visible rows always follow the
 * current filter.
 */
#include "app/matrix/filter.hpp"

#include <fmt/core.h>

#include "app/input/prompt_keys.hpp"
#include "util/utf8.hpp"

namespace tarnwick::app {

void start_filter(App& app) {
  app.state.filter_editing = true;
  app.state.status.clear();
}

void filter_key(App& app, const term::Key& key) {
  if (auto c = printable(key)) {
    // The character is appended as UTF-8, so a non-ASCII letter adds several bytes at once.
    app.state.filter += util::encode_utf8(*c);
    rebuild_rows(app.state);
    return;
  }
  switch (key.code) {
    case term::KeyCode::Backspace:
      // Cuts the byte length of the last character, so a multi-byte character goes in one press.
      app.state.filter.resize(app.state.filter.size() - util::last_char_size(app.state.filter));
      rebuild_rows(app.state);
      return;
    case term::KeyCode::Enter:
      app.state.filter_editing = false;
      app.state.status = app.state.filter.empty()
                             ? std::string()
                             : fmt::format("Filter \"{}\" — Esc clears it.", app.state.filter);
      return;
    case term::KeyCode::Esc:
      app.state.filter.clear();
      app.state.filter_editing = false;
      rebuild_rows(app.state);
      return;
    default:
      return;
  }
}

}  // namespace tarnwick::app
