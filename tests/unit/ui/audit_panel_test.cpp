/*
 * Checks how the audit log panel is drawn: its title and count, a heading row, entries newest
 * first with failed outcomes in red and their error on the next row, filtering, incognito masking
 * and the messages for an empty or unreadable log. AuditPanelTest builds a fleet of one tab, one
 * server and one keyring key, then fills state().audit_panel with rows; each test renders a 120 x
 * 30 screen and searches its rows for text.
 */
#include <gtest/gtest.h>

#include <string>

#include "unit/ui/screen_fixture.hpp"

namespace tarnwick::ui {
namespace {

using testing::find_row;
using testing::row_text;
using testing::style_of;

class AuditPanelTest : public testing::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    // Only web1 and ops::laptop are in the fleet; db9 and old::key appear only in the log rows.
    const std::int64_t ops = tab("ops");
    server(ops, "web1", "10.0.0.7");
    keyring_key("ops::laptop", "AAAAC3NzaC1lZDI1NTE5AAAAILaptop", "me@laptop");
    load();
  }
  static model::AuditRow row(std::string time, std::string action, std::string server,
                             std::string account, std::string key, std::string outcome,
                             std::string error = "") {
    return {std::move(time),    std::move(action), std::move(server),  "10.0.0.7",
            std::move(account), std::move(key),    std::move(outcome), std::move(error)};
  }
  void open_with_rows() {
    model::AuditPanel panel;
    // Listed newest first; the first row carries an error text, the others none.
    panel.rows = {
        row("2026-12-14 10:00:09", "key-remove", "web1", "alice", "ops::laptop", "rejected",
            "sudo password rejected"),
        row("2026-12-14 10:00:08", "key-remove", "web1", "alice", "ops::laptop", "queued"),
        row("2026-12-14 10:00:05", "account-create", "db9", "carol", "old::key", "ok"),
    };
    state().audit_panel = std::move(panel);
  }
};

TEST_F(AuditPanelTest, ShowsEveryColumnNewestFirstAndOnlyWhenOpen) {
  // With no panel set, nothing titled "Audit log" is drawn.
  EXPECT_EQ(find_row(render(120, 30), "Audit log"), -1);
  open_with_rows();
  const Buffer buf = render(120, 30);
  const int title = find_row(buf, "┌ Audit log (3) ");
  ASSERT_GE(title, 0);
  const int heading = find_row(buf, "time (UTC)");
  // The heading sits directly under the title row.
  EXPECT_EQ(heading, title + 1);
  const std::string newest = row_text(buf, heading + 1);
  for (const char* part :
       {"2026-12-14 10:00:09", "key-remove", "web1", "alice", "ops::laptop", "rejected"}) {
    EXPECT_NE(newest.find(part), std::string::npos) << part << " in " << newest;
  }
  EXPECT_EQ(style_of(buf, heading + 1, "rejected"), testing::fg(Named::Red));
  // Rows below the heading: +1 the rejected entry, +2 its error, +3 the queued entry, +4
  // account-create.
  EXPECT_EQ(find_row(buf, "sudo password rejected"), heading + 2) << "the error below its entry";
  EXPECT_EQ(find_row(buf, "account-create"), heading + 4);
}

TEST_F(AuditPanelTest, TheFilterNarrowsItAndSaysSo) {
  open_with_rows();
  // The filter "CAROL" matches the account "carol", so the match ignores case.
  state().filter = "CAROL";
  Buffer buf = render(120, 30);
  EXPECT_GE(find_row(buf, "Audit log (1 of 3, filter \"CAROL\")"), 0);
  EXPECT_GE(find_row(buf, "account-create"), 0);
  EXPECT_EQ(find_row(buf, "key-remove"), -1);
  // A filter that matches no row gives a message instead of an empty table.
  state().filter = "nothing";
  buf = render(120, 30);
  EXPECT_GE(find_row(buf, "No change matches the filter."), 0);
}

TEST_F(AuditPanelTest, IncognitoMasksServersAndKeysAlsoOnesTheFleetNoLongerHas) {
  open_with_rows();
  state().incognito = true;
  const Buffer buf = render(120, 30);
  for (const char* name : {"web1", "db9", "ops::laptop", "old::key", "10.0.0.7"}) {
    EXPECT_EQ(find_row(buf, name), -1) << name;
  }
  // Accounts stay visible under incognito, unlike servers, addresses and keys.
  EXPECT_GE(find_row(buf, "alice"), 0) << "account names are shown as the matrix shows them";
}

TEST_F(AuditPanelTest, AnEmptyOrUnreadableLogSaysSo) {
  // An empty panel with no error says nothing is logged; once an error is set it replaces that
  // message.
  state().audit_panel = model::AuditPanel{};
  EXPECT_GE(find_row(render(120, 30), "No changes logged yet."), 0);
  state().audit_panel->error = "reading audit.log: Is a directory";
  EXPECT_GE(find_row(render(120, 30), "The audit log cannot be read: reading audit.log"), 0);
}

}  // namespace
}  // namespace tarnwick::ui
