#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include "app/core/app.hpp"

namespace tarnwick::bench {

inline constexpr int ACCOUNTS = 15;
inline constexpr int KEYRING_KEYS = 40;

// The number of servers of the seeded fleet: TARNWICK_BENCH_SERVERS, 2000 when unset. A value
// that is not a whole number from 1 to 1,000,000 ends the run with a message.
int fleet_servers();

// The value of a result; a failure ends the run with a message.
template <class T>
T must(util::Result<T> result) {
  if (!result) {
    std::fprintf(stderr, "bench setup failed: %s\n", result.error().chain().c_str());
    std::abort();
  }
  return std::move(*result);
}

inline void must(util::Status status) {
  if (!status) {
    std::fprintf(stderr, "bench setup failed: %s\n", status.error().chain().c_str());
    std::abort();
  }
}

// A path for a store file in a fresh temporary directory named after `prefix`.
std::filesystem::path temp_store_path(std::string_view prefix);

// Writes one tab "fleet" of `servers` servers into the store in one transaction; each server
// has `accounts` accounts, and the store a keyring of KEYRING_KEYS keys. Every account holds
// two keyring keys and one key that is not in the keyring.
void seed_servers(store::Store& store, int servers, int accounts);

// A store file in a fresh temporary directory holding seed_servers(fleet_servers(),
// ACCOUNTS). Returns the file's path; aborts on failure.
std::filesystem::path seed_fleet();

// The fleet of seed_fleet(), seeded once per run and removed at exit.
const std::filesystem::path& fleet_file();

// An application opened on that file, unlocked, and loaded.
std::unique_ptr<app::App> open_fleet(const std::filesystem::path& path);

}  // namespace tarnwick::bench
