/*
 * Maps each Mode to the function that answers it, and runs that answer for the open prompt.
 * PROMPTS is indexed by the Mode's numeric value, so submit_of is a plain array lookup. A
 * compile-time check keeps each row at the index of its own mode. submit_prompt reads the open
 * mode from the state and calls its answer, or just closes the prompt when its row has none;
 * either way it wipes the typed password afterwards.
 */
#include "app/input/prompt_table.hpp"

#include <array>
#include <cstddef>

#include "app/accounts/accounts.hpp"
#include "app/backup/backup.hpp"
#include "app/history/collector.hpp"
#include "app/key_changes/key_changes.hpp"
#include "app/key_changes/revoke.hpp"
#include "app/keyring/key_list.hpp"
#include "app/keyring/keyring.hpp"
#include "app/master/master_password.hpp"
#include "app/master/unopenable_cells.hpp"
#include "app/servers/health.hpp"
#include "app/servers/hosts_import.hpp"
#include "app/servers/server_info.hpp"
#include "app/servers/server_settings.hpp"
#include "app/tabs/tab_settings.hpp"
#include "app/tabs/tabs.hpp"

namespace tarnwick::app {
namespace {

// One table row: the mode it answers and its answer, null where the mode asks nothing.
struct PromptRow {
  Mode mode;
  Submit submit;
};

// The quit confirmation's answer only raises the quit flag; the state decides when the program
// stops.
void quit_anyway(App& app) { app.state.quit = true; }

// Rows must stay in Mode order. A missing row leaves a zero-initialised row at the end, whose mode
// matches no later index and so fails the static_assert below.
constexpr std::array<PromptRow, model::MODE_COUNT> PROMPTS{{
    {Mode::Unlock, submit_unlock},
    {Mode::NewMaster, submit_new_master},
    {Mode::RepeatMaster, submit_repeat_master},
    {Mode::ServerSudo, submit_server_sudo},
    {Mode::TabSudo, submit_tab_sudo},
    {Mode::TabUser, submit_tab_user},
    {Mode::ServerUser, submit_server_user},
    {Mode::NewTab, submit_new_tab},
    {Mode::RenameTab, submit_rename_tab},
    {Mode::PasteHosts, submit_paste_hosts},
    {Mode::PasteKeys, submit_paste_keys},
    {Mode::NameKey, submit_name_key},
    {Mode::RenameKey, submit_rename_key},
    {Mode::GroupChange, submit_group_change},
    {Mode::ServerComment, submit_server_comment},
    {Mode::NewAccount, submit_new_account},
    {Mode::DeleteAccount, submit_delete_account},
    {Mode::RebootOne, reboot_confirmed},
    {Mode::RebootAll, submit_reboot_all},
    {Mode::DeleteServer, delete_confirmed_server},
    {Mode::DeleteTab, delete_confirmed_tab},
    {Mode::FillDown, confirm_fill},
    {Mode::DeployCollector, deploy_collector},
    {Mode::ClearSpool, clear_spool},
    {Mode::ExportPath, submit_export_path},
    {Mode::RestorePath, submit_restore_path},
    {Mode::ConfirmReplace, submit_confirm_replace},
    {Mode::Help, nullptr},
    {Mode::ConfirmQuit, quit_anyway},
    {Mode::ClearUnopenable, clear_unopenable_cells},
    {Mode::RevokeKey, submit_revoke},
}};

// That every prompt but the help has an answer is checked by the prompt table's test: a
// function's address is no constant under the sanitizers.
constexpr bool every_mode_in_order() {
  // Each row's mode must equal its position: row 27 must hold Mode::Help, the 28th enumerator.
  for (std::size_t i = 0; i < PROMPTS.size(); ++i) {
    if (PROMPTS[i].mode != static_cast<Mode>(i)) return false;
  }
  return true;
}
static_assert(every_mode_in_order(), "one row per Mode, in Mode order");

}  // namespace

// A direct index that relies on the order checked above; for example, Mode::Help (27) yields
// nullptr.
Submit submit_of(Mode mode) { return PROMPTS[static_cast<std::size_t>(mode)].submit; }

void submit_prompt(App& app) {
  // With no open prompt there is nothing to answer, and the secret buffer is not touched either.
  if (!app.state.mode) return;
  // The mode is left to the answer here, because some answers switch to another mode instead of
  // closing.
  if (const Submit submit = submit_of(*app.state.mode)) {
    submit(app);
  } else {
    // Only the help overlay's row has no answer, so submitting it simply closes it.
    app.state.mode.reset();
  }
  // A password never outlives its submission, whatever the outcome.
  app.state.secret_input.clear();
}

}  // namespace tarnwick::app
