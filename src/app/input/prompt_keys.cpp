/*
 * Handles keys and pastes while a prompt is open, using prompt_kind of the current mode to pick a
 * handler for password, text, paste, confirm and help prompts. Password prompts edit secret_input,
 * and text and paste prompts edit the shared input. Enter, Esc or a confirm answer hand over to
 * the prompt code to submit or cancel. printable screens out control and invalid code points
 * before anything is inserted. Both entry points dereference the mode, so a prompt must be open.
 */
#include "app/input/prompt_keys.hpp"

#include <algorithm>

#include "app/input/prompt_table.hpp"
#include "app/input/prompts.hpp"
#include "textarea/text_input.hpp"
#include "ui/panels.hpp"

namespace tarnwick::app {
namespace {

using term::KeyCode;

void password_key(App& app, const term::Key& key) {
  if (auto c = printable(key)) return app.state.secret_input.push(*c);
  if (key.code == KeyCode::Backspace) return app.state.secret_input.pop();
  if (key.code == KeyCode::Enter) return submit_prompt(app);
  // Any other key is ignored in a password prompt.
  if (key.code == KeyCode::Esc) return cancel_prompt(app);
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
  // Enter inserts a newline in this prompt, so Ctrl-X, in either case, submits it.
  if (key.mods.ctrl && (key.is_char(U'x') || key.is_char(U'X'))) return submit_prompt(app);
  if (auto c = printable(key)) return app.state.input.insert_char(*c);
  if (key.code == KeyCode::Backspace) return app.state.input.backspace();
  if (key.code == KeyCode::Enter) return app.state.input.newline();
  // Esc clears the text and closes the prompt directly, without going through cancel_prompt.
  if (key.code == KeyCode::Esc) {
    app.state.input = textarea::TextInput();
    app.state.mode.reset();
  }
}

void confirm_key(App& app, const term::Key& key) {
  // The mode is read and cleared before anything else, so the submit below runs with no prompt
  // open.
  const Mode asked = *app.state.mode;
  app.state.mode.reset();
  // Only y or Y confirms. Every other key declines.
  if (!key.is_char(U'y') && !key.is_char(U'Y')) {
    close_prompt_question(app.state);
    return;
  }
  submit_of(asked)(app);
}

// Up, Down, PageUp and PageDown scroll a help taller than the screen; any other key closes it.
void help_key(App& app, const term::Key& key) {
  // The layout is recomputed from the current screen size on each key, so scrolling follows a
  // resize.
  const ui::HelpLayout layout =
      ui::help_layout(ui::Rect{0, 0, app.screen.width, app.screen.height});
  const auto max_scroll = static_cast<long long>(layout.max_scroll());
  // The page is at least one line, so PageUp and PageDown always move.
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
  // A scroll left larger than the maximum, for example after the screen grew, is clamped first.
  // With help_scroll 12 and a maximum of 5, Up gives 4, not 11.
  const long long from = std::min(static_cast<long long>(app.state.help_scroll), max_scroll);
  app.state.help_scroll = static_cast<std::size_t>(std::clamp(from + delta, 0LL, max_scroll));
}

}  // namespace

std::optional<char32_t> printable(const term::Key& key) {
  if (key.code != KeyCode::Char) return std::nullopt;
  const char32_t c = key.ch;
  // Rejects C0 controls, DEL and C1 controls, values above the Unicode maximum, and surrogates. A
  // tab, 0x09, is therefore not printable.
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return std::nullopt;
  }
  return c;
}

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

void prompt_paste(App& app, std::string_view text) {
  switch (prompt_kind(*app.state.mode)) {
    case PromptKind::Password:
      // Password and text prompts take a paste as a single line. The paste prompt keeps its
      // newlines. Confirm and help prompts ignore pastes.
      app.state.secret_input.append_single_line(text);
      break;
    case PromptKind::Text:
      app.state.input.insert_text(textarea::single_line(text));
      break;
    case PromptKind::Paste:
      app.state.input.insert_text(text);
      break;
    case PromptKind::Confirm:
    case PromptKind::Help:
      break;
  }
}

}  // namespace tarnwick::app
