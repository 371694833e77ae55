#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/core/app.hpp"

// The keyring: keys enter it from pasted lines, from the user's ~/.ssh directory or by
// adoption of a key found on a server; the keys panel renames, deletes and marks them.
namespace tarnwick::app {

struct PublicKey {
  std::string algo;
  std::string body;
  std::string comment;
};

// An OpenSSH public-key line: algorithm, body, then the comment (the remaining fields joined
// with single spaces). Nothing for a line of fewer than two fields.
std::optional<PublicKey> parse_public_key(std::string_view line);

// Adds every key of the pasted lines whose body is not in the keyring yet (a key pasted twice
// is added once), skipping blank lines and "#" comments, then reloads: "Added {} keys.".
void add_pasted_keys(App& app, std::string_view text);

// Adds the keys of the *.pub files of ~/.ssh that are not in the keyring, named after their
// files, then reloads: "Imported {} keys from ~/.ssh.".
void import_ssh_dir_keys(App& app);

// Keys panel: opens the rename prompt for the selected key.
void open_rename_key(App& app);
// Keys panel: soft-deletes the selected key at once and reloads.
void delete_selected_key(App& app);
// Keys panel: marks the selected key as the current tab's login key, or clears the mark when
// it already is.
void toggle_login_key(App& app);

}  // namespace tarnwick::app
