#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "store/store.hpp"

namespace tarnwick::vault::testing {

// A fresh store file in its own temporary directory, removed afterwards.
class StoreFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vault-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ / "tarnwick.db";
    auto opened = store::Store::open_file(path_);
    ASSERT_TRUE(opened) << opened.error().chain();
    store_.emplace(std::move(*opened));
  }
  void TearDown() override {
    store_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  store::Store& store() { return *store_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path path_;
  std::optional<store::Store> store_;
};

}  // namespace tarnwick::vault::testing
