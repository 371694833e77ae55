/*
 * Gives model tests a store in a fresh temporary file, plus helpers that seed tabs, servers,
 * users, authorized keys and keyring keys through the store's own insert statements, each handing
 * back the id the store returns. StoreSeeding reaches the store only through db(), which
 * ModelFixture supplies. SetUp must open the store before any helper or db() is used, so a derived
 * SetUp calls this one first. load() then reads the seeded rows into the AppState that state()
 * returns.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "model/state.hpp"
#include "store/queries.hpp"
#include "store/store.hpp"
#include "support/temp_dir.hpp"

namespace tarnwick::model::testing {

// Seeds a store through its ordinary statements.
class StoreSeeding {
 public:
  virtual ~StoreSeeding() = default;
  virtual store::Store& db() = 0;

  std::int64_t tab(std::string_view name) { return must(store::create_tab(db(), name)); }
  std::int64_t server(std::int64_t tab_id, std::string_view host,
                      std::string_view ip = "10.0.0.1") {
    return must(store::insert_server(db(), tab_id, host, ip));
  }
  std::int64_t user(std::int64_t server_id, std::string_view name) {
    return must(store::insert_user(db(), server_id, name));
  }
  void authorized(std::int64_t user_id, std::string_view body, std::string_view line) {
    auto done = store::insert_authorized_key(db(), user_id, body, line);
    EXPECT_TRUE(done) << done.error().chain();
  }
  std::int64_t keyring_key(std::string_view name, std::string_view body,
                           std::string_view comment = "") {
    return must(store::insert_key(db(), name, "ssh-ed25519", body, comment));
  }

  // Records a failed result as a test failure but still returns a value-initialized T, 0 for an
  // id, so the test body goes on.
  template <class T>
  T must(util::Result<T> result) {
    EXPECT_TRUE(result) << result.error().chain();
    return result ? *result : T{};
  }
};

// A model over a fresh store file in its own temporary directory.
class ModelFixture : public ::testing::Test, public StoreSeeding {
 protected:
  void SetUp() override {
    auto opened = store::Store::open_file(dir_.path() / "tarnwick.db");
    // A fatal failure here skips the test body and leaves store_ empty.
    ASSERT_TRUE(opened) << opened.error().chain();
    store_.emplace(std::move(*opened));
  }

 public:
  AppState& state() { return state_; }
  // Needs SetUp to have opened the store first.
  store::Store& db() override { return *store_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  void load() {
    auto loaded = load_snapshot(state(), db());
    ASSERT_TRUE(loaded) << loaded.error().chain();
  }
  // Any key: only its presence counts for which servers are active.
  void unlock() { state().master_key.emplace(); }

 private:
  // dir_ is declared before store_, so the store is destroyed before the directory holding its
  // file.
  tarnwick::testing::TempDir dir_;
  // Optional because the store can only be opened in SetUp, after construction.
  std::optional<store::Store> store_;
  AppState state_;
};

}  // namespace tarnwick::model::testing
