/*
 * Routes a key press to the open prompt according to the kind of its mode: password, single-line
 * text, multi-line paste, yes/no confirmation or help. Typed characters go into the input, and
 * Enter and Esc hand over to submit_prompt and cancel_prompt. The paste prompt is the exception:
 * there Enter adds a line, Ctrl-X submits, and Esc clears the input and closes the mode itself.
 */
#include "app/fleet_ops.hpp"
#include "app/matrix_actions.hpp"
#include "app/prompts.hpp"
#include "app/routing_detail.hpp"

namespace tarnwick::app::detail {
namespace {

using term::KeyCode;

void password_key(AppState& state, const term::Key& key) {
  // A printable character is typed before the key code is looked at. The secret input only grows
  // or shrinks at its end and has no cursor to move.
  if (auto c = printable(key)) return state.secret_input.push(*c);
  switch (key.code) {
    case KeyCode::Backspace:
      return state.secret_input.pop();
    case KeyCode::Enter:
      return submit_prompt(state);
    case KeyCode::Esc:
      return cancel_prompt(state);
    default:
      return;
  }
}

void text_key(AppState& state, const term::Key& key) {
  if (auto c = printable(key)) return state.input.insert_char(*c);
  switch (key.code) {
    case KeyCode::Backspace:
      return state.input.backspace();
    case KeyCode::Delete:
      return state.input.delete_char();
    case KeyCode::Left:
      return state.input.left();
    case KeyCode::Right:
      return state.input.right();
    case KeyCode::Home:
      return state.input.home();
    case KeyCode::End:
      return state.input.end();
    case KeyCode::Enter:
      return submit_prompt(state);
    case KeyCode::Esc:
      return cancel_prompt(state);
    default:
      return;
  }
}

void paste_prompt_key(AppState& state, const term::Key& key) {
  // Ctrl-X is tested before the typed characters, and both cases of the letter count.
  if (key.mods.ctrl && (key.is_char(U'x') || key.is_char(U'X'))) return submit_prompt(state);
  if (auto c = printable(key)) return state.input.insert_char(*c);
  switch (key.code) {
    case KeyCode::Backspace:
      return state.input.backspace();
    case KeyCode::Enter:
      return state.input.newline();
    case KeyCode::Esc:
      // Esc empties the text and closes the mode directly, without going through cancel_prompt.
      state.input = textarea::TextInput();
      state.mode.reset();
      return;
    default:
      return;
  }
}

void confirm_key(AppState& state, const term::Key& key) {
  // The asked mode is copied before the reset, so the prompt closes on every key, whether the
  // answer is yes or not.
  const Mode asked = *state.mode;
  state.mode.reset();
  if (!is_letter(key, U'y') && !is_letter(key, U'Y')) {
    // Any answer other than y or Y also drops a pending fill plan.
    state.fill_plan.reset();
    return;
  }
  switch (asked) {
    case Mode::DeleteServer:
      delete_selected_server(state);
      break;
    case Mode::DeleteTab:
      delete_current_tab(state);
      break;
    case Mode::RebootOne:
      reboot_selected(state);
      break;
    default:
      // Fill-down and the collector dialogs arrive with their operations.
      break;
  }
}

}  // namespace

void prompt_key(AppState& state, const term::Key& key) {
  switch (prompt_kind(*state.mode)) {
    case PromptKind::Password:
      return password_key(state, key);
    case PromptKind::Text:
      return text_key(state, key);
    case PromptKind::Paste:
      return paste_prompt_key(state, key);
    case PromptKind::Confirm:
      return confirm_key(state, key);
    // Help closes on any key.
    case PromptKind::Help:
      state.mode.reset();
      return;
  }
}

}  // namespace tarnwick::app::detail
