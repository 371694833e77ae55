#include <algorithm>

#include "app/input/prompt_table.hpp"
#include "app/input/routing_detail.hpp"
#include "ui/panels.hpp"

namespace tarnwick::app::detail {
namespace {

using term::KeyCode;

void password_key(App& app, const term::Key& key) {
  if (auto c = printable(key)) return app.state.secret_input.push(*c);
  switch (key.code) {
    case KeyCode::Backspace:
      return app.state.secret_input.pop();
    case KeyCode::Enter:
      return submit_prompt(app);
    case KeyCode::Esc:
      return cancel_prompt(app);
    default:
      return;
  }
}

void text_key(App& app, const term::Key& key) {
  if (auto c = printable(key)) return app.state.input.insert_char(*c);
  switch (key.code) {
    case KeyCode::Backspace:
      return app.state.input.backspace();
    case KeyCode::Delete:
      return app.state.input.delete_char();
    case KeyCode::Left:
      return app.state.input.left();
    case KeyCode::Right:
      return app.state.input.right();
    case KeyCode::Home:
      return app.state.input.home();
    case KeyCode::End:
      return app.state.input.end();
    case KeyCode::Enter:
      return submit_prompt(app);
    case KeyCode::Esc:
      return cancel_prompt(app);
    default:
      return;
  }
}

void paste_prompt_key(App& app, const term::Key& key) {
  if (key.mods.ctrl && (key.is_char(U'x') || key.is_char(U'X'))) return submit_prompt(app);
  if (auto c = printable(key)) return app.state.input.insert_char(*c);
  switch (key.code) {
    case KeyCode::Backspace:
      return app.state.input.backspace();
    case KeyCode::Enter:
      return app.state.input.newline();
    case KeyCode::Esc:
      app.state.input = textarea::TextInput();
      app.state.mode.reset();
      return;
    default:
      return;
  }
}

void confirm_key(App& app, const term::Key& key) {
  const Mode asked = *app.state.mode;
  app.state.mode.reset();
  if (!is_letter(key, U'y') && !is_letter(key, U'Y')) {
    close_prompt_question(app.state);
    return;
  }
  submit_of(asked)(app);
}

// Up, Down, PageUp and PageDown scroll a help taller than the screen; any other key closes it.
void help_key(App& app, const term::Key& key) {
  const ui::HelpLayout layout =
      ui::help_layout(ui::Rect{0, 0, app.screen.width, app.screen.height});
  const auto max_scroll = static_cast<long long>(layout.max_scroll());
  const auto page = static_cast<long long>(std::max<std::size_t>(layout.page, 1));
  long long delta = 0;
  switch (key.code) {
    case KeyCode::Up:
      delta = -1;
      break;
    case KeyCode::Down:
      delta = 1;
      break;
    case KeyCode::PageUp:
      delta = -page;
      break;
    case KeyCode::PageDown:
      delta = page;
      break;
    default:
      app.state.mode.reset();
      return;
  }
  const long long from = std::min(static_cast<long long>(app.state.help_scroll), max_scroll);
  app.state.help_scroll = static_cast<std::size_t>(std::clamp(from + delta, 0LL, max_scroll));
}

}  // namespace

void prompt_key(App& app, const term::Key& key) {
  switch (prompt_kind(*app.state.mode)) {
    case PromptKind::Password:
      return password_key(app, key);
    case PromptKind::Text:
      return text_key(app, key);
    case PromptKind::Paste:
      return paste_prompt_key(app, key);
    case PromptKind::Confirm:
      return confirm_key(app, key);
    case PromptKind::Help:
      return help_key(app, key);
  }
}

}  // namespace tarnwick::app::detail
