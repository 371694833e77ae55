// Names in CJK, with emoji, combining marks or a right-to-left override, drawn as a terminal
// lays them out: a wide glyph in two columns, marks on their base, the override replaced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen_fixture.hpp"
#include "ui/palette.hpp"
#include "unit/ui/screen_text.hpp"
#include "util/columns.hpp"

namespace tarnwick::ui {
namespace {

using testing::find_in_row;
using testing::find_row;
using testing::row_text;

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Every row of the buffer, read as a terminal would measure it, takes exactly the buffer's
// width, and every wide glyph is followed by its continuation cell.
void expect_whole_glyphs(const Buffer& buf) {
  const std::vector<std::string> lines = testing::buffer_lines(buf);
  for (int y = 0; y < buf.height(); ++y) {
    EXPECT_EQ(util::text_columns(lines[static_cast<std::size_t>(y)]),
              static_cast<std::size_t>(buf.width()))
        << lines[static_cast<std::size_t>(y)];
    for (int x = 0; x < buf.width(); ++x) {
      const Cell* cell = buf.cell(x, y);
      if (cell->width == 2) {
        ASSERT_NE(buf.cell(x + 1, y), nullptr) << x << "," << y;
        EXPECT_TRUE(buf.cell(x + 1, y)->is_continuation()) << x << "," << y;
      }
      if (cell->is_continuation()) {
        ASSERT_GT(x, 0);
        EXPECT_EQ(buf.cell(x - 1, y)->width, 2) << x << "," << y;
      }
    }
  }
}

class WideTextTest : public testing::ScreenTest {
 protected:
  // A tab "本番" beside "ops"; servers with a CJK name, a right-to-left override and a plain
  // name; accounts with a combining accent and an emoji; keys named in CJK and with an emoji.
  void seed() {
    const auto t = tab("本番");
    tab("ops");
    const auto web = server(t, "ウェブ1.example", "10.0.0.1");
    const auto db = server(t, "db\u202E1", "10.0.0.2");
    const auto plain = server(t, "ascii-host", "10.0.0.3");
    key_on(user(web, "cafe\u0301"), "AAAA");
    key_on(user(db, "🚀deploy"), "BBBB");
    key_on(user(plain, "root"), "AAAA");
    keyring_key("鍵::ノート", "AAAA");
    keyring_key("鍵::😀laptop", "BBBB");
    unlock();
    load();
  }
};

TEST_F(WideTextTest, NamesKeepTheirColumnsInTheTabBarMatrixAndKeysPanel) {
  seed();
  const Buffer buf = render(100, 24);
  expect_whole_glyphs(buf);

  EXPECT_EQ(row_text(buf, 2), " 本番   ops");
  EXPECT_EQ(testing::style_of(buf, 2, "本番"), palette::ACTIVE_TAB);
  EXPECT_TRUE(buf.cell(2, 2)->is_continuation());
  EXPECT_EQ(buf.cell(2, 2)->style, palette::ACTIVE_TAB);

  // The host column is 15 columns wide (ウェブ takes six); every address starts in column 22.
  const int web = find_row(buf, "ウェブ1.example");
  const int db = find_row(buf, "db\uFFFD1");
  const int plain = find_row(buf, "ascii-host");
  ASSERT_GE(web, 0);
  ASSERT_GE(db, 0) << "the override is replaced, the name stays";
  ASSERT_GE(plain, 0);
  EXPECT_EQ(find_in_row(buf, web, "10.0.0.1"), 22);
  EXPECT_EQ(find_in_row(buf, db, "10.0.0.2"), 22);
  EXPECT_EQ(find_in_row(buf, plain, "10.0.0.3"), 22);
  EXPECT_EQ(row_text(buf, web).substr(0, row_text(buf, web).find("10.0.0.1")),
            "│▾ ● ウェブ1.example  ");

  // Account names are padded in columns: the key cells line up.
  const int cafe = find_row(buf, "cafe\u0301");
  const int rocket = find_row(buf, "🚀deploy");
  const int root = find_row(buf, "  root");
  ASSERT_GE(cafe, 0);
  ASSERT_GE(rocket, 0);
  ASSERT_GE(root, 0);
  EXPECT_EQ(find_in_row(buf, cafe, "["), 21);
  EXPECT_EQ(find_in_row(buf, rocket, "["), 21);
  EXPECT_EQ(find_in_row(buf, root, "["), 21);
  EXPECT_EQ(buf.cell(6, cafe)->ch, U'e');
  EXPECT_EQ(buf.cell(6, cafe)->marks, U"\u0301") << "the accent sits on its e";

  EXPECT_GE(find_row(buf, "── 鍵"), 0);
  EXPECT_GE(find_row(buf, " ノート"), 0);
  EXPECT_GE(find_row(buf, " 😀laptop"), 0);
  EXPECT_EQ(find_row(buf, "\u202E"), -1);
}

TEST_F(WideTextTest, ALongWideHostIsCutWholeAndPaddedInColumns) {
  const auto t = tab("default");
  const std::string host = repeat("漢", 25);  // 50 columns: the column is limited to 40
  const auto s = server(t, host, "10.0.0.1");
  server(t, "short", "10.0.0.2");
  user(s, repeat("字", 10));  // 20 columns: cut to 17 and "…", padded to 18
  keyring_key("k", "AAAA");
  load();
  const Buffer buf = render(120, 24);
  expect_whole_glyphs(buf);
  const int row = find_row(buf, "漢");
  ASSERT_GE(row, 0);
  // 19 glyphs (38 columns) and "…" fill 39 of the 40 columns; the 20th does not fit whole.
  EXPECT_EQ(row_text(buf, row).substr(0, row_text(buf, row).find("10.0.0.1")),
            "│▾ ● " + repeat("漢", 19) + "… " + "  ");
  EXPECT_EQ(find_in_row(buf, row, "10.0.0.1"), 47);
  EXPECT_EQ(find_in_row(buf, find_row(buf, "short"), "10.0.0.2"), 47);
  const int account = find_row(buf, "字");
  ASSERT_GE(account, 0);
  EXPECT_EQ(row_text(buf, account).substr(0, row_text(buf, account).find('[')),
            "│  " + repeat("字", 8) + "… ");
  EXPECT_EQ(find_in_row(buf, account, "["), 21);
}

TEST_F(WideTextTest, StatusPromptAndInfoTextsKeepTheirColumns) {
  seed();
  state().status = "状態 \u202Eok";
  state().mode = model::Mode::NewTab;
  state().input = textarea::TextInput("新しい");
  state().input.end();
  const Buffer buf = render(100, 24);
  expect_whole_glyphs(buf);
  EXPECT_EQ(row_text(buf, 23), "状態 \uFFFDok");
  const int input = find_row(buf, "新しい");
  ASSERT_GE(input, 0);
  const std::optional<int> x = find_in_row(buf, input, "新しい");
  ASSERT_TRUE(x);
  ASSERT_TRUE(buf.cursor().has_value());
  EXPECT_EQ(*buf.cursor(), (Position{*x + 6, input})) << "the cursor stands after six columns";
}

}  // namespace
}  // namespace tarnwick::ui
