/*
 * Tests the server matrix: server rows and their status pieces, account rows with one cell per
 * keyring key, the host column width, missing-key marks, cursor highlighting and scrolling, the
 * status box to the right, and the incognito masking functions. Most tests seed the store through
 * fixture helpers (tab, server, user, key_on, keyring_key) and call load(). They park the cursor
 * at 99 so no row is highlighted, render 200 x 40, and compare matrix lines read between the
 * borders at fixed coordinates.
 */
#include "ui/matrix.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "screen_fixture.hpp"
#include "ui/masking.hpp"
#include "ui/palette.hpp"

namespace tarnwick::ui {
namespace {

using testing::fg;
using testing::find_in_row;
using testing::find_row;
using testing::style_at;

// A 200 x 40 screen: the matrix box spans columns 0 to 161, its first line is row 5.
constexpr int WIDTH = 200;
constexpr int HEIGHT = 40;
constexpr int FIRST_LINE = 5;
constexpr int MATRIX_RIGHT = 161;

// Removes trailing blanks, turning an all-blank text into an empty one, so expected strings can
// end in padding and still match line().
std::string rtrim(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Pads by util::count_chars rather than byte size; a text already n or longer comes back
// unchanged.
std::string pad(std::string text, std::size_t n) {
  const std::size_t count = util::count_chars(text);
  if (count < n) text.append(n - count, ' ');
  return text;
}

// The start of a server row for a host and address shorter than their columns.
std::string server_start(const std::string& host, const std::string& ip,
                         const std::string& marks = "") {
  // "▾" for an expanded server, the optional mark column, the status dot, the host padded to the
  // default 12-column width, two spaces, and the address padded to 16.
  return "▾ " + marks + "● " + pad(host, 12) + "  " + pad(ip, 16);
}

// Reads matrix lines at fixed coordinates that hold only on the 200 x 40 screen from render().
class MatrixTest : public testing::ScreenTest {
 protected:
  // Matrix line i (0 is the first row inside the box), without the border, trailing blanks
  // removed.
  std::string line(const Buffer& buf, int i) {
    std::string text;
    // Column 0 is the left border and MATRIX_RIGHT the right one, so columns 1 to 160 are read.
    for (int x = 1; x < MATRIX_RIGHT; ++x) text += buf.cell(x, FIRST_LINE + i)->symbol();
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  Style style_on_line(const Buffer& buf, int i, std::string_view text) {
    return testing::style_of(buf, FIRST_LINE + i, text);
  }
  Buffer render() { return ScreenTest::render(WIDTH, HEIGHT); }
};

// One server-row scenario: seed writes to the store before load, adjust edits the loaded AppState,
// and expected is the whole first matrix line.
struct ServerCase {
  std::string what;
  std::function<void(MatrixTest&, std::int64_t tab, std::int64_t server)> seed;
  std::function<void(model::AppState&, std::int64_t server)> adjust;
  std::string expected;
  // Pieces whose first character must have the given style.
  std::vector<std::pair<std::string, Style>> styles;
};

// Every case gets its own tab and server, so store data from earlier cases never reaches the row
// being checked.
TEST_F(MatrixTest, ServerRowPiecesInEveryState) {
  const std::string start = server_start("web1", "10.0.0.1");
  auto none = [](MatrixTest&, std::int64_t, std::int64_t) {};
  auto keep = [](model::AppState&, std::int64_t) {};
  // The assertion keeps the substr(0, 29) expectation below tied to a 40-character line.
  const std::string forty = "connection refused by the remote host 22";  // 40 characters
  ASSERT_EQ(util::count_chars(forty), 40u);
  const std::vector<ServerCase> cases{
      {"nothing known yet", none, keep, start, {{"●", fg(Named::DarkGray)}}},
      {"up to date",
       [](MatrixTest& t, auto, auto s) {
         t.ok(store::set_server_updates(t.db(), s, 0, 0, std::nullopt));
       },
       keep,
       start,
       {{"●", fg(Named::Green)}}},
      {"pending updates, none for security",
       [](MatrixTest& t, auto, auto s) {
         // Three pending updates, none for security, with a date: the dot and count turn yellow,
         // and the date is dimmed and placed before the count.
         t.ok(store::set_server_updates(t.db(), s, 3, 0, std::string("2024-05-01")));
       },
       keep,
       start + "2024-05-01   ↑3",
       {{"●", fg(Named::Yellow)}, {"↑3", fg(Named::Yellow)}, {"2024", fg(Named::DarkGray)}}},
      {"security updates",
       [](MatrixTest& t, auto, auto s) {
         // A single security update turns the dot and the count red and adds the ⚠ count in bold
         // danger style.
         t.ok(store::set_server_updates(t.db(), s, 3, 1, std::nullopt));
       },
       keep,
       start + "  ↑3 ⚠1",
       {{"●", fg(Named::Red)}, {"↑3", fg(Named::Red)}, {"⚠1", palette::DANGER_BOLD}}},
      {"reboot required and collector missing",
       [](MatrixTest& t, auto, auto s) {
         store::SystemFacts facts;
         facts.os_version = "Debian 12";
         facts.reboot = true;
         t.ok(store::set_server_facts(t.db(), s, facts));
         // A collector recorded as absent adds the ✗stats warning after the reboot mark; a present
         // one, in the next case, adds nothing.
         t.ok(store::set_server_collector(t.db(), s, false));
       },
       keep,
       start + "Debian 12   ⟳reboot  ✗stats",
       {{"⟳reboot", palette::DANGER_BOLD}, {"✗stats", fg(Named::Red)}}},
      {"collector present",
       [](MatrixTest& t, auto, auto s) { t.ok(store::set_server_collector(t.db(), s, true)); },
       keep,
       start,
       {}},
      {"long facts are shortened",
       [](MatrixTest& t, auto, auto s) {
         store::SystemFacts facts;
         facts.os_version = "Ubuntu 22.04.4 LTS (Jammy Jellyfish)";
         t.ok(store::set_server_facts(t.db(), s, facts));
         // With both the OS and the date set, each is shortened to 22 characters, 21 plus an
         // ellipsis, and joined by " · ". The OS alone gets 24.
         t.ok(store::set_server_updates(t.db(), s, 0, 0,
                                        std::string("2024-05-01 12:00:00 and more text")));
       },
       keep,
       start + "Ubuntu 22.04.4 LTS (J… · 2024-05-01 12:00:00 a…",
       {}},
      {"only the OS, up to 24 characters",
       [](MatrixTest& t, auto, auto s) {
         store::SystemFacts facts;
         facts.os_version = "Ubuntu 22.04.4 LTS (Jammy Jellyfish)";
         t.ok(store::set_server_facts(t.db(), s, facts));
       },
       keep,
       start + "Ubuntu 22.04.4 LTS (Jam…",
       {}},
      {"scan error: first line of a CR LF text, shortened",
       [forty](MatrixTest& t, auto, auto s) {
         // Only the first line of a CR LF text is shown: its 40 characters are cut to 29 plus an
         // ellipsis after the ✗.
         t.ok(store::set_server_scan_error(t.db(), s, forty + "\r\nsecond line"));
       },
       keep,
       start + "✗ " + forty.substr(0, 29) + "…",
       {{"✗", fg(Named::Red)}}},
      {"ping 49 ms",
       none,
       [](model::AppState& st, auto s) {
         // The four ping cases fix the colour thresholds: 49 ms green, 50 and 199 ms yellow, 200
         // ms red.
         st.ping_results[s] = {true, 49};
       },
       start + "49ms",
       {{"49ms", fg(Named::Green)}}},
      {"ping 50 ms",
       none,
       [](model::AppState& st, auto s) {
         st.ping_results[s] = {true, 50};
       },
       start + "50ms",
       {{"50ms", fg(Named::Yellow)}}},
      {"ping 199 ms",
       none,
       [](model::AppState& st, auto s) {
         st.ping_results[s] = {true, 199};
       },
       start + "199ms",
       {{"199ms", fg(Named::Yellow)}}},
      {"ping 200 ms",
       none,
       [](model::AppState& st, auto s) {
         st.ping_results[s] = {true, 200};
       },
       start + "200ms",
       {{"200ms", fg(Named::Red)}}},
      {"unreachable",
       none,
       [](model::AppState& st, auto s) {
         st.ping_results[s] = {false, 0};
       },
       start + "unreach",
       {{"unreach", fg(Named::Red)}}},
      {"busy, first spinner frame",
       none,
       [](model::AppState& st, auto s) {
         // The spinner frame follows tick: one dot at tick 3, two from tick 4, three at tick 11,
         // and one again at tick 12.
         st.busy_servers.insert(s);
         st.tick = 3;
       },
       start + ". working",
       {{". working", fg(Named::Yellow)}}},
      {"busy, second spinner frame, before a scan error",
       [](MatrixTest& t, auto, auto s) {
         t.ok(store::set_server_scan_error(t.db(), s, std::string("boom")));
       },
       [](model::AppState& st, auto s) {
         // While the server is busy, the stored scan error is not shown; only the spinner is.
         st.busy_servers.insert(s);
         st.tick = 4;
       },
       start + ".. working",
       {}},
      {"busy, third spinner frame",
       none,
       [](model::AppState& st, auto s) {
         st.busy_servers.insert(s);
         st.tick = 11;
       },
       start + "... working",
       {}},
      {"busy, spinner starts over",
       none,
       [](model::AppState& st, auto s) {
         st.busy_servers.insert(s);
         st.tick = 12;
       },
       start + ". working",
       {}},
      {"own login user",
       [](MatrixTest& t, auto, auto s) {
         // The row's login user is cut to 13 characters plus an ellipsis and drawn in magenta
         // after "as".
         t.ok(store::set_server_user(t.db(), s, std::string("deploy-automation-user")));
       },
       keep,
       start + "as deploy-automa… ",
       {{"as deploy", fg(Named::Magenta)}}},
      {"sudo without any password",
       [](MatrixTest& t, auto tab, auto) {
         // Sudo is on and the tab user is not root, but no sudo password is stored, so the row
         // asks for one with its key hint.
         t.ok(store::set_tab_sudo(t.db(), tab, true));
         t.ok(store::set_tab_user(t.db(), tab, "admin"));
       },
       keep,
       start + "no sudo password (p)",
       {{"no sudo", fg(Named::Gray)}}},
      {"sudo as root needs no password",
       [](MatrixTest& t, auto tab, auto s) {
         // Logging in as root turns off the sudo-password hint, even with sudo on for the tab.
         t.ok(store::set_tab_sudo(t.db(), tab, true));
         t.ok(store::set_server_user(t.db(), s, std::string("root")));
       },
       keep,
       start + "as root",
       {}},
  };
  for (const ServerCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto t = tab(c.what);
    const auto s = server(t, "web1", "10.0.0.1");
    c.seed(*this, t, s);
    // Unlocking before load lets stored secrets count as readable. Only the locked-server test
    // below skips this step.
    unlock();
    load();
    state().current_tab = state().tabs.size() - 1;
    model::rebuild_rows(state());
    state().cursor = 99;  // no highlighted row
    // Ping and busy state persist in AppState across cases and are cleared so that only adjust
    // sets them.
    state().ping_results.clear();
    state().busy_servers.clear();
    c.adjust(state(), s);
    const Buffer buf = render();
    // line() strips trailing blanks, so the expectation is trimmed the same way.
    EXPECT_EQ(line(buf, 0), rtrim(c.expected));
    for (const auto& [piece, style] : c.styles) {
      EXPECT_EQ(style_on_line(buf, 0, piece), style) << piece;
    }
    // Every case also checks the fixed styles: bold host, dimmed address and dimmed expand marker.
    EXPECT_EQ(style_on_line(buf, 0, "web1"), palette::BOLD);
    EXPECT_EQ(style_on_line(buf, 0, "10.0.0.1"), fg(Named::DarkGray));
    EXPECT_EQ(style_on_line(buf, 0, "▾"), fg(Named::DarkGray));
  }
}

TEST_F(MatrixTest, LockedServerWithAPasswordItCannotOpen) {
  const auto t = tab("prod");
  ok(store::set_tab_sudo(db(), t, true));
  const auto s = server(t, "web1", "10.0.0.1");
  // A stored sudo password blob that cannot be read while the vault is locked.
  ok(store::set_server_sudo_password(db(), s, store::Blob(40, 7)));
  server(t, "web2", "10.0.0.2");
  set_master_password();
  // A master password is set but load runs without unlock, so web1's stored password is out of
  // reach and the row shows "locked" instead of the hint.
  load();
  state().cursor = 99;
  const Buffer buf = render();
  EXPECT_EQ(line(buf, 0), server_start("web1", "10.0.0.1") + "locked");
  EXPECT_EQ(style_on_line(buf, 0, "locked"), fg(Named::Gray));
  EXPECT_EQ(line(buf, 1), server_start("web2", "10.0.0.2") + "no sudo password (p)");
}

// Every optional piece is present at once, pinning their left-to-right order: user, OS · date,
// ping, spinner, update counts, reboot, stats.
TEST_F(MatrixTest, PiecesComeInOrder) {
  const auto t = tab("prod");
  const auto s = server(t, "web1", "10.0.0.1");
  ok(store::set_server_user(db(), s, std::string("deploy")));
  store::SystemFacts facts;
  facts.os_version = "Debian 12";
  facts.reboot = true;
  ok(store::set_server_facts(db(), s, facts));
  ok(store::set_server_updates(db(), s, 5, 2, std::string("2024-05-01")));
  ok(store::set_server_collector(db(), s, false));
  // A collapsed server shows "▸" instead of "▾".
  ok(store::set_server_collapsed(db(), s, true));
  load();
  state().ping_results[s] = {true, 12};
  state().busy_servers.insert(s);
  const Buffer buf = render();
  EXPECT_EQ(line(buf, 0),
            "▸ ● web1          10.0.0.1        as deploy Debian 12 · 2024-05-01 "
            "12ms . working  ↑5 ⚠2  ⟳reboot  ✗stats");
}

// Seven rows: the server row and its six accounts, sorted by name, each with one cell per keyring
// key.
TEST_F(MatrixTest, AccountRowsWithKeyCellsAndGroupSpacing) {
  const auto t = tab("prod");
  const auto s = server(t, "web1", "10.0.0.1");
  // The first two keyring names share the part before "::" and the third does not; the wider gap
  // before the third cell is the group spacing checked here.
  keyring_key("prod::a", "AAAA");
  keyring_key("prod::b", "BBBB");
  keyring_key("test::c", "CCCC");
  const auto all = user(s, "alice");
  key_on(all, "AAAA");
  key_on(all, "BBBB");
  key_on(all, "CCCC");
  const auto some = user(s, "bob");
  key_on(some, "BBBB");
  // Three keys that are not in the keyring, shown as a red "!3" count beside the name.
  const auto unknown = user(s, "a-twenty-char-name-x");
  key_on(unknown, "XXXX");
  key_on(unknown, "YYYY");
  key_on(unknown, "ZZZZ");
  const auto longname = user(s, "exactly-eighteen-c-and-more");
  const auto many_unknown = user(s, "thirty-two-characters-long-name!");
  for (int k = 0; k < 100; ++k) key_on(many_unknown, "UNKNOWN" + std::to_string(k));
  user(s, "seventeen-chars-x");
  load();
  ASSERT_EQ(state().rows.size(), 7u);
  // Selects the second keyring key as the active column.
  state().active_key = 1;
  state().cursor = 99;
  const Buffer buf = render();
  // Accounts are ordered by name.
  EXPECT_EQ(line(buf, 1), "  a-twenty-ch…  !3  [ ] [ ]  [ ]");
  EXPECT_EQ(line(buf, 2), "  alice             [x] [x]  [x]");
  EXPECT_EQ(line(buf, 3), "  bob               [ ] [x]  [ ]");
  EXPECT_EQ(line(buf, 4), "  exactly-eighteen… [ ] [ ]  [ ]") << "a space before the first cell";
  EXPECT_EQ(line(buf, 5), "  seventeen-chars-x [ ] [ ]  [ ]") << "17 characters fit whole";
  // With a wider "!100" count, the name keeps only 10 characters plus the ellipsis.
  EXPECT_EQ(line(buf, 6), "  thirty-two…  !100 [ ] [ ]  [ ]") << "the name gives way to the count";
  EXPECT_EQ(style_on_line(buf, 1, "a-twenty"), fg(Named::Red));
  EXPECT_EQ(style_on_line(buf, 2, "alice"), Style{});

  // Cells begin at columns 21, 25 and 30; the extra column before the third is the group gap.
  const int first_cell = 1 + 20;  // border, "  ", the 18-character name column
  // A cell whose key is on the account takes its column's colour in bold; the active column adds
  // its own background.
  const std::vector<std::pair<int, Style>> cells{
      {first_cell, Style{.fg = Named::Green, .bold = true}},
      {first_cell + 4, Style{.fg = Named::Cyan, .bg = palette::ACTIVE_COLUMN, .bold = true}},
      {first_cell + 9, Style{.fg = Named::Magenta, .bold = true}},
  };
  for (const auto& [x, style] : cells) EXPECT_EQ(style_at(buf, x, FIRST_LINE + 2), style) << x;
  // The space after a cell carries no style, so the background is confined to the three-character
  // cell.
  EXPECT_EQ(style_at(buf, first_cell + 3, FIRST_LINE + 2), Style{}) << "the space after a cell";
  EXPECT_EQ(style_at(buf, first_cell, FIRST_LINE + 3), fg(Named::DarkGray));
  EXPECT_EQ(style_at(buf, first_cell + 4, FIRST_LINE + 3),
            (Style{.fg = Named::Cyan, .bg = palette::ACTIVE_COLUMN, .bold = true}));
  // The active column's background runs through every account row, including the unknown-keys row
  // where the cell is empty.
  EXPECT_EQ(style_at(buf, first_cell + 4, FIRST_LINE + 1),
            (Style{.fg = Named::DarkGray, .bg = palette::ACTIVE_COLUMN}));
  (void)longname;
}

TEST_F(MatrixTest, EmptyKeyringShowsNoKeys) {
  const auto t = tab("prod");
  user(server(t, "web1", "10.0.0.1"), "root");
  load();
  const Buffer buf = render();
  // With an empty keyring, the cell area holds one dimmed "(no keys)".
  EXPECT_EQ(line(buf, 1), "  root              (no keys)");
  EXPECT_EQ(style_on_line(buf, 1, "(no keys)"), fg(Named::DarkGray));
}

TEST_F(MatrixTest, HostColumnWidth) {
  struct Case {
    std::vector<std::string> hosts;
    bool incognito;
    int width;
  };
  const std::string long_host(45, 'h');
  // The width is at least 12, grows to the longest host (20 for a 20-character name), and stops at
  // 40. Incognito uses the 9-character masked names, which leaves 12.
  const std::vector<Case> cases{
      {{}, false, 12},
      {{"short"}, false, 12},
      {{"a-host-of-20-chars-x", "b"}, false, 20},
      {{"b", long_host}, false, 40},
      {{"b", long_host}, true, 12},  // masked names have 9 characters
  };
  for (const Case& c : cases) {
    const auto t = tab("t");
    for (const auto& host : c.hosts) server(t, host, "10.0.0.1");
    load();
    // Each case selects its own newest tab, so hosts from earlier cases are not measured.
    state().current_tab = state().tabs.size() - 1;
    state().incognito = c.incognito;
    EXPECT_EQ(host_column_width(state()), c.width) << c.hosts.size();
  }
}

TEST_F(MatrixTest, LongHostIsShortenedToTheColumn) {
  const auto t = tab("prod");
  // A 45-character host ending in a distinct letter, to show that the tail is cut off.
  const std::string long_host = std::string(44, 'h') + "z";
  server(t, long_host, "10.0.0.1");
  server(t, "a", "2001:db8:1234:5678::1");
  unlock();
  load();
  state().cursor = 99;
  const Buffer buf = render();
  // Rows are ordered by host, so "a" comes first. Its IPv6 address is cut to 15 characters plus an
  // ellipsis to fill the 16-column address field.
  EXPECT_EQ(line(buf, 0), "▾ ● " + pad("a", 40) + "  2001:db8:1234:5…");
  // In the 40-column host field the long host keeps 39 characters plus the ellipsis.
  EXPECT_EQ(line(buf, 1), "▾ ● " + std::string(39, 'h') + "…  10.0.0.1");
}

TEST_F(MatrixTest, MarkMissingMarksAndTheMissingLine) {
  const auto t = tab("prod");
  keyring_key("ops::a", "AAAA");
  keyring_key("ops::b", "BBBB");
  const auto has = server(t, "a-has", "10.0.0.1");
  key_on(user(has, "root"), "AAAA");
  const auto lacks = server(t, "b-lacks", "10.0.0.2");
  key_on(user(lacks, "root"), "BBBB");
  user(lacks, "deploy");
  server(t, "c-unscanned", "10.0.0.3");
  ok(store::set_tab_collapsed(db(), t, true));
  unlock();
  load();
  state().mark_missing = true;
  state().cursor = 99;
  Buffer buf = render();
  // The mark column shows blank when the server holds the active key, "*" when a scanned server
  // lacks it, and "?" when the server has no accounts to judge.
  EXPECT_EQ(line(buf, 0), "▸   ● " + pad("a-has", 12) + "  10.0.0.1");
  EXPECT_EQ(line(buf, 1), "▸ * ● " + pad("b-lacks", 12) + "  10.0.0.2");
  EXPECT_EQ(line(buf, 2), "▸ ? ● " + pad("c-unscanned", 12) + "  10.0.0.3");
  EXPECT_EQ(style_on_line(buf, 1, "*"), palette::DANGER_BOLD);
  EXPECT_EQ(style_on_line(buf, 2, "?"), fg(Named::DarkGray));
  // Counts servers lacking the active key out of those judged; the server without accounts is left
  // out, which gives 1/2.
  const int missing = find_row(buf, "Missing 1/2 active key");
  ASSERT_GT(missing, 0) << "the unscanned server is not counted";
  EXPECT_EQ(testing::style_of(buf, missing, "1/2"), fg(Named::Red));
  EXPECT_EQ(testing::style_of(buf, missing, " active key"), fg(Named::DarkGray));

  // Switching to the second key swaps which server lacks it.
  state().active_key = 1;
  buf = render();
  EXPECT_EQ(line(buf, 0), "▸ * ● " + pad("a-has", 12) + "  10.0.0.1");
  EXPECT_EQ(line(buf, 1), "▸   ● " + pad("b-lacks", 12) + "  10.0.0.2");

  // The filter limits the count to the servers it lets through, and a zero count turns green.
  state().filter = "b-lacks";
  model::rebuild_rows(state());
  buf = render();
  const int filtered = find_row(buf, "Missing 0/1 active key");
  ASSERT_GT(filtered, 0) << "only servers passing the filter count";
  EXPECT_EQ(testing::style_of(buf, filtered, "0/1"), fg(Named::Green));

  // Turning the marks off drops the mark column and the Missing line. The filter is still on, so
  // only b-lacks is shown.
  state().mark_missing = false;
  buf = render();
  EXPECT_EQ(line(buf, 0), "▸ ● " + pad("b-lacks", 12) + "  10.0.0.2");
  EXPECT_EQ(find_row(buf, "Missing"), -1);
}

// With no keyring keys the server gets "?", yet it is still counted as judged and not missing,
// which gives 0/1.
TEST_F(MatrixTest, MarkMissingWithoutKeysHasNoVerdict) {
  const auto t = tab("prod");
  user(server(t, "web1", "10.0.0.1"), "root");
  ok(store::set_tab_collapsed(db(), t, true));
  unlock();
  load();
  state().mark_missing = true;
  state().cursor = 99;
  const Buffer buf = render();
  EXPECT_EQ(line(buf, 0), "▸ ? ● " + pad("web1", 12) + "  10.0.0.1");
  EXPECT_NE(find_row(buf, "Missing 0/1 active key"), -1);
}

TEST_F(MatrixTest, IncognitoMasksHostsAddressesAndUsersButNotAccounts) {
  const auto t = tab("prod");
  const auto s = server(t, "web01.example.com", "10.0.0.5");
  ok(store::set_server_user(db(), s, std::string("deploy")));
  user(s, "alice");
  keyring_key("laptop", "AAAA");
  unlock();
  load();
  state().incognito = true;
  state().cursor = 99;
  const Buffer buf = render();
  // FNV-1a fixtures: "web01.example.com" -> 3296074805, "10.0.0.5" -> 3669932097.
  EXPECT_EQ(line(buf, 0), "▾ ● server-05     192.0.2.144     as user");
  // Account names are shown unmasked in incognito.
  EXPECT_EQ(line(buf, 1), "  alice             [ ]");
  // The status box shows the masked user, and keyring keys are listed under numbered mask names in
  // place of their own names.
  EXPECT_NE(find_row(buf, "│User user"), -1);
  EXPECT_NE(find_row(buf, " 1 key-1"), -1);
  EXPECT_EQ(find_row(buf, "web01"), -1);
  EXPECT_EQ(find_row(buf, "laptop"), -1);
}

// Forty servers, each with a root account holding the first key, give 80 alternating server and
// account rows.
TEST_F(MatrixTest, CursorRowBackgroundAndScrolling) {
  const auto t = tab("prod");
  keyring_key("a", "AAAA");
  keyring_key("b", "BBBB");
  for (int i = 0; i < 40; ++i) {
    const auto s = server(t, fmt::format("host{:02}", i), "10.0.0.1");
    key_on(user(s, "root"), "AAAA");
  }
  load();
  ASSERT_EQ(state().rows.size(), 80u);
  // 40 rows: the box spans rows 4 to 35, so 30 lines are visible.
  const int visible = 30;
  state().active_key = 0;
  // Row 3 is host01's root account.
  state().cursor = 3;
  Buffer buf = render();
  EXPECT_EQ(line(buf, 0).substr(0, 14), "▾ ● host00");
  EXPECT_EQ(line(buf, 3), "  root              [x] [ ]");
  const Style cursor_bg{.bg = palette::CURSOR_ROW};
  EXPECT_EQ(style_at(buf, 1, FIRST_LINE + 3), cursor_bg);
  EXPECT_EQ(style_at(buf, MATRIX_RIGHT - 1, FIRST_LINE + 3), cursor_bg) << "across the row";
  // Column 21 is the first key cell; the cursor row does not override its active-column
  // background.
  EXPECT_EQ(style_at(buf, 21, FIRST_LINE + 3),
            (Style{.fg = Named::Green, .bg = palette::ACTIVE_COLUMN, .bold = true}))
      << "the active cell keeps its own background";
  EXPECT_EQ(style_at(buf, 25, FIRST_LINE + 3),
            (Style{.fg = Named::DarkGray, .bg = palette::CURSOR_ROW}));
  EXPECT_EQ(style_at(buf, 100, FIRST_LINE + 2), Style{}) << "other rows have no background";

  // The cursor on the last visible line, row 29, does not scroll yet.
  state().cursor = visible - 1;
  buf = render();
  EXPECT_EQ(line(buf, 0).substr(0, 14), "▾ ● host00") << "no scrolling yet";

  // Moving one row past the screenful scrolls by exactly one, keeping the cursor on the bottom
  // line; row 30 is host15, since every server takes two rows.
  state().cursor = visible;  // row 30: host15
  buf = render();
  EXPECT_EQ(line(buf, 0), "  root              [x] [ ]") << "row 1 is the first line";
  EXPECT_EQ(line(buf, visible - 1).substr(0, 14), "▾ ● host15");
  EXPECT_EQ(style_at(buf, 1, FIRST_LINE + visible - 1).bg, palette::CURSOR_ROW);
  EXPECT_EQ(style_at(buf, 1, FIRST_LINE + visible - 1).fg, Color(Named::DarkGray));

  // With focus on the key list, the cursor row is still marked but with the dimmed background.
  state().cursor = 79;
  state().keys_focus = true;
  buf = render();
  EXPECT_EQ(line(buf, visible - 1), "  root              [x] [ ]");
  EXPECT_EQ(style_at(buf, 1, FIRST_LINE + visible - 1), (Style{.bg = palette::CURSOR_ROW_DIMMED}));
}

// The status box to the right of the matrix lists the user, sudo, the server count, the vault
// state and scan progress.
TEST_F(MatrixTest, StatusBox) {
  const auto t = tab("prod");
  ok(store::set_tab_sudo(db(), t, true));
  ok(store::set_tab_user(db(), t, "admin"));
  server(t, "web1", "10.0.0.1");
  server(t, "web2", "10.0.0.2");
  server(t, "db1", "10.0.0.3");
  load();
  Buffer buf = render();
  // Columns 163 to 198 lie inside the status box, whose borders sit at 162 and 199.
  auto box_line = [&](const Buffer& b, int i) {
    std::string text;
    for (int x = 163; x < 199; ++x) text += b.cell(x, 5 + i)->symbol();
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  };
  EXPECT_EQ(box_line(buf, 0), "User admin");
  EXPECT_EQ(box_line(buf, 1), "Sudo on");
  EXPECT_EQ(testing::style_of(buf, 6, "on"), fg(Named::Yellow));
  EXPECT_EQ(testing::style_of(buf, 6, "Sudo"), fg(Named::DarkGray));
  EXPECT_EQ(box_line(buf, 2), "Servers 3");
  EXPECT_EQ(box_line(buf, 3), "Vault no master set");

  // With a filter the server count reads shown/total, and an active scan adds a progress line.
  state().filter = "web";
  state().scan_progress = model::ScanProgress{1, 4};
  buf = render();
  EXPECT_EQ(box_line(buf, 2), "Servers 2/3");
  EXPECT_EQ(box_line(buf, 4), "scanning 1/4");
  EXPECT_EQ(testing::style_of(buf, 9, "scanning"), fg(Named::Yellow));

  // The Missing line is inserted before Vault, so the box's five lines no longer leave room for
  // scan progress. None of these servers has accounts, hence 0/0.
  state().mark_missing = true;
  buf = render();
  EXPECT_EQ(box_line(buf, 3), "Missing 0/0 active key");
  EXPECT_EQ(box_line(buf, 4), "Vault no master set");
  EXPECT_EQ(find_row(buf, "scanning"), -1) << "the sixth line has no room";
}

TEST_F(MatrixTest, NarrowScreensKeepTheMatrixFirst) {
  const auto t = tab("prod");
  server(t, "web1", "10.0.0.1");
  load();
  // At 68 columns or more the status box is 38 wide; below that it takes what is left after 30
  // matrix columns, and at 30 columns it is gone.
  for (const int width : {30, 40, 67, 68}) {
    const Buffer buf = ScreenTest::render(width, 24);
    EXPECT_EQ(find_in_row(buf, 4, "┌ Servers"), 0) << width;
    // For width 40, right is 10 and the corner pair sits at 40 - 10 - 1 = 29, so the matrix keeps
    // columns 0 to 29.
    const int right = width >= 68 ? 38 : width - 30;
    if (right > 0) {
      EXPECT_EQ(find_in_row(buf, 4, "┐┌"), width - right - 1) << width;
    }
  }
}

TEST(Masking, FnvAndMaskedValues) {
  struct Case {
    std::string input;
    std::uint32_t hash;
    std::string host;
    std::string ip;
  };
  // Hashes computed independently (Python, 32-bit FNV-1a); "a" and "foobar" are the published
  // FNV-1a test vectors 0xe40c292c and 0xbf9cf968.
  const std::vector<Case> cases{
      {"", 2166136261u, "server-61", "192.0.2.132"},
      {"a", 0xe40c292cu, "server-20", "192.0.2.221"},
      {"foobar", 0xbf9cf968u, "server-20", "192.0.2.215"},
      {"web01.example.com", 3296074805u, "server-05", "192.0.2.118"},
      {"10.0.0.5", 3669932097u, "server-97", "192.0.2.144"},
  };
  // Each input is checked for its hash and its masked host and address.
  for (const Case& c : cases) {
    EXPECT_EQ(fnv1a_32(c.input), c.hash) << c.input;
    EXPECT_EQ(mask_host(c.input), c.host) << c.input;
    EXPECT_EQ(mask_ip(c.input), c.ip) << c.input;
  }
  // Masks are not unique: two inputs may map to the same masked host.
  EXPECT_EQ(mask_host("a"), mask_host("foobar")) << "different names may share a mask";
  // User names always mask to the same word, whatever the input, even when it is empty.
  EXPECT_EQ(mask_user("root"), "user");
  EXPECT_EQ(mask_user(""), "user");
  EXPECT_EQ(mask_key_name(3), "key-3");
}

}  // namespace
}  // namespace tarnwick::ui
