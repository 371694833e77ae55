// The application's own job bookkeeping against real servers, without a terminal: results of
// jobs started before a restore never land on the restored fleet.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/backup/backup.hpp"
#include "app/core/app.hpp"
#include "app/core/event_loop.hpp"
#include "app/input/routing.hpp"
#include "app/servers/health.hpp"
#include "fleet/fleet.hpp"
#include "fleet/fleet_test.hpp"
#include "model/state.hpp"
#include "store/queries.hpp"
#include "support/temp_dir.hpp"
#include "transfer/transfer.hpp"

namespace tarnwick::fleet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// `uname -r` of the scan waits until the test opens the gate: the scan stays in flight.
constexpr const char* GATE = R"sh(#!/bin/bash
if [ "${1:-}" = -r ]; then
  i=0
  while [ ! -e /var/lib/fleet-shared/open ] && [ "$i" -lt 600 ]; do
    sleep 0.05
    i=$((i + 1))
  done
fi
exec /usr/bin/uname "$@"
)sh";

class AppJobsOnFleet : public FleetTest {
 protected:
  // A store with one tab of the fleet's servers, as ids 1, 2, 3.
  store::Store store_of(const fs::path& file, const Fleet& fleet, const std::string& tab_name) {
    auto opened = store::Store::open_file(file);
    EXPECT_TRUE(opened) << opened.error().chain();
    auto tab = store::create_tab(*opened, tab_name);
    EXPECT_TRUE(tab);
    for (std::size_t i = 0; i < fleet.size(); ++i) {
      EXPECT_TRUE(store::insert_server(*opened, *tab, fleet[i].hostname(), fleet[i].address()));
    }
    return std::move(*opened);
  }

  void press(app::App& app, char32_t c) { app::route_key(app, term::Key::character(c)); }
  void type(app::App& app, std::u32string_view text) {
    for (char32_t c : text) press(app, c);
    app::route_key(app, term::Key::of(term::KeyCode::Enter));
  }

  std::vector<std::string> accounts_of(store::Store& store, std::int64_t server_id) {
    std::vector<std::string> names;
    auto users = store::load_users(store, server_id);
    EXPECT_TRUE(users);
    for (const store::User& user : *users) names.push_back(user.name);
    return names;
  }

  tarnwick::testing::TempDir dir_;
};

TEST_F(AppJobsOnFleet, ARestoreDuringAScanKeepsExactlyTheAccountsOfTheFile) {
  Fleet fleet(3);
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    fleet[i].add_account({.name = "scanned-" + std::to_string(i)});
    fleet[i].write_file("/usr/local/sbin/uname", GATE, "755");
  }

  // The file to restore: the same three servers, each with an account the scan would erase.
  const fs::path backup = dir_.path() / "backup.toml";
  {
    store::Store source = store_of(dir_.path() / "source.db", fleet, "restored");
    for (std::int64_t id = 1; id <= 3; ++id) {
      ASSERT_TRUE(store::insert_user(source, id, "from-file-" + std::to_string(id)));
    }
    ASSERT_TRUE(transfer::export_everything(source, backup));
  }

  app::App app(store_of(dir_.path() / "tarnwick.db", fleet, "ops"));
  app.state.master_key.emplace();
  ASSERT_TRUE(model::load_snapshot(app.state, app.store));
  app::scan_tab(app, false);
  ASSERT_EQ(app.state.status, "Scanning 3 servers…");

  // The restore, while every scan waits inside its server.
  app.state.view = model::View::Settings;
  press(app, U'i');
  ASSERT_EQ(app.state.mode, model::Mode::RestorePath);
  for (char c : backup.string()) press(app, static_cast<char32_t>(c));
  app::route_key(app, term::Key::of(term::KeyCode::Enter));
  // The file is read on a thread of its own; the loop goes on with it once it is in.
  const auto read_until = std::chrono::steady_clock::now() + 60s;
  while (app.import_read && std::chrono::steady_clock::now() < read_until) {
    app::follow_import(app);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(app.state.mode, model::Mode::ConfirmReplace);
  type(app, U"REPLACE");
  ASSERT_TRUE(app.state.status.starts_with("Restored 1 tab(s), 3 server(s)")) << app.state.status;
  EXPECT_TRUE(app.state.busy_servers.empty());
  EXPECT_FALSE(app.state.scan_progress);

  // The scans finish and report; their seven events (three results, three counts, the end)
  // belong to the fleet before the restore.
  std::filesystem::create_directories(fleet.shared_dir());
  { std::ofstream open(fleet.shared_dir() / "open"); }
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (app.dropped_events < 7 && std::chrono::steady_clock::now() < until) {
    app::drain_events(app);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(app.dropped_events, 7u);
  for (std::int64_t id = 1; id <= 3; ++id) {
    EXPECT_EQ(accounts_of(app.store, id),
              (std::vector<std::string>{"from-file-" + std::to_string(id)}));
  }
  EXPECT_EQ(app.state.status.rfind("Restored", 0), 0u) << app.state.status;
}

}  // namespace
}  // namespace tarnwick::fleet
