#pragma once

#include "app/core/app.hpp"

// The list of one account's authorized keys, opened with i on an account row, from which a key
// found on a server is adopted into the keyring under a name.
namespace tarnwick::app {

// i on an account row: the selected account's keys, each told known or unknown; "Move to a
// user row to inspect its keys." when the row names no account.
void open_key_list(App& app);

// Up and Down: the list's cursor, within the list.
void key_list_up(App& app);
void key_list_down(App& app);

// a: asks for a keyring name for the key under the cursor, pre-filled with its comment, unless
// the keyring has it ("That key is already in your keyring."). Enter adds it under that name,
// marks it known in the list ("Added key '{}' to the keyring.") and shows the list again.
void adopt_listed_key(App& app);
void submit_name_key(App& app);

// i, q and Esc.
void close_key_list(App& app);

}  // namespace tarnwick::app
