#include "app/input/prompt_table.hpp"

#include "app/accounts/accounts.hpp"
#include "app/input/prompt_submissions.hpp"
#include "app/input/routing_detail.hpp"
#include "app/servers/health.hpp"
#include "util/text.hpp"

namespace tarnwick::app {

void submit_prompt(App& app) {
  if (!app.state.mode) return;
  switch (*app.state.mode) {
    case Mode::Unlock:
      submit_unlock(app);
      break;
    case Mode::NewMaster:
      submit_new_master(app);
      break;
    case Mode::RepeatMaster:
      submit_repeat_master(app);
      break;
    case Mode::ServerSudo:
      submit_server_sudo(app);
      break;
    case Mode::TabSudo:
      submit_tab_sudo(app);
      break;
    case Mode::TabUser:
      submit_tab_user(app);
      break;
    case Mode::ServerUser:
      submit_server_user(app);
      break;
    case Mode::NewTab:
      submit_new_tab(app);
      break;
    case Mode::RenameTab:
      submit_rename_tab(app);
      break;
    case Mode::PasteHosts:
      submit_paste_hosts(app);
      break;
    case Mode::PasteKeys:
      submit_paste_keys(app);
      break;
    case Mode::NameKey:
      submit_name_key(app);
      break;
    case Mode::RenameKey:
      submit_rename_key(app);
      break;
    case Mode::ServerComment:
      submit_server_comment(app);
      break;
    case Mode::ExportPath:
      submit_export_path(app);
      break;
    case Mode::RestorePath:
      submit_restore_path(app);
      break;
    case Mode::ConfirmReplace:
      submit_confirm_replace(app);
      break;
    case Mode::RebootAll:
      submit_reboot_all(app);
      break;
    case Mode::NewAccount:
      submit_new_account(app);
      break;
    case Mode::DeleteAccount:
      submit_delete_account(app);
      break;
    case Mode::GroupChange:
      submit_group_change(app);
      break;
    default:
      app.state.mode.reset();
      break;
  }
  // A password never outlives its submission, whatever the outcome.
  app.state.secret_input.clear();
}

void cancel_prompt(App& app) {
  const std::optional<Mode> mode = app.state.mode;
  app.state.mode.reset();
  // What waited for this prompt's answer goes with it.
  close_prompt_question(app.state);
  app.state.new_password_first.reset();
  app.state.secret_input.clear();
  if (mode == Mode::Unlock) request_quit(app);
}

void open_text_prompt(App& app, Mode mode, std::string_view initial) {
  app.state.input = textarea::TextInput(initial);
  app.state.mode = mode;
}

void open_password_prompt(App& app, Mode mode) {
  app.state.secret_input.clear();
  app.state.mode = mode;
}

std::string submitted_text(const AppState& state) {
  return std::string(util::trim(state.input.text()));
}

}  // namespace tarnwick::app
