#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "store/store.hpp"
#include "transfer/dump.hpp"
#include "util/error.hpp"

// Export of the whole store to a file and restore of the whole store from one.
namespace tarnwick::transfer {

// Reads every live record into a document stamped with the given time text, all in one read
// transaction: a scan stored meanwhile is in the document whole or not at all.
[[nodiscard]] util::Result<Dump> dump_store(store::Store& store, std::string exported_at);

// The current local time as "%Y-%m-%d %H:%M:%S".
std::string local_timestamp();

// Writes the whole store to the file. The file is written under a unique temporary name next
// to it, readable and writable by the owner only from its creation on, and renamed over the
// target, so a failed export leaves an older file in place. A symbolic link is followed to the
// file it names; a target that exists and is not a regular file is refused.
[[nodiscard]] util::Status export_everything(store::Store& store,
                                             const std::filesystem::path& path);

// The largest export file read: about 8 times a file of 100,000 servers.
inline constexpr std::size_t MAX_EXPORT_FILE = std::size_t{256} << 20;

// Reads, parses and checks an export file; does not touch any store. Only a regular file of at
// most MAX_EXPORT_FILE bytes is read; anything else is refused at once.
[[nodiscard]] util::Result<Dump> read_export_file(const std::filesystem::path& path);
// The same, followed and stoppable through the watch (see parse_dump).
[[nodiscard]] util::Result<Dump> read_export_file(const std::filesystem::path& path,
                                                  const ReadWatch& watch);

// Replaces everything in the store with the document, in one transaction: on any error (bad
// hex, a constraint) the store is left exactly as it was. The file's own faults are found
// before the store is touched; a failed write names the store's file.
[[nodiscard]] util::Status replace_everything(store::Store& store, const Dump& dump);

// True when the store has no tab row at all, soft-deleted ones included.
[[nodiscard]] util::Result<bool> store_is_empty(store::Store& store);

// "~/rest" becomes $HOME/rest; any other text, or a missing HOME, is returned unchanged.
std::string expand_home(std::string_view text);

}  // namespace tarnwick::transfer
