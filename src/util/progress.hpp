#pragma once

#include <cstddef>

namespace tarnwick::util {

// How far work over a number of items has got.
struct Progress {
  std::size_t done = 0;
  std::size_t total = 0;
};

}  // namespace tarnwick::util
