#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/core/app.hpp"
#include "app/core/event_loop.hpp"
#include "app/input/routing.hpp"
#include "app/servers/health.hpp"
#include "fleet/fleet.hpp"
#include "fleet/fleet_test.hpp"
#include "model/state.hpp"
#include "store/queries.hpp"
#include "support/temp_dir.hpp"
#include "vault/crypto.hpp"
#include "vault/vault.hpp"

namespace tarnwick::fleet {

// The application in this process over a fresh store of harness servers, driven by keys as
// the interface drives it; what the servers hold is read back on them, never from the store.
class MatrixFixture : public FleetTest {
 protected:
  // The store and the application, with the vault open under "master".
  void open_app() {
    auto opened = store::Store::open_file(dir_.path() / "tarnwick.db");
    ASSERT_TRUE(opened) << opened.error().chain();
    app_ = std::make_unique<app::App>(std::move(*opened));
    auto key = vault::set_master_password(app_->store, "master");
    ASSERT_TRUE(key);
    app_->state.master_key.emplace(*key);
  }
  // A tab holding every server of the fleet; their ids go to `ids_` in the fleet's order.
  std::int64_t add_tab(const Fleet& fleet, const std::string& name,
                       const std::string& login_user = "root", bool sudo = false) {
    store::Store& db = app_->store;
    const std::int64_t tab = *store::create_tab(db, name);
    EXPECT_TRUE(store::set_tab_user(db, tab, login_user));
    EXPECT_TRUE(store::set_tab_sudo(db, tab, sudo));
    for (std::size_t i = 0; i < fleet.size(); ++i) {
      ids_.push_back(*store::insert_server(db, tab, fleet[i].hostname(), fleet[i].address()));
    }
    return tab;
  }
  // The key worker running and the store loaded: ready for keys.
  void start() {
    ASSERT_TRUE(app_->jobs.start_key_worker());
    app::reload(*app_);
  }
  void sudo_password(std::size_t server, const std::string& password) {
    auto cell = vault::seal_secret(*app_->state.master_key, password);
    ASSERT_TRUE(cell);
    ASSERT_TRUE(store::set_server_sudo_password(app_->store, ids_.at(server), *cell));
    app::reload(*app_);
  }

  model::AppState& state() { return app_->state; }
  void press(char32_t c) { app::route_key(*app_, term::Key::character(c)); }
  void submit(std::u32string_view text) {
    for (char32_t c : text) press(c);
    app::route_key(*app_, term::Key::of(term::KeyCode::Enter));
  }
  // Applies results until `done` holds; the deadline only bounds a hang.
  void settle(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << state().status;
      app::drain_events(*app_);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  void settle_jobs() {
    settle([&] { return state().busy_servers.empty() && !state().scan_progress; });
  }
  // Nothing scanning, busy, queued or running, and every result applied: a runner's last
  // report may come after its servers' results, and must not land in what the test does next.
  void settle_all() {
    settle([&] {
      return state().busy_servers.empty() && !state().scan_progress && !app_->jobs.running();
    });
    app::drain_events(*app_);
  }
  // A light scan of the current tab, waited for.
  void scan() {
    app::scan_tab(*app_, false);
    settle_all();
  }
  // The cursor on the account's row of the server (its index in `ids_`).
  void select(std::size_t server, const std::string& account) {
    for (std::size_t r = 0; r < state().rows.size(); ++r) {
      state().cursor = r;
      const store::User* user = state().selected_user();
      if (user != nullptr && user->name == account &&
          state().selected_server()->id == ids_.at(server)) {
        return;
      }
    }
    FAIL() << account << " is not shown on server " << server;
  }

  tarnwick::testing::TempDir dir_;
  std::unique_ptr<app::App> app_;
  std::vector<std::int64_t> ids_;
};

}  // namespace tarnwick::fleet
