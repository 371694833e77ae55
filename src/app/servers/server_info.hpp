#pragma once

#include "app/core/app.hpp"

// The information pane of one server: its facts, history and comment, opened with i on a
// server row.
namespace tarnwick::app {

// i on a server row: the pane of the selected server.
void open_info_pane(App& app);
// Rebuilds the open pane from the loaded fleet and the stored history; the pane stays as it
// was when its server is no longer in the current tab.
void refresh_info_pane(App& app);

// e: asks for the server's comment, pre-filled with it; the answer is stored (an empty one
// clears it) and shown ("Comment saved.").
void open_server_comment(App& app);
void submit_server_comment(App& app);

// u: closes the pane, selects the server's row and checks its updates with a full scan.
void update_from_info_pane(App& app);

// q and Esc.
void close_info_pane(App& app);

}  // namespace tarnwick::app
