#pragma once

#include <string>
#include <string_view>

#include "store/records.hpp"

// The remote scripts, sent to `bash -s` on a server exactly as built here. Parameters enter
// a script only as single-quoted shell words.
namespace tarnwick::executor {

// Success markers searched in a script's standard output.
inline constexpr std::string_view SCAN_DONE_MARKER = "TARNWICK_DONE";
inline constexpr std::string_view OK_MARKER = "TARNWICK_OK";
inline constexpr std::string_view GROUP_OK_MARKER = "TARNWICK_GROUP_OK";
inline constexpr std::string_view HOMES_DONE_MARKER = "TARNWICK_HOMES_DONE";
inline constexpr std::string_view INSTALLED_MARKER = "TARNWICK_INSTALLED";
inline constexpr std::string_view CLEARED_MARKER = "TARNWICK_CLEARED";

// The value as one single-quoted shell word: every "'" becomes "'\''"; nothing else is
// escaped, so newlines stay inside the quotes.
std::string shell_quote(std::string_view value);

// The line written into authorized_keys: algo, body and, when not empty, the comment.
std::string key_line_of(const store::KeyringKey& key);

// Facts, accounts and their keys; with `full` also pending updates, the collector state and
// the history spool.
std::string scan_script(bool full);
// Appends the key line to the first key file sshd reads for the account, unless one of them
// holds it already.
std::string add_key_script(std::string_view account, std::string_view key_line);
// Removes every line that contains the body from every key file sshd reads for the account.
std::string remove_key_script(std::string_view account, std::string_view key_body);
std::string create_account_script(std::string_view account, std::string_view key_line);
std::string delete_account_script(std::string_view account);
// gpasswd -a (add) or -d (remove).
std::string group_script(std::string_view account, std::string_view group, bool add);
std::string reboot_script();
std::string homes_script();
std::string collector_install_script();
std::string spool_clear_script();

}  // namespace tarnwick::executor
