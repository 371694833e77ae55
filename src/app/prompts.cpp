/*
 * Routes prompt submission and cancellation by the open mode, and opens text and password prompts.
 * submit_prompt calls the submit function for the open kind, which decides whether the mode closes
 * or moves on, and then wipes the secret input. cancel_prompt drops whatever waited on the
 * prompt's answer before it clears the mode.
 */
#include "app/prompts.hpp"

#include "app/fleet_ops.hpp"
#include "app/prompt_submissions.hpp"
#include "app/routing_detail.hpp"
#include "util/text.hpp"

namespace tarnwick::app {

void submit_prompt(AppState& state) {
  // With no open prompt nothing happens, not even the wipe below.
  if (!state.mode) return;
  switch (*state.mode) {
    case Mode::Unlock:
      submit_unlock(state);
      break;
    case Mode::NewMaster:
      submit_new_master(state);
      break;
    case Mode::RepeatMaster:
      submit_repeat_master(state);
      break;
    case Mode::ServerSudo:
      submit_server_sudo(state);
      break;
    case Mode::TabSudo:
      submit_tab_sudo(state);
      break;
    case Mode::TabUser:
      submit_tab_user(state);
      break;
    case Mode::ServerUser:
      submit_server_user(state);
      break;
    case Mode::NewTab:
      submit_new_tab(state);
      break;
    case Mode::RenameTab:
      submit_rename_tab(state);
      break;
    case Mode::PasteHosts:
      submit_paste_hosts(state);
      break;
    case Mode::PasteKeys:
      submit_paste_keys(state);
      break;
    case Mode::NameKey:
      submit_name_key(state);
      break;
    case Mode::RenameKey:
      submit_rename_key(state);
      break;
    case Mode::ServerComment:
      submit_server_comment(state);
      break;
    case Mode::ExportPath:
      submit_export_path(state);
      break;
    case Mode::RestorePath:
      submit_restore_path(state);
      break;
    case Mode::ConfirmReplace:
      submit_confirm_replace(state);
      break;
    case Mode::RebootAll:
      submit_reboot_all(state);
      break;
    default:
      // The account and group prompts start remote work, which arrives with the
      // operations that do it; until then their submission only closes them.
      state.mode.reset();
      break;
  }
  // A password never outlives its submission, whatever the outcome.
  state.secret_input.clear();
}

void cancel_prompt(AppState& state) {
  // Cancelling the unlock prompt always sets quit.
  if (state.mode == Mode::Unlock) state.quit = true;
  // What waited for this prompt's answer goes with it.
  if (state.mode == Mode::ConfirmReplace) state.pending_restore.reset();
  if (state.mode == Mode::NameKey) state.adopt.reset();
  state.new_password_first.reset();
  state.secret_input.clear();
  state.account_target.reset();
  // The mode is reset last because the checks above read it.
  state.mode.reset();
}

void open_text_prompt(AppState& state, Mode mode, std::string_view initial) {
  // Replaces any earlier text with `initial`.
  state.input = textarea::TextInput(initial);
  state.mode = mode;
}

void open_password_prompt(AppState& state, Mode mode) {
  // The secret input is also wiped on opening, so earlier typing never carries into a new password
  // prompt.
  state.secret_input.clear();
  state.mode = mode;
}

std::string submitted_text(const AppState& state) {
  // Surrounding whitespace is trimmed, so a prompt holding only spaces submits an empty string.
  return std::string(util::trim(state.input.text()));
}

}  // namespace tarnwick::app
