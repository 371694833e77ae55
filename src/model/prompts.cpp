/*
 * Maps each Mode to its PromptSpec through a constexpr table indexed by the Mode's numeric value,
 * so prompt_spec and prompt_kind are plain array reads with no search. A static_assert walks the
 * table at compile time and requires row i to name Mode i. A row out of place, or a default-filled
 * row left when fewer rows than MODE_COUNT are given, therefore stops the build.
 */
#include "model/prompts.hpp"

#include <array>
#include <cstddef>

namespace tarnwick::model {
namespace {

// Password, Text, Paste, Confirm and Help kinds all appear here; Help and ConfirmQuit leave their
// titles empty.
constexpr std::array<PromptSpec, MODE_COUNT> PROMPTS{{
    {Mode::Unlock, PromptKind::Password, "Master password"},
    {Mode::NewMaster, PromptKind::Password, "New master password"},
    {Mode::RepeatMaster, PromptKind::Password, "Repeat master password"},
    {Mode::ServerSudo, PromptKind::Password, "Sudo password for this server"},
    {Mode::TabSudo, PromptKind::Password, "Default sudo password for this tab"},
    {Mode::TabUser, PromptKind::Text, "Tab default login user"},
    {Mode::ServerUser, PromptKind::Text, "Login user for this server (blank = tab default)"},
    {Mode::NewTab, PromptKind::Text, "New tab name"},
    {Mode::RenameTab, PromptKind::Text, "Rename tab"},
    {Mode::PasteHosts, PromptKind::Paste, "Paste hosts (ip<sp>hostname per line), Ctrl-X to add"},
    {Mode::PasteKeys, PromptKind::Paste, "Paste public keys (one per line), Ctrl-X to add"},
    {Mode::NameKey, PromptKind::Text, "Name this key"},
    {Mode::RenameKey, PromptKind::Text, "Rename key"},
    {Mode::GroupChange, PromptKind::Text, "Group membership"},
    {Mode::ServerComment, PromptKind::Text, "Comment for this server"},
    {Mode::NewAccount, PromptKind::Text, "New account name"},
    {Mode::DeleteAccount, PromptKind::Text, "Type the account name to delete it"},
    {Mode::RebootOne, PromptKind::Confirm, "Reboot this server? (y/n)"},
    {Mode::RebootAll, PromptKind::Text, "Reboot every server in this tab"},
    {Mode::DeleteServer, PromptKind::Confirm, "Delete this server? (y/n)"},
    {Mode::DeleteTab, PromptKind::Confirm, "Delete this tab and all its servers? (y/n)"},
    {Mode::FillDown, PromptKind::Confirm, "Apply key to all servers"},
    {Mode::DeployCollector, PromptKind::Confirm, "Deploy history collector"},
    {Mode::ClearSpool, PromptKind::Confirm, "Clear server history spool"},
    {Mode::ExportPath, PromptKind::Text, "Export everything to file"},
    {Mode::RestorePath, PromptKind::Text, "Restore from export file"},
    {Mode::ConfirmReplace, PromptKind::Text, "Type REPLACE to confirm"},
    {Mode::Help, PromptKind::Help, ""},
    {Mode::ConfirmQuit, PromptKind::Confirm, ""},
    {Mode::ClearUnopenable, PromptKind::Confirm,
     "Clear sudo passwords that cannot be opened? (y/n)"},
    {Mode::RevokeKey, PromptKind::Text, "Revoke this key everywhere"},
}};

// With the assert holding, PROMPTS[1].mode is NewMaster; swapping its row with RepeatMaster's
// would make this return false.
constexpr bool every_mode_in_order() {
  for (std::size_t i = 0; i < PROMPTS.size(); ++i) {
    if (PROMPTS[i].mode != static_cast<Mode>(i)) return false;
  }
  return true;
}
static_assert(every_mode_in_order(), "one row per Mode, in Mode order");

}  // namespace

// The index is taken without a check, so mode's value must be below MODE_COUNT.
const PromptSpec& prompt_spec(Mode mode) { return PROMPTS[static_cast<std::size_t>(mode)]; }

// Reads the same row as prompt_spec, so a mode's kind and title come from one place.
PromptKind prompt_kind(Mode mode) { return prompt_spec(mode).kind; }

}  // namespace tarnwick::model
