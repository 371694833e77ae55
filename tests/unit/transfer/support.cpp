/*
 * Helpers for the transfer tests: mode_of reads a path's permission bits, and StoreFile keeps one
 * path's store open and can drop and reopen it.
 */
#include "support.hpp"

#include <sys/stat.h>

#include <stdexcept>

namespace tarnwick::transfer::testing {
namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  // A path that stat cannot read gives 0 rather than an error.
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

StoreFile::StoreFile(fs::path path) : path_(std::move(path)) { reopen(); }

void StoreFile::reopen() {
  store_.reset();
  auto opened = store::Store::open_file(path_);
  if (!opened) throw std::runtime_error(opened.error().chain());
  store_.emplace(std::move(*opened));
}

}  // namespace tarnwick::transfer::testing
