// Pasted hosts lists: parsing, the refusal of option-like words, and the import itself.
#include "app/servers/hosts_import.hpp"

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "store/queries.hpp"
#include "support/store_reads.hpp"
#include "unit/app/prompt_fixture.hpp"

namespace tarnwick::app {
namespace {

using term::KeyCode;
using testing::ch;
using testing::code;

using Hosts = std::vector<std::pair<std::string, std::string>>;  // (ip, host name)

// Keeps only (ip, host name) from each parsed line, so a case can compare whole lists.
Hosts hosts_of(const ParsedHosts& parsed) {
  Hosts out;
  for (const HostLine& h : parsed.hosts) out.emplace_back(h.ip, h.ssh_hostname);
  return out;
}

// Per the cases: a lone address is also used as the name, commas, tabs and spaces separate, words
// past the second are ignored, comment, blank and comma-only lines are skipped, and a line with
// any word starting with "-" (even a lone "-") is refused and counted, while "-" inside or at the
// end of a name is kept.
TEST(ParseHostLines, Lines) {
  struct Case {
    std::string_view text;
    Hosts hosts;
    std::size_t refused;
  } cases[] = {
      {"", {}, 0},
      {"10.0.0.1", {{"10.0.0.1", "10.0.0.1"}}, 0},
      {"10.0.0.1,web1", {{"10.0.0.1", "web1"}}, 0},
      {"  10.0.0.1   web1  third\r\n", {{"10.0.0.1", "web1"}}, 0},
      {"10.0.0.1\tweb1\n10.0.0.1 , web1", {{"10.0.0.1", "web1"}, {"10.0.0.1", "web1"}}, 0},
      {"# 10.0.0.1 web1\n   #x\n\n \t \n", {}, 0},
      {",,,\n", {}, 0},
      {"-oProxyCommand=x web1\n10.0.0.2 -v\n10.0.0.3 ok\n-\n", {{"10.0.0.3", "ok"}}, 3},
      {"10.0.0.4 web-1\n10.0.0.5 x-\n", {{"10.0.0.4", "web-1"}, {"10.0.0.5", "x-"}}, 0},
      {"10.0.0.6,-bad", {}, 1},
  };
  for (const Case& c : cases) {
    const ParsedHosts parsed = parse_host_lines(c.text);
    EXPECT_EQ(hosts_of(parsed), c.hosts) << c.text;
    EXPECT_EQ(parsed.refused, c.refused) << c.text;
  }
}

class HostsImport : public testing::PromptFixture {
 protected:
  void SetUp() override {
    PromptFixture::SetUp();
    ops_ = tab("ops");
    server(ops_, "existing", "10.9.9.9");
    load();
  }

  // Reads the tab's servers straight from the store in the order they were stored, apart from the
  // app's rows.
  Hosts stored() {
    Hosts out;
    for (const store::Server& s : must(tarnwick::testing::load_servers(db(), ops_))) {
      out.emplace_back(s.ip, s.ssh_hostname);
    }
    return out;
  }

  // a opens the paste prompt and Ctrl-X submits it; mode must be empty afterwards, showing the
  // prompt has closed.
  void paste_hosts(std::string text) {
    press(ch(U'a'));
    ASSERT_EQ(state().mode, Mode::PasteHosts);
    paste(std::move(text));
    press(ch(U'x', term::CTRL));
    EXPECT_FALSE(state().mode);
  }

  std::int64_t ops_ = 0;
};

TEST_F(HostsImport, AddsEveryLineInOrderDuplicatesIncluded) {
  // Duplicates of each other and of the existing server are all stored, in paste order; the
  // comment line is not counted.
  paste_hosts(
      "# office\n"
      "10.0.0.1 web1\n"
      "10.0.0.2,db1\n"
      "10.0.0.3\n"
      "10.9.9.9 existing\n"
      "10.0.0.1 web1\n");
  EXPECT_EQ(state().status, "Imported 5 servers.");
  EXPECT_EQ(stored(), (Hosts{{"10.9.9.9", "existing"},
                             {"10.0.0.1", "web1"},
                             {"10.0.0.2", "db1"},
                             {"10.0.0.3", "10.0.0.3"},
                             {"10.9.9.9", "existing"},
                             {"10.0.0.1", "web1"}}));
  // Shown at once, without accounts yet.
  EXPECT_EQ(state().rows.size(), 6u);
}

TEST_F(HostsImport, TypedLinesAndEnter) {
  press(ch(U'a'));
  type(U"10.0.0.7 typed");
  // Enter adds a new line in the editor rather than submitting, so both typed lines are imported
  // on Ctrl-X.
  press({code(KeyCode::Enter), code(KeyCode::Up), code(KeyCode::Left)});
  type(U"10.0.0.8");
  press(ch(U'x', term::CTRL));
  EXPECT_EQ(state().status, "Imported 2 servers.");
  EXPECT_EQ(stored().back(), (std::pair<std::string, std::string>{"10.0.0.8", "10.0.0.8"}));
}

TEST_F(HostsImport, EmptyPaste) {
  paste_hosts("");
  EXPECT_EQ(state().status, "Imported 0 servers.");
  EXPECT_EQ(stored().size(), 1u);
}

TEST_F(HostsImport, OptionLikeWordsAreRefusedTheRestIsImported) {
  paste_hosts("-oProxyCommand=touch%20/tmp/x web1\n10.0.0.2 ok\n10.0.0.3 --help\n");
  // Refused lines are counted in the status; the other lines are still imported.
  EXPECT_EQ(state().status,
            "Imported 1 servers; skipped 2 whose address or name starts with \"-\".");
  EXPECT_EQ(stored(), (Hosts{{"10.9.9.9", "existing"}, {"10.0.0.2", "ok"}}));
}

TEST_F(HostsImport, AFailingInsertStopsTheImport) {
  ASSERT_TRUE(
      db().execute("CREATE TRIGGER refuse BEFORE INSERT ON servers WHEN NEW.ip = '10.0.0.2' "
                   "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;"));
  paste_hosts("10.0.0.1 a\n10.0.0.2 b\n10.0.0.3 c\n");
  EXPECT_TRUE(state().status.starts_with("Import failed: ")) << state().status;
  EXPECT_NE(state().status.find("refused by test"), std::string::npos) << state().status;
  EXPECT_EQ(stored(), (Hosts{{"10.9.9.9", "existing"}, {"10.0.0.1", "a"}}));
  EXPECT_EQ(state().rows.size(), 2u);
}

TEST_F(HostsImport, ThePasteIsStoredInOneCommit) {
  int commits = 0;
  sqlite3* handle = db().db().getHandle();
  // SQLite calls the hook on each commit; returning 0 lets the commit go ahead, and the hook is
  // removed before stored() reads again.
  sqlite3_commit_hook(
      handle, [](void* count) { return ++*static_cast<int*>(count), 0; }, &commits);
  std::string text;
  // i / 250 and i % 250 give 500 different addresses, so the last host, host499, is 10.1.1.249.
  for (int i = 0; i < 500; ++i) text += fmt::format("10.1.{}.{} host{}\n", i / 250, i % 250, i);
  paste_hosts(text);
  sqlite3_commit_hook(handle, nullptr, nullptr);
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(state().status, "Imported 500 servers.");
  EXPECT_EQ(stored().size(), 501u);
  EXPECT_EQ(stored().back(), (std::pair<std::string, std::string>{"10.1.1.249", "host499"}));
}

TEST_F(HostsImport, EscDropsThePaste) {
  press(ch(U'a'));
  paste("10.0.0.1 web1\n");
  // Esc closes the prompt without storing anything and without quitting the app.
  press(code(KeyCode::Esc));
  EXPECT_FALSE(state().mode);
  EXPECT_FALSE(state().quit);
  EXPECT_EQ(stored().size(), 1u);
}

}  // namespace
}  // namespace tarnwick::app
