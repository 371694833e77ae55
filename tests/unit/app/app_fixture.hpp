#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/state.hpp"
#include "store/queries.hpp"
#include "store/store.hpp"
#include "support/temp_dir.hpp"

namespace tarnwick::app::testing {

// An application state over a fresh store file in its own temporary directory, with helpers
// that seed the store through its ordinary statements.
class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::Store::open_file(dir_.path() / "tarnwick.db");
    ASSERT_TRUE(opened) << opened.error().chain();
    state_.emplace(std::move(*opened));
  }

  AppState& state() { return *state_; }
  store::Store& db() { return state_->store; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  void load() {
    auto loaded = load_snapshot(state());
    ASSERT_TRUE(loaded) << loaded.error().chain();
  }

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
  // Any key: only its presence counts for which servers are active.
  void unlock() { state().master_key.emplace(); }

  template <class T>
  T must(util::Result<T> result) {
    EXPECT_TRUE(result) << result.error().chain();
    return result ? *result : T{};
  }

 private:
  tarnwick::testing::TempDir dir_;
  std::optional<AppState> state_;
};

}  // namespace tarnwick::app::testing
