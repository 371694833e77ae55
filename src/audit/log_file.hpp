#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "audit/entry.hpp"
#include "util/error.hpp"

// The audit log's file: `$XDG_STATE_HOME/tarnwick/audit.log`, else
// `~/.local/state/tarnwick/audit.log`, in a folder of the user's own (0700) and readable by
// the user alone (0600). Lines are appended, each with one write, and synced before the change
// they tell of is made; two programs appending at once never mix their lines.
namespace tarnwick::audit {

inline constexpr const char* LOG_FILE = "audit.log";
// The file is renamed audit.log.1 (the older ones moving up to .5) when a line would take it
// past this size.
inline constexpr std::uintmax_t ROTATE_SIZE = std::uintmax_t{10} << 20;
inline constexpr int KEPT_ROTATIONS = 5;

// The default folder, from the environment and the user database.
util::Result<std::filesystem::path> state_dir();

class Log {
 public:
  // The default file, looked up at each use.
  Log() = default;
  // A file of its own: `dir`/audit.log.
  explicit Log(std::filesystem::path dir, std::uintmax_t rotate_size = ROTATE_SIZE)
      : dir_(std::move(dir)), rotate_size_(rotate_size) {}

  util::Result<std::filesystem::path> dir() const;
  util::Result<std::filesystem::path> path() const;

  // Appends the entries' lines in order, one write each, then syncs the file. Creates the
  // folder (0700) and the file (0600) when missing; refuses a folder or file of another user,
  // a link, or anything but a regular file. An error means no line may have reached the disk.
  [[nodiscard]] util::Status append(std::span<const Entry> entries) const;
  [[nodiscard]] util::Status append(const Entry& entry) const { return append({&entry, 1}); }

  // The newest `most` entries of the current file, newest first; lines that do not parse are
  // passed over. A missing file holds none.
  [[nodiscard]] util::Result<std::vector<Entry>> newest(std::size_t most) const;

 private:
  std::optional<std::filesystem::path> dir_;
  std::uintmax_t rotate_size_ = ROTATE_SIZE;
};

}  // namespace tarnwick::audit
