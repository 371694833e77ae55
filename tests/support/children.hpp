#pragma once

#include <cstddef>
#include <string_view>

namespace tarnwick::testing {

// This process's children whose command is `sleep`, read from the process table rather than
// from our own bookkeeping. Other processes' sleepers (a test running beside this one) are not
// counted.
std::size_t sleeping_children();

// The same for any command name, such as "ssh".
std::size_t children_named(std::string_view command);

}  // namespace tarnwick::testing
