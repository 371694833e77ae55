#pragma once

#include "app/core/app.hpp"

// What submitting each prompt kind does, called by submit_prompt with that kind open. Each
// closes the prompt unless its kind moves on to another one.
namespace tarnwick::app {

// master_password.cpp
void submit_unlock(App& app);
void submit_new_master(App& app);
void submit_repeat_master(App& app);

// server_prompts.cpp
void submit_server_sudo(App& app);
void submit_server_user(App& app);
void submit_server_comment(App& app);

// tab_prompts.cpp
void submit_tab_sudo(App& app);
void submit_tab_user(App& app);
void submit_new_tab(App& app);
void submit_rename_tab(App& app);

// keyring.cpp, hosts_import.cpp
void submit_paste_keys(App& app);
void submit_name_key(App& app);
void submit_rename_key(App& app);
void submit_paste_hosts(App& app);

// backup_prompts.cpp
void submit_export_path(App& app);
void submit_restore_path(App& app);
void submit_confirm_replace(App& app);

}  // namespace tarnwick::app
