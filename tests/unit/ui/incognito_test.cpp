// Incognito mode hides every host name, address, login user and key name of the fleet wherever
// a text names one.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "model/heatmap.hpp"
#include "screen_fixture.hpp"
#include "textarea/text_input.hpp"
#include "ui/masking.hpp"

namespace tarnwick::ui {
namespace {

using testing::find_row;

// Builds one tab whose servers carry only a host name and an address, which is all the masking
// tests below need.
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
  // Each case builds FleetNames from the tabs alone, with no keys passed.
  for (const auto& c : cases) EXPECT_EQ(FleetNames(tabs).mask(c.text), c.want) << c.text;
}

// Login users of any tab or server become "user". "root" stays, since the second tab uses it. Keys
// are replaced by "key-N", numbered in the order they are passed to the constructor.
TEST(MaskFleetNames, LoginUsersKeyNamesAndTheNameSudoCannotResolve) {
  std::vector<store::Tab> tabs = fleet({{"web1.example", "10.0.0.1"}, {"db", "10.0.0.2"}});
  tabs[0].ssh_user = "ghost";
  tabs[0].servers[0].login_user = "ghost";
  tabs[0].servers[1].ssh_user = "nosudo";
  tabs[0].servers[1].login_user = "nosudo";
  // The second tab has no servers; it only adds "root" as a tab user.
  tabs.push_back(store::Tab{});
  tabs[1].ssh_user = "root";
  store::KeyringKey work;
  work.name = "work.pub";
  store::KeyringKey login;
  login.name = "ops::fleet-login";
  store::KeyringKey login_short;
  login_short.name = "ops";
  const FleetNames names(tabs, {work, login, login_short});
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"ghost@10.0.0.1: Permission denied", "user@" + mask_ip("10.0.0.1") + ": Permission denied"},
      {"nosudo is not in the sudoers file.", "user is not in the sudoers file."},
      // Users and keys compare exactly: other words and other cases stay.
      {"ghostly Ghost nosudo2", "ghostly Ghost nosudo2"},
      // Every server has root: the name tells nothing.
      {"root@10.0.0.2", "root@" + mask_ip("10.0.0.2")},
      {"Add 'work.pub' to deploy on 3 server(s)?", "Add 'key-1' to deploy on 3 server(s)?"},
      {"Added key 'ops::fleet-login' to the keyring.", "Added key 'key-2' to the keyring."},
      {"ops team", "key-3 team"},
      {"sudo: unable to resolve host fake213: Name or service not known",
       "sudo: unable to resolve host " + mask_host("fake213") + ": Name or service not known"},
      {"sudo: unable to resolve host DB", "sudo: unable to resolve host " + mask_host("db")},
      {"unable to resolve host ", "unable to resolve host "},
  };
  // A host named after "unable to resolve host" is masked even when no server has that name, and
  // it is lowercased first: "DB" becomes mask_host("db"). With nothing after the phrase the text
  // stays unchanged.
  for (const auto& c : cases) EXPECT_EQ(names.mask(c.text), c.want) << c.text;
}

class IncognitoTest : public testing::ScreenTest {
 protected:
  // Every host name and address of the fleet, none of which may appear on screen.
  const std::vector<std::string> names{"web1.example", "10.1.0.5", "db1.example", "10.1.0.9"};

  // Writes to the store before unlock() and load(), so the loaded servers carry the scan error
  // that named() later reads. The scan error, the status and the info pane each name the hosts in
  // free text.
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

  // Looks up a server of the first tab by host name. It throws logic_error when none matches,
  // which fails the test instead of returning a reference to nothing.
  const store::Server& named(std::string_view host) {
    for (const store::Server& server : state().tabs.at(0).servers) {
      if (server.ssh_hostname == host) return server;
    }
    throw std::logic_error("no such server");
  }

  // find_row gives -1 when the text is on no row, so every name must be missing from the whole
  // screen.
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

  // The info pane is built from the stored server, so the masking must cover its scan error and a
  // comment that names the host.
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

  // The info question is cleared before the reboot dialog is set up, so only one question is on
  // screen at a time.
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

// Every screen and question of a fleet whose names stand in free texts: none of them shows.
class IncognitoWalk : public testing::ScreenTest {
 protected:
  // Besides hosts and addresses, this list covers login users, key names and the unresolved host
  // from a sudo error. "fleet-login" matches a part of a key name.
  const std::vector<std::string> secrets{"web1.example", "10.1.0.5", "db1.example", "10.1.0.9",
                                         "ghost",        "nosudo",   "work.pub",    "fleet-login",
                                         "fake213"};
  // Kept from seed() so the heatmap below can name the web server as its only subject.
  std::int64_t web_id = 0;

  void seed() {
    const auto t = tab("prod");
    ok(store::set_tab_user(db(), t, "ghost"));
    web_id = server(t, "web1.example", "10.1.0.5");
    const auto db_id = server(t, "db1.example", "10.1.0.9");
    ok(store::set_server_user(db(), db_id, "nosudo"));
    user(web_id, "deploy");
    user(web_id, "ghost");
    user(db_id, "nosudo");
    keyring_key("work.pub", "AAAAwork", "ghost@laptop");
    keyring_key("ops::fleet-login", "AAAAfleet");
    // Scan errors, a comment and the status name users, keys and hosts in free text; each must be
    // masked where it is drawn.
    ok(store::set_server_scan_error(db(), web_id, "ghost@10.1.0.5: Permission denied (publickey)."));
    ok(store::set_server_scan_error(db(), db_id,
                                    "sudo: unable to resolve host fake213: Name or service not "
                                    "known\nnosudo is not in the sudoers file."));
    ok(store::set_server_comment(db(), web_id, "ghost keeps work.pub on db1.example"));
    unlock();
    load();
    state().incognito = true;
    state().status = "Added key 'ops::fleet-login' to the keyring.";
  }

  // The screen as it stands, and with each question that can be asked over it.
  void expect_hidden(std::string_view what) {
    const Buffer buf = render(160, 45);
    for (const std::string& secret : secrets) {
      EXPECT_EQ(find_row(buf, secret), -1) << secret << " shows with " << what;
    }
  }

  // Sets the mode, the typed input and the question together, then resets all three. Each prompt
  // is therefore checked over the plain screen, and the next ask starts clean. The typed text
  // often holds a secret, so the input line must be masked too.
  void ask(model::Mode mode, std::string_view typed, model::OpenQuestion question,
           std::string_view what) {
    state().mode = mode;
    state().input = textarea::TextInput(typed);
    state().question = std::move(question);
    expect_hidden(what);
    state().mode.reset();
    state().input = textarea::TextInput();
    state().question = std::monostate{};
  }
};

TEST_F(IncognitoWalk, NoNameOfTheFleetOnAnyScreenOrQuestion) {
  seed();
  // Outside incognito every name is there to be hidden.
  state().incognito = false;
  const Buffer plain = render(160, 45);
  EXPECT_NE(find_row(plain, "Added key 'ops::fleet-login'"), -1);
  EXPECT_NE(find_row(plain, "ghost@10.1.0.5: Permission"), -1);
  state().incognito = true;

  expect_hidden("the matrix, the keys panel and a status naming a key");
  const Buffer masked = render(160, 45);
  // Keys are numbered in the keyring's order as loaded, which here makes ops::fleet-login the
  // first.
  EXPECT_NE(find_row(masked, "Added key 'key-1' to the keyring."), -1) << "in keyring order";
  EXPECT_NE(find_row(masked, "user@" + mask_ip("10.1.0.5") + ": Permission"), -1);

  // Checks the info pane of each server, since each holds a different scan error or comment.
  for (const store::Server& server : state().tabs.at(0).servers) {
    model::ServerInfo info;
    info.server_id = server.id;
    info.ssh_hostname = server.ssh_hostname;
    info.ip = server.ip;
    info.scan_error = server.scan_error;
    info.comment = server.comment.value_or("");
    state().question = info;
    expect_hidden("the info pane of " + server.ssh_hostname);
  }
  state().question =
      model::KeyView{"ghost", {{"ssh-ed25519", "AAAAwork", "ghost@laptop", true}}, 0};
  expect_hidden("the account key list");
  state().question = std::monostate{};

  state().keys_focus = true;
  expect_hidden("the focused keys panel");
  state().keys_focus = false;

  // The filter is checked both while it is being typed and as the badge shown afterwards.
  state().filter_editing = true;
  state().filter = "ghost";
  expect_hidden("the filter being typed");
  state().filter_editing = false;
  expect_hidden("the filter badge");
  state().filter.clear();

  state().view = model::View::Settings;
  expect_hidden("the settings");
  // The tab user prompt is asked over the settings view.
  ask(model::Mode::TabUser, "ghost", {}, "the tab login user prompt");
  state().view = model::View::Heatmap;
  // A heatmap with one subject and no samples; selecting subject 0 moves to the single-server
  // view, which names that host.
  state().heatmap = model::build_heatmap({{web_id, "web1.example"}}, {}, 20000);
  expect_hidden("the heatmap");
  state().heatmap->subject = 0;
  expect_hidden("the heatmap of one server");
  state().view = model::View::Homes;
  state().homes = model::HomesAudit{{{"web1.example", "ghost", "/home/ghost", 4, 0}}, 0};
  expect_hidden("the homes");
  state().homes->group_by_account = true;
  expect_hidden("the homes by account");
  // The remaining checks run over the main view.
  state().view = model::View::Main;

  state().mode = model::Mode::Help;
  expect_hidden("the help");
  state().mode.reset();

  const store::Server& web = state().tabs.at(0).servers.at(0);
  const model::ConfirmTarget target{web.tab_id, "prod", {{web.id, web.ssh_hostname, web.ip, true}}};
  store::KeyringKey work = state().keyring.at(0);
  // Each prompt gets a secret as its typed text; the last three questions reuse one confirm target
  // naming the web server.
  ask(model::Mode::ServerUser, "nosudo", {}, "the server login user prompt");
  ask(model::Mode::RenameKey, "ops::fleet-login", {}, "the rename-key prompt");
  ask(model::Mode::NameKey, "work.pub", {}, "the name-key prompt");
  ask(model::Mode::ServerComment, "web1.example spare", {}, "the comment prompt");
  ask(model::Mode::FillDown, "",
      model::PendingFill{work, "ghost", true, target, "Add 'work.pub' to ghost on 3 server(s)?"},
      "the fill-down question");
  ask(model::Mode::DeleteAccount, "gho",
      model::AccountQuestion{{"ghost", web.id, 2, true}, target}, "the account deletion");
  ask(model::Mode::GroupChange, "", model::AccountQuestion{{"nosudo", web.id, 1, false}, target},
      "the group change");
  ask(model::Mode::NewAccount, "ghost", model::AccountQuestion{{"", web.id, 1, false}, target},
      "the new account prompt");
  ask(model::Mode::RebootOne, "", target, "the reboot question");
  ask(model::Mode::DeleteServer, "", target, "the server deletion");
  ask(model::Mode::RebootAll, "prod", target, "the tab reboot");
}

}  // namespace
}  // namespace tarnwick::ui
