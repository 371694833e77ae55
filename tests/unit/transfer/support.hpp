#pragma once

#include <filesystem>
#include <optional>

#include "store/store.hpp"

namespace tarnwick::transfer::testing {

// Permission bits of a file (e.g. 0600).
unsigned mode_of(const std::filesystem::path& path);

// A store file in a temporary directory; open, close and reopen it.
class StoreFile {
 public:
  explicit StoreFile(std::filesystem::path path);
  store::Store& store() { return *store_; }
  void close() { store_.reset(); }
  void reopen();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::optional<store::Store> store_;
};

}  // namespace tarnwick::transfer::testing
