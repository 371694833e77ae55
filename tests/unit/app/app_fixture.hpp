#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "app/core/app.hpp"
#include "store/store.hpp"
#include "support/temp_dir.hpp"
#include "unit/model/model_fixture.hpp"

namespace tarnwick::app::testing {

// The application over a fresh store file in its own temporary directory, with helpers that
// seed the store through its ordinary statements.
class AppFixture : public ::testing::Test, public model::testing::StoreSeeding {
 protected:
  void SetUp() override {
    auto opened = store::Store::open_file(dir_.path() / "tarnwick.db");
    ASSERT_TRUE(opened) << opened.error().chain();
    app_.emplace(std::move(*opened));
    // Changes the tests queue are logged here, never in the user's own state folder.
    app_->audit_log = audit::Log(dir_.path() / "state");
  }
  // The application's job threads end here, before a derived fixture puts back what it set for
  // the test (HOME, PATH): a runner starting a process reads the environment.
  void TearDown() override { app_.reset(); }

 public:
  App& app() { return *app_; }
  AppState& state() { return app_->state; }
  store::Store& db() override { return app_->store; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  void load() {
    auto loaded = model::load_snapshot(state(), db());
    ASSERT_TRUE(loaded) << loaded.error().chain();
  }
  // Any key: only its presence counts for which servers are active.
  void unlock() { state().master_key.emplace(); }

 private:
  tarnwick::testing::TempDir dir_;
  std::optional<App> app_;
};

}  // namespace tarnwick::app::testing
