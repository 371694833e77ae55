/*
 * Tests the message-log overlay. SetUp pins the zone to UTC, opens a tab and loads the state;
 * logged() adds entries whose times read as 10:00:00 plus an offset, each new call landing in
 * front. The first test checks that the overlay is absent until message_log_scroll is set, then
 * its count, clock prefixes, wrapping, styles and scrolling; the second covers the empty log.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "unit/ui/screen_fixture.hpp"

namespace tarnwick::ui {
namespace {

using testing::find_row;
using testing::row_text;
using testing::style_of;

class MessageLogTest : public testing::ScreenTest {
 protected:
  void SetUp() override {
    // The zone is set after the base setup and before anything renders, so the clock text does not
    // depend on the machine running the tests.
    ScreenTest::SetUp();
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    tab("default");
    load();
  }
  // Logged at 10:00:00 UTC plus `seconds`, newest first.
  void logged(std::time_t seconds, std::string text) {
    // Example: logged(65) gives the entry drawn as 10:01:05.
    state().message_log.push_front({1'767'261'600 + seconds, std::move(text)});
  }
};

TEST_F(MessageLogTest, ShowsEachTextWithItsTimeNewestFirstAndWrapsLongOnes) {
  logged(5, "Scanning 2 servers…");
  logged(65, "Account create: 2 ok; Scan failed on one or more servers (see the list).");
  state().status = "latest";
  Buffer buf = render(80, 24);
  EXPECT_EQ(find_row(buf, "Messages (2)"), -1) << "closed";

  // Scroll 0 opens the overlay on the newest entry.
  state().message_log_scroll = 0;
  buf = render(80, 24);
  const int title = find_row(buf, "┌ Messages (2) ");
  ASSERT_GE(title, 0);
  const int newest = find_row(buf, "10:01:05  Account create: 2 ok; Scan failed");
  const int older = find_row(buf, "10:00:05  Scanning 2 servers…");
  ASSERT_GT(newest, title);
  // 62 columns inside: the long text goes on in the row below, before the older one.
  EXPECT_EQ(older, newest + 2);
  EXPECT_NE(row_text(buf, newest + 1).find("(see the list)."), std::string::npos);
  EXPECT_EQ(style_of(buf, newest, "10:01:05"), testing::fg(Named::DarkGray));
  EXPECT_EQ(style_of(buf, title, "┌"), testing::fg(Named::Cyan)) << "it has the keys";

  // One step down skips the newest entry, so the older one moves up to the first row under the
  // title.
  state().message_log_scroll = 1;
  buf = render(80, 24);
  EXPECT_EQ(find_row(buf, "10:01:05"), -1);
  EXPECT_EQ(find_row(buf, "10:00:05  Scanning 2 servers…"), title + 1);

  state().message_log_scroll = 9;  // beyond the oldest: the oldest still shows
  EXPECT_EQ(find_row(render(80, 24), "10:00:05  Scanning"), title + 1);
}

TEST_F(MessageLogTest, AnEmptyLogSaysSo) {
  state().message_log_scroll = 0;
  const Buffer buf = render(80, 24);
  EXPECT_GE(find_row(buf, "Messages (0)"), 0);
  EXPECT_GE(find_row(buf, "No messages yet."), 0);
}

}  // namespace
}  // namespace tarnwick::ui
