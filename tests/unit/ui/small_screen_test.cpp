// An 80 x 24 terminal: the active key stays in view in the matrix and the keys panel, and the
// help scrolls.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "screen_fixture.hpp"
#include "ui/palette.hpp"
#include "ui/panels.hpp"

namespace tarnwick::ui {
namespace {

using testing::find_in_row;
using testing::find_row;
using testing::row_text;
using testing::style_at;

// At 80 x 24 the matrix box spans columns 0 to 41: 40 columns inside, the first 20 for the
// account's name, room for five key cells from column 21.
constexpr int WIDTH = 80;
constexpr int HEIGHT = 24;
constexpr int CELLS_X = 21;
constexpr int MATRIX_RIGHT = 41;
// The keys panel's box spans rows 11 to 19: seven lines inside.
constexpr int KEYS_FIRST = 12;
constexpr int KEYS_LAST = 18;

class SmallScreenTest : public testing::ScreenTest {
 protected:
  // Twelve keys k01 to k12; the account alice holds the odd-numbered ones (k01, k03, ...).
  void seed() {
    const auto t = tab("default");
    const auto alice = user(server(t, "web1", "10.0.0.1"), "alice");
    for (int i = 1; i <= 12; ++i) {
      const std::string body = fmt::format("B{:02}", i);
      keyring_key(fmt::format("k{:02}", i), body);
      if (i % 2 == 1) key_on(alice, body);
    }
    unlock();
    load();
    state().cursor = 1;  // alice's row
  }
  // The key cells of alice's row (matrix row 1, screen row 6) as drawn.
  std::string cells(const Buffer& buf) {
    std::string text;
    for (int x = CELLS_X; x < MATRIX_RIGHT; ++x) text += buf.cell(x, 6)->symbol();
    return text;
  }
  // Where the active key's cell starts on alice's row.
  std::optional<int> active_cell(const Buffer& buf) {
    for (int x = 0; x < WIDTH; ++x) {
      if (style_at(buf, x, 6).bg == palette::ACTIVE_COLUMN) return x;
    }
    return std::nullopt;
  }
};

TEST_F(SmallScreenTest, KeyColumnsShiftOnlyWhenTheActiveOneWouldBeCut) {
  seed();
  for (std::size_t active = 0; active < 12; ++active) {
    state().active_key = active;
    const Buffer buf = render(WIDTH, HEIGHT);
    const std::optional<int> x = active_cell(buf);
    ASSERT_TRUE(x) << active;
    EXPECT_LE(*x + 3, MATRIX_RIGHT) << "the active cell is shown whole: " << active;
    if (active < 5) {
      // Everything up to the fifth key fits: the columns stay where they are.
      EXPECT_EQ(cells(buf), "[x] [ ] [x] [ ] [x] ") << active;
      EXPECT_EQ(*x, CELLS_X + 4 * static_cast<int>(active));
    } else {
      // The active key is the last cell shown: k{active-3} to k{active+1}.
      EXPECT_EQ(*x, CELLS_X + 16) << active;
      EXPECT_EQ(cells(buf), active % 2 == 0 ? "[x] [ ] [x] [ ] [x] " : "[ ] [x] [ ] [x] [ ] ")
          << active;
    }
  }
}

TEST_F(SmallScreenTest, GroupGapsCountWhenTheColumnsShift) {
  const auto t = tab("default");
  const auto alice = user(server(t, "web1", "10.0.0.1"), "alice");
  // Three groups of two: a::1 a::2 | b::1 b::2 | c::1 c::2, a gap before each new group.
  for (const char* group : {"a", "b", "c"}) {
    for (int i = 1; i <= 2; ++i) {
      const std::string body = fmt::format("{}{}", group, i);
      keyring_key(fmt::format("{}::{}", group, i), body);
      key_on(alice, body);
    }
  }
  unlock();
  load();
  state().cursor = 1;
  state().active_key = 5;  // c::2, at offset 26 with the two gaps: cut in 20 columns
  const Buffer buf = render(WIDTH, HEIGHT);
  // From b::1 on: b::1, b::2, the gap, c::1, c::2 (ends at 4 + 4 + 1 + 4 + 3 = 16 + 3).
  EXPECT_EQ(cells(buf), "[x] [x]  [x] [x]    ");
  EXPECT_EQ(active_cell(buf), CELLS_X + 13);
}

TEST_F(SmallScreenTest, TheKeysPanelKeepsTheActiveKeyInView) {
  seed();
  state().active_key = 0;
  Buffer buf = render(WIDTH, HEIGHT);
  EXPECT_EQ(find_row(buf, "── other"), KEYS_FIRST);
  EXPECT_EQ(find_row(buf, " 1 k01"), KEYS_FIRST + 1);
  EXPECT_EQ(find_row(buf, "12 k12"), -1);

  state().active_key = 11;
  buf = render(WIDTH, HEIGHT);
  EXPECT_EQ(find_row(buf, "12 k12"), KEYS_LAST) << "the active key is the last line shown";
  EXPECT_EQ(style_at(buf, 50, KEYS_LAST).bg, palette::ACTIVE_KEY_LINE);
  EXPECT_EQ(find_row(buf, " 6 k06"), KEYS_FIRST);
  EXPECT_EQ(find_row(buf, "── other"), -1);
  EXPECT_EQ(buf.cell(42, KEYS_LAST + 1)->ch, U'└');
}

TEST_F(SmallScreenTest, TheHelpScrollsToItsLastLineAndTellsWhatFollows) {
  tab("default");
  load();
  state().mode = model::Mode::Help;
  // The box spans rows 1 to 21; its text rows are 3 to 20.
  const HelpLayout layout = help_layout(Rect{0, 0, WIDTH, HEIGHT});
  EXPECT_EQ(layout.page, 18u);
  ASSERT_GT(layout.max_scroll(), 0u);

  Buffer buf = render(WIDTH, HEIGHT);
  EXPECT_EQ(find_in_row(buf, 3, "Rows: servers → discovered users."), 13);
  EXPECT_NE(find_in_row(buf, 21, " ↓ more "), std::nullopt);
  EXPECT_EQ(find_in_row(buf, 1, " ↑ more "), std::nullopt);
  EXPECT_EQ(find_row(buf, "(any key closes)"), -1);

  state().help_scroll = 1000;  // beyond the end: drawn as the last page
  buf = render(WIDTH, HEIGHT);
  EXPECT_EQ(find_row(buf, "(any key closes)"), 20);
  EXPECT_EQ(find_row(buf, "Dot: gray unknown"), 19);
  EXPECT_NE(find_in_row(buf, 1, " ↑ more "), std::nullopt);
  EXPECT_EQ(find_in_row(buf, 21, " ↓ more "), std::nullopt);

  state().help_scroll = layout.max_scroll();
  EXPECT_EQ(render(WIDTH, HEIGHT), buf);

  // Where everything fits nothing changes: no note, whatever the offset says.
  state().help_scroll = 3;
  buf = render(140, 60);
  EXPECT_NE(find_row(buf, "Rows: servers → discovered users."), -1);
  EXPECT_NE(find_row(buf, "(any key closes)"), -1);
  EXPECT_EQ(find_row(buf, "↓ more"), -1);
  EXPECT_EQ(find_row(buf, "↑ more"), -1);
}

}  // namespace
}  // namespace tarnwick::ui
