// Writes the benchmarks' seeded fleet to a store file and prints its path, for measuring the
// real program on it: move it to <dir>/tarnwick/tarnwick.db and run with XDG_DATA_HOME=<dir>.
#include <cstdio>

#include "bench/fleet.hpp"

int main() {
  const std::filesystem::path path = tarnwick::bench::seed_fleet();
  std::printf("%s\n", path.c_str());
  return 0;
}
