/*
 * Runs each command-line operation on its own store handle and prints one line on success. Every
 * failure is returned to the caller rather than printed. Output is flushed at once so it is
 * written before the process ends.
 */
#include "app/cli/command_line_operations.hpp"

#include <fmt/core.h>

#include <cstdio>
#include <optional>
#include <string>

#include "app/cli/usage.hpp"
#include "store/store.hpp"
#include "store/store_lock.hpp"
#include "transfer/transfer.hpp"
#include "update/update.hpp"

namespace tarnwick::app {

util::Status run_show_help() {
  fmt::print("{}", usage_text());
  std::fflush(stdout);
  return {};
}

util::Status run_show_version() {
  fmt::print("{} {}\n", PROGRAM_NAME, update::running_version());
  std::fflush(stdout);
  return {};
}

util::Status run_export(const std::string& path) {
  auto store = store::open_store();
  if (!store) return std::unexpected(store.error());
  if (auto exported = transfer::export_everything(*store, path); !exported) return exported;
  fmt::print("exported everything to {}\n", path);
  std::fflush(stdout);
  return {};
}

util::Status run_import(const std::string& path, bool replace) {
  auto store = store::open_store();
  if (!store) return std::unexpected(store.error());
  auto dir = store::data_dir();
  if (!dir) return std::unexpected(dir.error());
  // Kept in a local until the function returns, so the exclusive lock is held across the emptiness
  // check, the read of the file and the replace.
  auto lock = store::StoreLock::exclusive(*dir);
  if (!lock) return std::unexpected(lock.error());
  const std::string file = store->path().string();
  if (!replace) {
    // Refused before the file is read, so a wrong path cannot hide the reason.
    auto empty = transfer::store_is_empty(*store);
    // A failed emptiness check is reported with the store's file path, before the export file is
    // opened.
    if (!empty) return util::fail("reading " + file, empty.error());
    if (!*empty)
      return util::fail("tarnwick already has data; add --replace to overwrite all of it");
  }
  auto dump = transfer::read_export_file(path);
  if (!dump) return std::unexpected(dump.error());
  if (auto restored = transfer::replace_everything(*store, *dump); !restored) return restored;
  // The counts come from the dump just restored, not from a fresh read of the store.
  const transfer::DumpCounts counts = transfer::count_dump(*dump);
  fmt::print("restored {} tab(s), {} server(s), {} key(s) from {}\n", counts.tabs, counts.servers,
             counts.keys, path);
  std::fflush(stdout);
  return {};
}

util::Status run_self_update() {
  if (auto updated = update::self_update(); !updated) return updated;
  // running_version() still gives the version of the binary that is running, so it is printed as
  // the version it was.
  fmt::print("Updated ({} was {}).\n", PROGRAM_NAME, update::running_version());
  std::fflush(stdout);
  return {};
}

}  // namespace tarnwick::app
