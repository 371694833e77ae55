#pragma once

#include <cstddef>

namespace tarnwick::testing {

// This process's children whose command is `sleep`, read from the process table rather than
// from our own bookkeeping. Other processes' sleepers (a test running beside this one) are not
// counted.
std::size_t sleeping_children();

}  // namespace tarnwick::testing
