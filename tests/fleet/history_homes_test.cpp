// The history collector and the homes audit run by the application against real servers,
// without a terminal: what lands on the servers, in the store, in the heatmap and on screen.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/core/app.hpp"
#include "app/core/event_loop.hpp"
#include "app/history/heatmap.hpp"
#include "app/input/routing.hpp"
#include "app/servers/health.hpp"
#include "executor/scripts.hpp"
#include "fleet/fleet.hpp"
#include "fleet/fleet_test.hpp"
#include "model/calendar.hpp"
#include "model/heatmap.hpp"
#include "store/queries.hpp"
#include "support/store_reads.hpp"
#include "support/temp_dir.hpp"
#include "ui/buffer.hpp"
#include "ui/frame.hpp"
#include "unit/ui/screen_text.hpp"

namespace tarnwick::fleet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* COLLECTOR = "/etc/cron.daily/tarnwick-stats";
constexpr const char* SPOOL = "/var/lib/tarnwick/history.csv";
// The collector as cron runs it: without this process's TMPDIR, which the server lacks.
constexpr const char* RUN_COLLECTOR = "unset TMPDIR; /etc/cron.daily/tarnwick-stats";

// The collector as the install script writes it: the text of its here-document.
std::string collector_text() {
  const std::string script = executor::collector_install_script();
  const std::string open = "<<'TARNWICK_COLLECTOR_EOF'\n";
  const std::size_t start = script.find(open) + open.size();
  return script.substr(start, script.find("TARNWICK_COLLECTOR_EOF\n", start) - start);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

class HistoryAndHomesOnFleet : public FleetTest {
 protected:
  // The application over a store with one tab of the fleet's servers, logging in as root,
  // unlocked.
  app::App& start_app(const Fleet& fleet) {
    auto opened = store::Store::open_file(dir_.path() / "tarnwick.db");
    EXPECT_TRUE(opened) << opened.error().chain();
    auto tab = store::create_tab(*opened, "ops");
    EXPECT_TRUE(tab);
    tab_ = *tab;
    for (std::size_t i = 0; i < fleet.size(); ++i) {
      auto id = store::insert_server(*opened, *tab, "srv-" + std::string(1, char('a' + i)),
                                     fleet[i].address());
      EXPECT_TRUE(id);
      ids_.push_back(*id);
    }
    app_.emplace(std::move(*opened));
    app_->state.master_key.emplace();
    EXPECT_TRUE(model::load_snapshot(app_->state, app_->store));
    return *app_;
  }
  void press(char32_t c) { app::route_key(*app_, term::Key::character(c)); }
  void press(term::KeyCode code) { app::route_key(*app_, term::Key::of(code)); }
  // Drains results until the condition holds; the deadline only bounds a hang.
  bool settle(const std::function<bool()>& done, std::chrono::seconds deadline = 120s) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      app::drain_events(*app_);
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  bool settle_jobs() {
    return settle([&] {
      return app_->state.busy_servers.empty() && !app_->state.scan_progress &&
             app_->action_tallies.empty();
    });
  }
  store::Server stored(std::int64_t id) {
    auto servers = tarnwick::testing::load_servers(app_->store, tab_);
    EXPECT_TRUE(servers);
    for (const store::Server& server : *servers) {
      if (server.id == id) return server;
    }
    ADD_FAILURE() << "no server " << id;
    return {};
  }
  std::vector<store::HistorySample> history(std::int64_t id) {
    auto samples = store::load_history(app_->store, id);
    EXPECT_TRUE(samples);
    return samples ? *samples : std::vector<store::HistorySample>{};
  }
  std::vector<std::string> screen(int width = 120, int height = 40) {
    ui::Buffer buf(width, height);
    ui::draw_frame(buf, app_->state);
    std::vector<std::string> rows = ui::testing::buffer_lines(buf);
    for (std::string& row : rows) row.erase(row.find_last_not_of(' ') + 1);
    return rows;
  }
  static std::optional<std::size_t> row_with(const std::vector<std::string>& rows,
                                             std::string_view text) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].find(text) != std::string::npos) return i;
    }
    return std::nullopt;
  }

  tarnwick::testing::TempDir dir_;
  std::optional<app::App> app_;
  std::int64_t tab_ = 0;
  std::vector<std::int64_t> ids_;
};

TEST_F(HistoryAndHomesOnFleet, CollectorDeployedRunClearedAndReadBackByFullScans) {
  Fleet fleet(2);
  // srv-a counts three upgrades, two of them security; srv-b has no apt-get at all.
  fleet[0].write_file(std::string(APT_FIXTURE),
                      "Inst libssl3 [3.0.1] (3.0.2 Debian-Security:12/stable-security [amd64])\n"
                      "Inst tzdata [2024a] (2024b Debian:12/stable [all])\n"
                      "Inst openssl [3.0.1] (3.0.2 Debian-Security:12/stable-security [amd64])\n");
  fleet[1].run(
      "for i in 1 2 3 4 5 6; do p=$(command -v apt-get) || break; rm -f \"$p\"; hash -r; done");
  ASSERT_FALSE(fleet[1].exists("/usr/bin/apt-get"));

  app::App& app = start_app(fleet);
  app.state.view = model::View::Settings;
  press(U'c');
  ASSERT_EQ(app.state.mode, model::Mode::DeployCollector);
  press(U'y');
  EXPECT_EQ(app.state.status, "Deploying collector to 2 server(s)…");
  ASSERT_TRUE(settle_jobs());
  EXPECT_EQ(app.state.status, "Collector deploy: 2 ok.");
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    EXPECT_EQ(fleet[i].read_file(COLLECTOR), collector_text());
    EXPECT_EQ(fleet[i].run("stat -c '%a %U' /etc/cron.daily/tarnwick-stats"), "755 root\n");
    EXPECT_EQ(fleet[i].run("stat -c '%a' /var/lib/tarnwick"), "700\n");
    EXPECT_EQ(stored(ids_[i]).collector_ok, true);
  }

  // The daily run: one line for today; a second run the same day replaces it.
  const std::string today = trimmed(fleet[0].run("date +%F"));
  fleet[0].run(RUN_COLLECTOR);
  EXPECT_EQ(fleet[0].read_file(SPOOL), today + ",2,3,0\n");
  fleet[0].write_file(std::string(APT_FIXTURE),
                      "Inst libssl3 [3.0.1] (3.0.2 Debian-Security:12/stable-security [amd64])\n");
  fleet[0].run("touch /var/run/reboot-required; " + std::string(RUN_COLLECTOR));
  EXPECT_EQ(fleet[0].read_file(SPOOL), today + ",1,1,1\n");
  EXPECT_EQ(fleet[0].run("stat -c '%a' /var/lib/tarnwick/history.csv"), "600\n");
  // Without apt-get the line holds no pending updates; never more than 400 lines are kept.
  std::string old;
  for (int day = 0; day < 450; ++day) {
    old += model::format_date(model::days_from_civil(2020, 1, 1) + day) + ",0,0,0\n";
  }
  fleet[1].write_file(SPOOL, old, "600");
  fleet[1].run(RUN_COLLECTOR);
  const std::vector<std::string> kept = lines_of(fleet[1].read_file(SPOOL));
  ASSERT_EQ(kept.size(), 400u);
  EXPECT_EQ(kept.front(), model::format_date(model::days_from_civil(2020, 1, 1) + 51) + ",0,0,0");
  EXPECT_EQ(kept.back(), today + ",0,0,0");
  // A spool line with a NUL byte or bytes that are not UTF-8 (a damaged file) is kept as it is,
  // whatever the locale: only today's line is replaced.
  const std::string kept_spool = fleet[1].read_file(SPOOL);
  const std::string odd = std::string("2019-05-05,1,1,0\0x\n", 19) + "2019-05-06,\xe9,2,0\n";
  fleet[1].write_file(SPOOL, odd + today + ",9,9,9\n", "600");
  fleet[1].run("export LANG=C.UTF-8 LC_ALL=C.UTF-8; " + std::string(RUN_COLLECTOR));
  EXPECT_EQ(fleet[1].read_file(SPOOL), odd + today + ",0,0,0\n");
  fleet[1].write_file(SPOOL, kept_spool, "600");

  // A full scan brings the samples into the store and the heatmap.
  app.state.view = model::View::Main;
  app::scan_tab(app, true);
  ASSERT_TRUE(settle_jobs());
  ASSERT_EQ(history(ids_[0]).size(), 1u);
  EXPECT_EQ(history(ids_[0])[0].date, today);
  EXPECT_EQ(history(ids_[0])[0].security, 1);
  EXPECT_EQ(history(ids_[0])[0].reboot, true);
  EXPECT_EQ(history(ids_[1]).size(), 400u);
  const std::int64_t day = *model::parse_date(today);
  app::open_heatmap(app, day);
  ASSERT_TRUE(app.state.heatmap);
  EXPECT_EQ(model::day_totals(*app.state.heatmap, day), (model::DayTotals{2, 1, 1}));
  const auto rows = screen();
  EXPECT_TRUE(row_with(rows, today + " — 1/2 servers behind, 1 security pending"));
  press(term::KeyCode::Esc);

  // Clearing the spool empties it on the servers; the stored history stays, and the next full
  // scan adds nothing until the collector runs again.
  app.state.view = model::View::Settings;
  press(U'x');
  ASSERT_EQ(app.state.mode, model::Mode::ClearSpool);
  press(U'y');
  EXPECT_EQ(app.state.status, "Clearing history on 2 server(s)…");
  ASSERT_TRUE(settle_jobs());
  EXPECT_EQ(app.state.status, "History clear: 2 ok.");
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    EXPECT_EQ(fleet[i].run("stat -c '%s' /var/lib/tarnwick/history.csv"), "0\n");
  }
  // Someone removes srv-b's collector: the next full scan says so.
  fleet[1].run("rm /etc/cron.daily/tarnwick-stats");
  app.state.view = model::View::Main;
  app::scan_tab(app, true);
  ASSERT_TRUE(settle_jobs());
  EXPECT_EQ(history(ids_[0]).size(), 1u);
  EXPECT_EQ(history(ids_[1]).size(), 400u);
  EXPECT_EQ(stored(ids_[0]).collector_ok, true);
  EXPECT_EQ(stored(ids_[1]).collector_ok, false);

  // Deploying again over an installed collector succeeds and keeps the spool.
  fleet[0].run(RUN_COLLECTOR);
  const std::string spool = fleet[0].read_file(SPOOL);
  fleet[0].write_file(COLLECTOR, "#!/bin/sh\n# an older collector\n", "700");
  app.state.view = model::View::Settings;
  press(U'c');
  press(U'y');
  ASSERT_TRUE(settle_jobs());
  EXPECT_EQ(app.state.status, "Collector deploy: 2 ok.");
  EXPECT_EQ(fleet[0].read_file(COLLECTOR), collector_text());
  EXPECT_EQ(fleet[0].run("stat -c '%a' /etc/cron.daily/tarnwick-stats"), "755\n");
  EXPECT_EQ(fleet[0].read_file(SPOOL), spool);
  EXPECT_EQ(stored(ids_[1]).collector_ok, true);

  // A spool that cannot be emptied is a failure, not "cleared"; the other server still clears.
  fleet[1].write_file(SPOOL, "2026-01-02,1,3,0\n", "600");
  fleet[1].run(
      "mount --bind /var/lib/tarnwick /var/lib/tarnwick && "
      "mount -o remount,bind,ro /var/lib/tarnwick");
  press(U'x');
  press(U'y');
  ASSERT_TRUE(settle_jobs());
  EXPECT_EQ(app.state.status, "History clear: 1 ok, 1 failed.");
  EXPECT_EQ(fleet[0].read_file(SPOOL), "");
  EXPECT_EQ(fleet[1].read_file(SPOOL), "2026-01-02,1,3,0\n");
  EXPECT_NE(stored(ids_[1]).scan_error.value_or("").find("Read-only file system"),
            std::string::npos)
      << stored(ids_[1]).scan_error.value_or("");
}

// Accounts with homes in every state, an orphaned directory, and links an account planted to
// lead a root du out of its home.
constexpr const char* HOMES_SETUP = R"sh(set -eu
useradd -m -s /bin/bash alice
head -c 1048576 /dev/zero > /home/alice/blob
chown alice: /home/alice/blob
useradd -m -s /bin/bash busy
setsid runuser -u busy -- sleep 600 </dev/null >/dev/null 2>&1 &
useradd -M -d /home/ghost -s /bin/bash ghost
mkdir /home/olduser
head -c 2097152 /dev/zero > /home/olduser/data
useradd -m -s /bin/bash mallory
ln -s / /home/mallory/root-link
ln -s /usr /home/mallory/usr-link
useradd -M -d /home/mallory/svc -s /bin/bash svc
ln -s /usr /home/mallory/svc
useradd -M -d /home/mallory/svc2/ -s /bin/bash slashy
ln -s /usr/share /home/mallory/svc2
ln -s /usr /home/linked
i=0
while ! pgrep -u busy sleep >/dev/null && [ "$i" -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
)sh";

TEST_F(HistoryAndHomesOnFleet, HomesAuditOfHomesInUseMissingOrphanedAndPlantedLinks) {
  Fleet fleet(2);
  fleet[0].run(HOMES_SETUP);
  fleet[1].add_account({.name = "alice"});
  const std::int64_t usr_kib = std::stoll(fleet[0].run("du -skx /usr | cut -f1"));
  ASSERT_GT(usr_kib, 50000);

  app::App& app = start_app(fleet);
  press(U'h');
  ASSERT_EQ(app.state.view, model::View::Homes);
  ASSERT_TRUE(app.state.homes);
  EXPECT_EQ(app.state.homes->still_reporting, 2);
  EXPECT_EQ(app.state.status, "Measuring home directories on 2 server(s)…");
  ASSERT_TRUE(settle_jobs());
  EXPECT_EQ(app.state.status, "Homes audit: 2 ok.");
  EXPECT_EQ(app.state.homes->still_reporting, 0);

  const auto entry = [&](const std::string& server,
                         const std::string& name) -> const model::HomesEntry* {
    for (const model::HomesEntry& e : app.state.homes->entries) {
      if (e.server == server && e.name == name) return &e;
    }
    return nullptr;
  };
  const model::HomesEntry* alice = entry("srv-a", "alice");
  ASSERT_TRUE(alice);
  EXPECT_GE(alice->size_kb, 1024);
  EXPECT_LT(alice->size_kb, 1200);
  EXPECT_FALSE(alice->busy || alice->missing || alice->orphan);
  ASSERT_TRUE(entry("srv-a", "busy"));
  EXPECT_TRUE(entry("srv-a", "busy")->busy);
  ASSERT_TRUE(entry("srv-a", "ghost"));
  EXPECT_TRUE(entry("srv-a", "ghost")->missing);
  EXPECT_EQ(entry("srv-a", "ghost")->size_kb, 0);
  const model::HomesEntry* olduser = entry("srv-a", "olduser");
  ASSERT_TRUE(olduser);
  EXPECT_TRUE(olduser->orphan);
  EXPECT_EQ(olduser->path, "/home/olduser");
  EXPECT_GE(olduser->size_kb, 2048);
  // The links an account planted are never followed: its own home holds only small links, and
  // the homes that lead out of it (one written with a trailing slash) are not measured.
  ASSERT_TRUE(entry("srv-a", "mallory"));
  EXPECT_LT(entry("srv-a", "mallory")->size_kb, 200);
  for (const char* name : {"svc", "slashy"}) {
    ASSERT_TRUE(entry("srv-a", name)) << name;
    EXPECT_EQ(entry("srv-a", name)->size_kb, 0) << name;
    EXPECT_FALSE(entry("srv-a", name)->missing) << name;
  }
  ASSERT_TRUE(entry("srv-a", "linked"));
  EXPECT_TRUE(entry("srv-a", "linked")->orphan);
  EXPECT_EQ(entry("srv-a", "linked")->size_kb, 0);
  EXPECT_FALSE(entry("srv-a", "mallory")->orphan);  // its home, not an orphan
  ASSERT_TRUE(entry("srv-b", "alice"));
  EXPECT_FALSE(entry("srv-b", "olduser"));
  // Everything but root's home, which is this machine's own /root.
  std::int64_t total = 0;
  for (const model::HomesEntry& e : app.state.homes->entries) {
    if (e.name != "root") total += e.size_kb;
  }
  EXPECT_LT(total, usr_kib / 4) << "a du followed a link out of a home";

  // On screen: rows by server, then account, states in their colours.
  ui::Buffer buf(120, 40);
  ui::draw_frame(buf, app.state);
  std::vector<std::string> rows = ui::testing::buffer_lines(buf);
  const auto find = [&](std::string_view text) {
    for (int y = 0; y < buf.height(); ++y) {
      if (rows[static_cast<std::size_t>(y)].find(text) != std::string::npos) return y;
    }
    return -1;
  };
  EXPECT_GE(find("Grouped by server, then account   (t to switch)"), 0);
  const std::string srv_a = "  srv-a" + std::string(16, ' ');
  const int busy_row = find(srv_a + "busy ");
  const int ghost_row = find(srv_a + "ghost ");
  const int orphan_row = find(srv_a + "olduser ");
  ASSERT_GE(busy_row, 0);
  ASSERT_GE(ghost_row, 0);
  ASSERT_GE(orphan_row, 0);
  EXPECT_NE(rows[static_cast<std::size_t>(busy_row)].find(" in use"), std::string::npos);
  EXPECT_NE(rows[static_cast<std::size_t>(ghost_row)].find(" no home"), std::string::npos);
  EXPECT_NE(rows[static_cast<std::size_t>(orphan_row)].find("/home/olduser"), std::string::npos);
  EXPECT_NE(rows[static_cast<std::size_t>(orphan_row)].find(" orphan"), std::string::npos);
  EXPECT_EQ(buf.cell(2, busy_row)->style.fg, ui::Color(ui::Named::Cyan));
  EXPECT_EQ(buf.cell(2, ghost_row)->style.fg, ui::Color(ui::Named::DarkGray));
  EXPECT_EQ(buf.cell(2, orphan_row)->style.fg, ui::Color(ui::Named::Yellow));
  EXPECT_LT(busy_row, ghost_row);
  EXPECT_LT(ghost_row, orphan_row);

  // Grouping twice gives the first order; a refresh gives the same list again.
  std::vector<std::string> first;
  for (const model::HomesEntry& e : app.state.homes->entries) first.push_back(e.server + e.name);
  press(U't');
  press(U't');
  std::vector<std::string> again;
  for (const model::HomesEntry& e : app.state.homes->entries) again.push_back(e.server + e.name);
  EXPECT_EQ(again, first);
  press(U'r');
  EXPECT_TRUE(app.state.homes->entries.empty());
  EXPECT_EQ(app.state.homes->still_reporting, 2);
  ASSERT_TRUE(settle_jobs());
  std::vector<std::string> refreshed;
  for (const model::HomesEntry& e : app.state.homes->entries) {
    refreshed.push_back(e.server + e.name);
  }
  EXPECT_EQ(refreshed, first);
  fleet[0].run("pkill -u busy sleep || true");
}

}  // namespace
}  // namespace tarnwick::fleet
