#pragma once

#include <cstdint>

namespace tarnwick::executor {

// Which job an event belongs to. The generation moves on when the fleet is replaced or
// loses servers, so that results of jobs started before can be told apart and dropped.
struct JobTag {
  std::uint64_t generation = 0;
  std::uint64_t job = 0;
};

}  // namespace tarnwick::executor
