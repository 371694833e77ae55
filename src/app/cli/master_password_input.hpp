#pragma once

#include <string>

#include "util/error.hpp"
#include "util/secret.hpp"

// Where a command for scripts gets the master password: never from an argument or the
// environment, which other users' `ps` and the process's children can read.
namespace tarnwick::app {

// The first line of FILE, without its line ending. Refused unless FILE is a regular file (not
// a symbolic link) owned by this user and neither its group nor others can read or write it.
[[nodiscard]] util::Result<util::SecretBytes> read_password_file(const std::string& path);

// Asks on the controlling terminal with echo off; fails when there is none.
[[nodiscard]] util::Result<util::SecretBytes> ask_password_on_terminal(const std::string& prompt);

// Asks for a line on the controlling terminal, shown as typed; fails when there is none.
[[nodiscard]] util::Result<std::string> ask_on_terminal(const std::string& prompt);

}  // namespace tarnwick::app
