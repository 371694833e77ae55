#pragma once

#include "app/core/app.hpp"

// One server's own settings from the matrix: its sudo password and login user, and deleting it.
namespace tarnwick::app {

// p: asks for the sudo password of the selected row's server once the vault is open, else says
// how to open it. The answer is stored sealed (an empty one clears it), then the server is
// scanned ("Server password saved — scanning…").
void open_server_sudo(App& app);
void submit_server_sudo(App& app);

// u: asks for the selected row's server's own login user, pre-filled with it; an empty answer
// lets the tab's default apply again ("Server login user saved.").
void open_server_user(App& app);
void submit_server_user(App& app);

// d: asks "Delete this server? (y/n)" for the selected row's server, which it captures. y
// soft-deletes it when it is still in the current tab and reloads ("Server deleted."); the
// results of the jobs running until then are dropped.
void ask_delete_server(App& app);
void delete_confirmed_server(App& app);

}  // namespace tarnwick::app
