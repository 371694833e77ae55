// The homes view drawn from a homes report: its header lines, the table, colours by state,
// the selection and scrolling, and the size texts.
#include "ui/homes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen_fixture.hpp"
#include "ui/masking.hpp"

namespace tarnwick::ui {
namespace {

using testing::fg;
using testing::row_text;
using testing::style_at;
using testing::style_of;

// On 100 x 24 the main area holds rows 4 to 18.
constexpr int TOP = 4;

// The cases pin how a size in KiB becomes text. Negative sizes and zero print "0". Below 10 of a
// unit there is one rounded decimal, and from 10 up a whole number. For example, 1075 / 1024 ≈
// 1.0498 gives "1.0M" and 1076 / 1024 ≈ 1.0508 gives "1.1M". 10239 / 1024 ≈ 9.999 is still under
// 10, so it keeps its decimal and rounds to "10.0M". 1048575 / 1024 ≈ 1023.999 gives "1023M", not
// "1024M", so the whole-number form drops the fraction. INT64_MAX checks that the largest input
// reaches G without overflowing.
TEST(FormatSize, Boundaries) {
  const std::vector<std::pair<std::int64_t, std::string>> cases{
      {-5, "0"},           {0, "0"},          {1, "1.0K"},
      {5, "5.0K"},         {9, "9.0K"},       {10, "10K"},
      {1023, "1023K"},     {1024, "1.0M"},    {1536, "1.5M"},
      {1075, "1.0M"},      {1076, "1.1M"},    {1126, "1.1M"},
      {10239, "10.0M"},    {10240, "10M"},    {20480, "20M"},
      {1048575, "1023M"},  {1048576, "1.0G"}, {2097152, "2.0G"},
      {10485759, "10.0G"}, {10485760, "10G"}, {INT64_MAX, "8796093022207G"},
  };
  for (const auto& [kib, text] : cases) EXPECT_EQ(format_size(kib), text) << kib;
}

// Builds an entry with its busy, missing and orphan flags at their defaults; tests set one flag
// afterwards to choose the STATE column.
model::HomesEntry home(std::string server, std::string name, std::string path, std::int64_t kib,
                       std::int64_t mtime) {
  return model::HomesEntry{std::move(server), std::move(name), std::move(path), kib, mtime};
}

// Each test starts on the homes view with one tab loaded and an empty report. Tests then fill
// audit() directly instead of going through a scan.
class HomesView : public testing::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    tab("ops");
    load();
    state().view = model::View::Homes;
    // Emplacing gives the report a value, so audit() can dereference it. A test that resets homes
    // must not call audit() afterwards.
    state().homes.emplace();
  }
  model::HomesAudit& audit() { return *state().homes; }
};

TEST_F(HomesView, WhileServersAreStillReportingAndWhenNothingCame) {
  // A non-zero count appends the yellow "still reporting" note to the header line. It also stops
  // the "Nothing reported" hint from appearing while rows are still empty.
  audit().still_reporting = 3;
  Buffer buf = render(100, 24);
  EXPECT_EQ(row_text(buf, TOP),
            "Grouped by server, then account   (t to switch)   3 server(s) still reporting…");
  EXPECT_EQ(style_of(buf, TOP, "Grouped by"), fg(Named::DarkGray));
  EXPECT_EQ(style_of(buf, TOP, "server, then"), Style{.bold = true});
  EXPECT_EQ(style_of(buf, TOP, "   (t to switch)"), fg(Named::DarkGray));
  EXPECT_EQ(style_of(buf, TOP, "3 server(s)"), fg(Named::Yellow));
  EXPECT_EQ(row_text(buf, TOP + 1), "0 home(s) · 0 total · 0 orphaned");
  // With zero orphans the count is dark gray; the next test shows it turns yellow once one exists.
  EXPECT_EQ(style_of(buf, TOP + 1, "0 orphaned"), fg(Named::DarkGray));
  EXPECT_EQ(row_text(buf, TOP + 2), "");
  EXPECT_EQ(row_text(buf, TOP + 3),
            "  SERVER               ACCOUNT          HOME                             SIZE  "
            "MODIFIED   STATE");
  EXPECT_EQ(style_at(buf, 2, TOP + 3), fg(Named::DarkGray));
  // The table area stays blank below the headings: no hint is drawn while servers are still
  // reporting.
  for (int y = TOP + 4; y < 19; ++y) EXPECT_EQ(row_text(buf, y), "") << y;

  audit().still_reporting = 0;
  buf = render(100, 24);
  EXPECT_EQ(row_text(buf, TOP), "Grouped by server, then account   (t to switch)");
  EXPECT_EQ(row_text(buf, TOP + 4), "  Nothing reported — are the servers active and unlocked?");
  EXPECT_EQ(style_at(buf, 2, TOP + 4), fg(Named::DarkGray));

  // The view has no box and draws nothing without a report.
  state().homes.reset();
  // Without a report the whole main area is blank, headings included.
  buf = render(100, 24);
  for (int y = TOP; y < 19; ++y) EXPECT_EQ(row_text(buf, y), "") << y;
}

TEST_F(HomesView, RowsStatesAndColours) {
  // Each entry stands for one state: busy shows "in use" in cyan, missing shows "no home" in dark
  // gray, orphan shows "orphan" in yellow. The plain entry has no state text and the default
  // style.
  model::HomesEntry busy = home("web1", "alice", "/home/alice", 1536, 1741305600);
  busy.busy = true;
  model::HomesEntry missing = home("web1", "ghost", "/home/ghost", 0, 0);
  missing.missing = true;
  model::HomesEntry orphan = home("web1", "olduser", "/home/olduser", 20480, 0);
  orphan.orphan = true;
  const model::HomesEntry plain = home("a-very-long-server-name.example", "an-account-name-longer",
                                       "/srv/homes/deeply/nested/path/x", 2097152, -1);
  // The total is the sum of all sizes: 1536 + 0 + 20480 + 2097152 = 2119168 KiB, and 2119168 /
  // 1048576 ≈ 2.02, which shows as "2.0G".
  audit().entries = {busy, missing, orphan, plain};
  // scroll is the index of the selected entry, so the second entry, ghost, carries the ▸ marker.
  audit().scroll = 1;
  const Buffer buf = render(110, 24);
  EXPECT_EQ(row_text(buf, TOP + 1), "4 home(s) · 2.0G total · 1 orphaned");
  EXPECT_EQ(style_of(buf, TOP + 1, "1 orphaned"), fg(Named::Yellow));
  EXPECT_EQ(row_text(buf, TOP + 4),
            "  web1                 alice            /home/alice                      1.5M  "
            "2025-03-07 in use");
  EXPECT_EQ(row_text(buf, TOP + 5),
            "▸ web1                 ghost            /home/ghost                         0  "
            "1970-01-01 no home");
  EXPECT_EQ(row_text(buf, TOP + 6),
            "  web1                 olduser          /home/olduser                     20M  "
            "1970-01-01 orphan");
  // Long values are cut to their column's width, with "…" as the last character. An mtime of -1
  // shows a dash and leaves the state blank, while an mtime of 0 shows the epoch day.
  EXPECT_EQ(row_text(buf, TOP + 7),
            "  a-very-long-server-… an-account-name… /srv/homes/deeply/nested/pa…     2.0G  "
            "—");
  // The marker column is dark gray on every row. From column 2 on, the row takes its state colour,
  // and the selected row adds reversed to that colour.
  EXPECT_EQ(style_at(buf, 0, TOP + 4), fg(Named::DarkGray));  // the marker
  EXPECT_EQ(style_at(buf, 2, TOP + 4), fg(Named::Cyan));
  EXPECT_EQ(style_at(buf, 0, TOP + 5), fg(Named::DarkGray));
  EXPECT_EQ(style_at(buf, 2, TOP + 5), (Style{.fg = Named::DarkGray, .reversed = true}));
  EXPECT_EQ(style_at(buf, 2, TOP + 6), fg(Named::Yellow));
  EXPECT_EQ(style_at(buf, 2, TOP + 7), Style{});

  // By account: the first two columns and headings swap; the server is masked in incognito.
  audit().group_by_account = true;
  state().incognito = true;
  const Buffer by_account = render(110, 24);
  EXPECT_EQ(row_text(by_account, TOP), "Grouped by account, then server   (t to switch)");
  EXPECT_EQ(row_text(by_account, TOP + 3),
            "  ACCOUNT              SERVER           HOME                             SIZE  "
            "MODIFIED   STATE");
  EXPECT_EQ(row_text(by_account, TOP + 4),
            "  alice                " + mask_host("web1") +
                "        /home/alice                      1.5M  2025-03-07 in use");
}

// Below the width of the full table the state, size and date come before the home path, which
// gets the room left, or is left out when too little is.
TEST_F(HomesView, ANarrowTableShowsStateSizeAndDateBeforeTheHome) {
  model::HomesEntry busy = home("web1", "alice", "/home/alice", 1536, 1741305600);
  busy.busy = true;
  model::HomesEntry orphan = home("web1", "olduser", "/home/olduser", 20480, 0);
  orphan.orphan = true;
  const model::HomesEntry plain = home("a-very-long-server-name.example", "an-account-name-longer",
                                       "/srv/homes/deeply/nested/path/x", 2097152, -1);
  audit().entries = {busy, orphan, plain};
  const std::vector<std::string> at80{
      "  SERVER               ACCOUNT          STATE       SIZE  MODIFIED   HOME",
      "▸ web1                 alice            in use      1.5M  2025-03-07 /home/alice",
      "  web1                 olduser          orphan       20M  1970-01-01 /home/oldu…",
      "  a-very-long-server-… an-account-name…             2.0G  —          /srv/homes…",
  };
  const std::vector<std::string> at72{
      "  SERVER               ACCOUNT          STATE       SIZE  MODIFIED",
      "▸ web1                 alice            in use      1.5M  2025-03-07",
      "  web1                 olduser          orphan       20M  1970-01-01",
      "  a-very-long-server-… an-account-name…             2.0G  —",
  };
  // At 80 columns the home path gets the room left and is cut with "…". At 72 too little is left,
  // so the HOME heading and its column are left out.
  for (const auto& [width, expected] : {std::pair{80, at80}, std::pair{72, at72}}) {
    const Buffer buf = render(width, 24);
    std::vector<std::string> rows;
    for (int y = TOP + 3; y < TOP + 7; ++y) rows.push_back(row_text(buf, y));
    EXPECT_EQ(rows, expected) << width;
    // The orphan row keeps its yellow whatever the column order.
    EXPECT_EQ(style_of(buf, TOP + 5, "olduser"), fg(Named::Yellow)) << width;
  }
}

TEST_F(HomesView, TheSelectionScrollsIntoTheLastVisibleRow) {
  // Eight entries, so scrolling is needed once the area holds only five.
  for (int i = 1; i <= 8; ++i) {
    audit().entries.push_back(home("web1", "user" + std::to_string(i), "/home/u", 1, 0));
  }
  // A main area of 10 rows shows 5 entries.
  const auto shown = [&] {
    const Buffer buf = render(100, 18);
    std::vector<std::string> names;
    // Six rows are read, one more than the five entries that fit, so a sixth entry drawn by
    // mistake would show up in the list.
    for (int y = TOP + 4; y < TOP + 10; ++y) {
      const std::string row = row_text(buf, y);
      // Each row is cut to the five characters starting at "user", which covers user1 to user8.
      if (!row.empty()) names.push_back(row.substr(row.find("user"), 5));
    }
    return names;
  };
  // The view scrolls just far enough that the selection sits on the last visible row. Index 4
  // keeps user1 to user5; index 7 shows user4 to user8.
  audit().scroll = 4;
  EXPECT_EQ(shown(), (std::vector<std::string>{"user1", "user2", "user3", "user4", "user5"}));
  audit().scroll = 5;
  EXPECT_EQ(shown(), (std::vector<std::string>{"user2", "user3", "user4", "user5", "user6"}));
  audit().scroll = 7;
  EXPECT_EQ(shown(), (std::vector<std::string>{"user4", "user5", "user6", "user7", "user8"}));
  // Too low for any entry; tiny screens only crop.
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{100, 13}, {0, 0}, {3, 2}, {20, 14}}) {
    Buffer buf(w, h);
    draw_frame(buf, state());
    // A height of 13 leaves the main area too small for any entry row. The other sizes only need
    // to draw without failing.
    if (h == 13) {
      EXPECT_EQ(testing::find_row(buf, "user1"), -1);
    }
  }
}

}  // namespace
}  // namespace tarnwick::ui
