#pragma once

#include <filesystem>
#include <memory>

#include "app/app.hpp"

namespace tarnwick::bench {

inline constexpr int SERVERS = 2000;
inline constexpr int ACCOUNTS = 15;
inline constexpr int KEYRING_KEYS = 40;

// A store file in a fresh temporary directory holding one tab of SERVERS servers with
// ACCOUNTS accounts each and a keyring of KEYRING_KEYS keys; every account holds two keyring
// keys and one key that is not in the keyring. Returns the file's path; aborts on failure.
std::filesystem::path seed_fleet();

// The fleet of seed_fleet(), seeded once per run and removed at exit.
const std::filesystem::path& fleet_file();

// An application opened on that file, unlocked, and loaded.
std::unique_ptr<app::App> open_fleet(const std::filesystem::path& path);

}  // namespace tarnwick::bench
