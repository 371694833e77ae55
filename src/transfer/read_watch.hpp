#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>

// Watching a long read of an export file from another thread: how far it got, and a way to
// stop it.
namespace tarnwick::transfer {

// The file's bytes go through the TOML parser first, then its servers become records.
struct ReadProgress {
  std::size_t bytes = 0;
  std::size_t file_bytes = 0;
  std::size_t servers = 0;
  std::size_t file_servers = 0;

  bool operator==(const ReadProgress&) const = default;
};

struct ReadWatch {
  // Looked at between blocks of the parse and between records: a stop ends the read early
  // with an error.
  std::stop_token stop;
  // Called on the reading thread as the read goes on; may be empty.
  std::function<void(const ReadProgress&)> report;
};

}  // namespace tarnwick::transfer
