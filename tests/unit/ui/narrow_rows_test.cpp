// Server rows wider than the matrix box keep the name, the status and the markers and give up
// address, OS and date first; rows that fit are drawn in full.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen_fixture.hpp"
#include "ui/palette.hpp"

namespace tarnwick::ui {
namespace {

using testing::row_text;

class NarrowRows : public testing::ScreenTest {
 protected:
  // A sudo tab whose servers log in as root (so are active), except db1 and mail: web1 busy,
  // db1 with a failed scan, mail without any sudo password, app1 with security updates, a
  // reboot flag and no collector, gw1 pinged, ns1 with a key change not recorded, vpn1 with a
  // failed scan and a reboot flag. All but mail have OS facts and a date.
  void seed() {
    const auto t = tab("prod");
    ok(store::set_tab_sudo(db(), t, true));
    ok(store::set_tab_user(db(), t, "admin"));
    web1_ = server(t, "web1.example.com", "10.0.0.1");
    const auto db1 = server(t, "db1", "10.0.0.2");
    server(t, "mail", "10.0.0.3");
    const auto app1 = server(t, "app1", "10.0.0.4");
    gw1_ = server(t, "gw1", "10.0.0.5");
    ns1_ = server(t, "ns1", "10.0.0.6");
    const auto vpn1 = server(t, "vpn1", "10.0.0.7");
    store::SystemFacts facts;
    facts.os_version = "12.11 (bookworm)";
    for (const auto s : {web1_, db1, app1, gw1_, ns1_, vpn1}) {
      ok(store::set_server_user(db(), s, std::string("root")));
    }
    ok(store::set_server_user(db(), db1, std::nullopt));
    for (const auto s : {web1_, db1, app1, gw1_, ns1_, vpn1}) {
      store::SystemFacts own = facts;
      own.reboot = s == app1 || s == vpn1;
      ok(store::set_server_facts(db(), s, own));
      ok(store::set_server_updates(db(), s, s == app1 ? 3 : 0, s == app1 ? 1 : 0,
                                   std::string("2026-12-13 22:54:37")));
    }
    ok(store::set_server_collector(db(), app1, false));
    ok(store::set_server_scan_error(db(), db1,
                                    std::string("ssh: connect to host 10.0.0.2 port 22: refused")));
    ok(store::set_server_scan_error(db(), vpn1,
                                    std::string("sudo: a terminal is required to read")));
    unlock();
    load();
    state().unrecorded_servers.insert(ns1_);
    state().cursor = 99;  // no highlighted row
    state().busy_servers.insert(web1_);
    state().tick = 4;
    state().ping_results[gw1_] = {true, 12};
  }
  std::vector<std::string> matrix_rows(const Buffer& buf) {
    std::vector<std::string> rows;
    for (int y = 5; y < 12; ++y) rows.push_back(row_text(buf, y));
    return rows;
  }
  std::int64_t web1_ = 0;
  std::int64_t gw1_ = 0;
  std::int64_t ns1_ = 0;
};

// The matrix box has 40 columns inside: the name, then what needs attention.
TEST_F(NarrowRows, At80x24TheStatusAndMarkersComeBeforeTheAddress) {
  seed();
  const Buffer buf = render(80, 24);
  const std::vector<std::string> expected{
      "│▾ ● app1          ↑3 ⚠1  ⟳reboot  ✗stats││User admin                          │",
      "│▾ ● db1  ✗ ssh: connect to host 10.0.0.…││Sudo on                             │",
      "│▾ ● gw1             12ms  10.0.0.5      ││Servers 7                           │",
      "│▾ ● mail            no sudo password (p)││Vault unlocked                      │",
      "│▾ ● ns1          ✗ not recorded — rescan││                                    │",
      "│▾ ● vpn1  ✗ sudo: a terminal i…  ⟳reboot│└────────────────────────────────────┘",
      "│▾ ● web1.example.…  .. working  10.0.0.1│┌ Keys (k) ──────────────────────────┐",
  };
  EXPECT_EQ(matrix_rows(buf), expected);
  EXPECT_EQ(testing::style_of(buf, 10, "⟳reboot"), palette::DANGER_BOLD);
  EXPECT_EQ(testing::style_of(buf, 10, "✗ sudo"), testing::fg(Named::Red));
  EXPECT_EQ(testing::style_of(buf, 5, "✗stats"), testing::fg(Named::Red));
  EXPECT_EQ(testing::style_of(buf, 7, "12ms"), testing::fg(Named::Green));
  EXPECT_EQ(testing::style_of(buf, 7, "10.0.0.5"), testing::fg(Named::DarkGray));
}

// 80 columns inside: the address, the login user and the OS follow as far as they fit whole;
// mail's row fits and keeps its columns.
TEST_F(NarrowRows, At120x40TheAddressAndFactsFollowAsFarAsTheyFit) {
  seed();
  const std::vector<std::string> expected{
      "│▾ ● app1              ↑3 ⚠1  ⟳reboot  ✗stats  10.0.0.4  as root                 ││User "
      "admin                          │",
      "│▾ ● db1               ✗ ssh: connect to host 10.0.0.2…  10.0.0.2                ││Sudo on  "
      "                           │",
      "│▾ ● gw1               12ms  10.0.0.5  as root  12.11 (bookworm)                 ││Servers "
      "7                           │",
      "│▾ ● mail              10.0.0.3        no sudo password (p)                      ││Vault "
      "unlocked                      │",
      "│▾ ● ns1               ✗ not recorded — rescan  10.0.0.6  as root                ││         "
      "                           │",
      "│▾ ● vpn1              ✗ sudo: a terminal is required …  ⟳reboot  10.0.0.7       "
      "│└────────────────────────────────────┘",
      "│▾ ● web1.example.com  .. working  10.0.0.1  as root  12.11 (bookworm)           │┌ Keys "
      "(k) ──────────────────────────┐",
  };
  EXPECT_EQ(matrix_rows(render(120, 40)), expected);
}

// With room for every piece the row keeps its columns, OS and date included.
TEST_F(NarrowRows, AWideBoxShowsTheFullRow) {
  seed();
  const Buffer buf = render(200, 40);
  std::string row = row_text(buf, 5);
  row.erase(row.find_last_not_of(' ', row.find("││") - 1) + 1);
  EXPECT_EQ(row,
            "│▾ ● app1              10.0.0.4        as root 12.11 (bookworm) · 2026-12-13 "
            "22:54:37   ↑3 ⚠1  ⟳reboot  ✗stats");
}

}  // namespace
}  // namespace tarnwick::ui
