#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where ssh keeps the shared connection of a run. A socket address holds at most 107 bytes, and
// ssh appends 17 bytes of its own to a master's path while it sets the socket up; a long home
// would make every run fail. The socket then goes to a short private folder instead.
namespace tarnwick::executor {

// The control options of every run, for this user: ControlMaster, ControlPath and
// ControlPersist, or, when no socket path fits, ControlMaster=no and ControlPath=none.
std::vector<std::string> control_options();

// The same from explicit places: the home ssh expands "~" to (the user database's, not $HOME),
// then the folders to try in turn, each created 0700 when missing and used only when it is a
// directory of ours that no one else may enter.
std::vector<std::string> control_options_for(std::optional<std::string_view> home,
                                             const std::vector<std::string>& private_folders);

// The ssh command that asks the master of this user's shared connection to `host` as
// `login_user` to do `operation` ("check", "stop", "exit").
std::vector<std::string> control_command(std::string_view operation, std::string_view login_user,
                                         std::string_view host);

}  // namespace tarnwick::executor
