#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/core/app.hpp"

// The keyring and its panel beside the matrix: keys enter it from pasted lines or from the
// user's ~/.ssh directory (or by adoption from an account's key list, key_list.hpp); the panel
// selects the active key, renames, deletes and marks them.
namespace tarnwick::app {

struct PublicKey {
  std::string algo;
  std::string body;
  std::string comment;
};

// An OpenSSH public-key line: algorithm, body, then the comment (the remaining fields joined
// with single spaces); options before the key type are left out. Nothing without a body.
std::optional<PublicKey> parse_public_key(std::string_view line);

// Up and Down in the keys panel: the active key, clamped to the keyring.
void key_up(App& app);
void key_down(App& app);
// k, Left and Esc: the matrix takes the keys again.
void leave_keys_panel(App& app);

// a: asks for public-key lines; Ctrl-X adds them (add_pasted_keys).
void open_paste_keys(App& app);
void submit_paste_keys(App& app);

// Adds every key of the pasted lines whose body is not in the keyring yet (a key pasted twice
// is added once), skipping blank lines and "#" comments, then reloads: "Added {} keys.".
void add_pasted_keys(App& app, std::string_view text);

// i: adds the keys of the *.pub files of ~/.ssh that are not in the keyring, named after their
// files, then reloads: "Imported {} keys from ~/.ssh.".
void import_ssh_dir_keys(App& app);

// r: asks for the selected key's new name; Enter renames it.
void open_rename_key(App& app);
void submit_rename_key(App& app);
// d: soft-deletes the selected key at once and reloads.
void delete_selected_key(App& app);
// m: marks the selected key as the current tab's login key, or clears the mark when
// it already is.
void toggle_login_key(App& app);

}  // namespace tarnwick::app
