/*
 * Gives each test a store opened on a new file inside its own temporary directory, and exposes the
 * store and its path.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "store/store.hpp"
#include "support/temp_dir.hpp"

namespace tarnwick::vault::testing {

// A fresh store file in its own temporary directory, removed afterwards.
class StoreFile : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::Store::open_file(path_);
    ASSERT_TRUE(opened) << opened.error().chain();
    store_.emplace(std::move(*opened));
  }

  store::Store& store() { return *store_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  tarnwick::testing::TempDir dir_;
  // Declared after dir_, so the directory exists when this path is built from it.
  std::filesystem::path path_ = dir_.path() / "tarnwick.db";
  std::optional<store::Store> store_;
};

}  // namespace tarnwick::vault::testing
