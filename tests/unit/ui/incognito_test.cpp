// Incognito mode hides every host name and address of the fleet wherever a text names one.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "screen_fixture.hpp"
#include "ui/masking.hpp"

namespace tarnwick::ui {
namespace {

using testing::find_row;

std::vector<store::Tab> fleet(std::vector<std::pair<std::string, std::string>> servers) {
  store::Tab tab;
  for (auto& [host, ip] : servers) {
    store::Server server;
    server.ssh_hostname = std::move(host);
    server.ip = std::move(ip);
    tab.servers.push_back(std::move(server));
  }
  return {std::move(tab)};
}

TEST(MaskFleetNames, EveryOccurrenceOfANameOfTheFleet) {
  const std::vector<store::Tab> tabs = fleet(
      {{"web1.example", "10.0.0.1"}, {"web10.example", "10.0.0.10"}, {"db", "fe80::1"}, {"", ""}});
  const std::string web1 = mask_host("web1.example");
  const std::string ip1 = mask_ip("10.0.0.1");
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"ssh: connect to host 10.0.0.1 port 22: Connection refused",
       "ssh: connect to host " + ip1 + " port 22: Connection refused"},
      {"Reboot web1.example (10.0.0.1) now?", "Reboot " + web1 + " (" + ip1 + ") now?"},
      {"10.0.0.10 and web10.example",
       mask_ip("10.0.0.10") + " and " + mask_host("web10.example")},  // the longer wins
      {"could not resolve WEB1.EXAMPLE.", "could not resolve " + web1 + "."},
      {"10.0.0.15 and web1.example.org", "10.0.0.15 and " + web1 + ".org"},
      {"db, mydb, db2, [fe80::1]:22",
       mask_host("db") + ", mydb, db2, [" + mask_ip("fe80::1") + "]:22"},
      {"nothing to hide", "nothing to hide"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FleetNames(tabs).mask(c.text), c.want) << c.text;
}

class IncognitoTest : public testing::ScreenTest {
 protected:
  // Every host name and address of the fleet, none of which may appear on screen.
  const std::vector<std::string> names{"web1.example", "10.1.0.5", "db1.example", "10.1.0.9"};

  void seed() {
    const auto t = tab("prod");
    const auto web_id = server(t, "web1.example", "10.1.0.5");
    const auto db_id = server(t, "db1.example", "10.1.0.9");
    user(web_id, "deploy");
    user(db_id, "postgres");
    ok(store::set_server_scan_error(
        db(), db_id,
        std::string("ssh: connect to host 10.1.0.9 port 22: Connection refused\r\n"
                    "(db1.example did not answer)")));
    unlock();
    load();
    state().incognito = true;
    state().status = "Rebooting web1.example (10.1.0.5)…";
  }

  const store::Server& named(std::string_view host) {
    for (const store::Server& server : state().tabs.at(0).servers) {
      if (server.ssh_hostname == host) return server;
    }
    throw std::logic_error("no such server");
  }

  void expect_no_fleet_name(const Buffer& buf, std::string_view what) {
    for (const std::string& name : names) {
      EXPECT_EQ(find_row(buf, name), -1) << name << " shows with " << what;
    }
  }
};

TEST_F(IncognitoTest, NoNameOfTheFleetWithScanErrorsInfoPaneOrRebootDialog) {
  seed();
  Buffer buf = render(140, 40);
  expect_no_fleet_name(buf, "the scan error in the matrix");
  // Cut to 30 columns in the matrix: the masked address starts, the real one would fit.
  EXPECT_NE(find_row(buf, "✗ ssh: connect to host 192.0.2."), -1);
  EXPECT_NE(find_row(buf, "Rebooting " + mask_host("web1.example")), -1);

  const store::Server& db = named("db1.example");
  model::ServerInfo info;
  info.server_id = db.id;
  info.ssh_hostname = db.ssh_hostname;
  info.ip = db.ip;
  info.scan_error = db.scan_error;
  info.comment = "behind db1.example's firewall";
  state().question = info;
  buf = render(140, 40);
  expect_no_fleet_name(buf, "the info pane");
  EXPECT_NE(find_row(buf, "(" + mask_host("db1.example") + " did not answer)"), -1);
  EXPECT_NE(find_row(buf, "behind " + mask_host("db1.example") + "'s firewall"), -1);

  state().question = std::monostate{};
  state().mode = model::Mode::RebootOne;
  const store::Server& web = named("web1.example");
  state().question =
      model::ConfirmTarget{web.tab_id, "prod", {{web.id, web.ssh_hostname, web.ip, false}}};
  buf = render(140, 40);
  expect_no_fleet_name(buf, "the reboot dialog");
  EXPECT_NE(find_row(buf, "Reboot " + mask_host("web1.example")), -1);

  // Off again: everything as stored.
  state().incognito = false;
  buf = render(140, 40);
  EXPECT_NE(find_row(buf, "Reboot web1.example (10.1.0.5) now?"), -1);
  EXPECT_NE(find_row(buf, "ssh: connect to host 10.1.0.9"), -1);
}

}  // namespace
}  // namespace tarnwick::ui
