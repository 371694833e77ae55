#pragma once

#include "app/state.hpp"

// What submitting each prompt kind does, called by submit_prompt with that kind open. Each
// closes the prompt unless its kind moves on to another one.
namespace tarnwick::app {

// master_password.cpp
void submit_unlock(AppState& state);
void submit_new_master(AppState& state);
void submit_repeat_master(AppState& state);

// server_prompts.cpp
void submit_server_sudo(AppState& state);
void submit_server_user(AppState& state);
void submit_server_comment(AppState& state);

// tab_prompts.cpp
void submit_tab_sudo(AppState& state);
void submit_tab_user(AppState& state);
void submit_new_tab(AppState& state);
void submit_rename_tab(AppState& state);

// keyring.cpp, hosts_import.cpp
void submit_paste_keys(AppState& state);
void submit_name_key(AppState& state);
void submit_rename_key(AppState& state);
void submit_paste_hosts(AppState& state);

// backup_prompts.cpp
void submit_export_path(AppState& state);
void submit_restore_path(AppState& state);
void submit_confirm_replace(AppState& state);

}  // namespace tarnwick::app
