// The security heatmap drawn from fixed data and a fixed "today": the grid's geometry, month
// row, colours, selection and summaries.
#include "ui/heatmap.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "model/calendar.hpp"
#include "model/heatmap.hpp"
#include "screen_fixture.hpp"
#include "ui/masking.hpp"
#include "ui/palette.hpp"

namespace tarnwick::ui {
namespace {

using testing::fg;
using testing::style_at;

// On 80 x 30 the box fills rows 4 to 24; its content starts at column 1 of row 5.
constexpr int TOP = 5;
constexpr int LEFT = 1;
constexpr int SUBJECT = TOP, MONTHS = TOP + 2, SUNDAY = TOP + 4, LEGEND = TOP + 12,
              SUMMARY = TOP + 14;
// The first cell column: after the day name and two spaces.
constexpr int GRID = LEFT + 5;

const std::int64_t WED_2025_03_05 = model::days_from_civil(2025, 3, 5);
const std::int64_t WED_2025_01_08 = model::days_from_civil(2025, 1, 8);

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class HeatmapTest : public testing::ScreenTest {
 protected:
  void show(std::vector<std::pair<std::int64_t, std::string>> subjects,
            std::vector<model::HeatmapSample> samples, std::int64_t today) {
    state().heatmap = model::build_heatmap(std::move(subjects), std::move(samples), today);
    state().view = model::View::Heatmap;
  }
  Buffer draw() { return render(80, 30); }
  // Row y of the box's content, up to the right border, trailing blanks removed.
  static std::string content(const Buffer& buf, int y) {
    std::string line;
    for (int x = LEFT; x < buf.width() - 1; ++x) line += buf.cell(x, y)->symbol();
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
  }
  // The cells of one weekday's row (0 Sunday), every column.
  static std::string cells(const Buffer& buf, int weekday) {
    std::string line;
    for (int c = 0; c < 53; ++c) line += buf.cell(GRID + c, SUNDAY + weekday)->symbol();
    return line;
  }
  static Style cell_style(const Buffer& buf, int weekday, int column) {
    return style_at(buf, GRID + column, SUNDAY + weekday);
  }
  // Columns of the grid drawn reversed.
  static int reversed_cells(const Buffer& buf) {
    int n = 0;
    for (int r = 0; r < 7; ++r) {
      for (int c = 0; c < 53; ++c) n += cell_style(buf, r, c).reversed ? 1 : 0;
    }
    return n;
  }
};

TEST_F(HeatmapTest, OnAWednesdayWithoutSamples) {
  show({{1, "web1"}}, {}, WED_2025_03_05);
  const Buffer buf = draw();
  EXPECT_EQ(testing::find_in_row(
                buf, 4, "┌ Security heatmap — ←→ week · ↑↓ day · ⇥ subject · t total · Esc ─"),
            0);
  EXPECT_EQ(style_at(buf, 0, 4), fg(Named::Cyan));
  EXPECT_EQ(content(buf, SUBJECT), "Subject: all servers · cell = machines behind   (⇥ to switch)");
  EXPECT_EQ(content(buf, SUBJECT + 1), "");
  EXPECT_EQ(content(buf, MONTHS), "     Mar  Apr May Jun  Jul Aug Sep  Oct Nov Dec  Jan Feb M");
  const std::vector<std::string> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  for (int r = 0; r < 7; ++r) {
    const std::string past = repeat("·", 52);
    EXPECT_EQ(content(buf, SUNDAY + r),
              days[static_cast<std::size_t>(r)] + "  " + past + (r <= 3 ? "·" : ""))
        << days[static_cast<std::size_t>(r)];
    EXPECT_EQ(cell_style(buf, r, 0), fg(Named::DarkGray));
  }
  EXPECT_EQ(style_at(buf, LEFT, SUNDAY), fg(Named::DarkGray));  // the day name
  // Thursday to Saturday of this week are blanks without colour.
  for (int r = 4; r < 7; ++r) EXPECT_EQ(cell_style(buf, r, 52), Style{});
  // Today is selected: its cell alone is reversed.
  EXPECT_TRUE(cell_style(buf, 3, 52).reversed);
  EXPECT_EQ(reversed_cells(buf), 1);
  EXPECT_EQ(content(buf, LEGEND), "· none   █ 0   █ 1-2   █ 3-5   █ 6+");
  EXPECT_EQ(testing::style_of(buf, LEGEND, "█ 1-2"), fg(Named::Yellow));
  EXPECT_EQ(testing::style_of(buf, LEGEND, "█ 3-5"), fg(Named::LightRed));
  EXPECT_EQ(testing::style_of(buf, LEGEND, "█ 6+"), fg(Named::Red));
  EXPECT_EQ(content(buf, SUMMARY), "2025-03-05 — no samples");
  EXPECT_EQ(style_at(buf, LEFT, SUMMARY), fg(Named::DarkGray));

  // A prompt over the view takes the focus from its box.
  state().mode = model::Mode::Help;
  EXPECT_EQ(style_at(draw(), 0, 4), fg(Named::DarkGray));
}

// Whatever the day, month names never touch: the first column's month, when only its last
// weeks are shown, gives way to the next.
TEST_F(HeatmapTest, MonthNamesNeverTouch) {
  for (std::int64_t today = WED_2025_03_05; today < WED_2025_03_05 + 366; ++today) {
    show({{1, "web1"}}, {}, today);
    const std::string row = content(draw(), MONTHS);
    std::size_t run = 0;
    for (const char c : row) {
      run = c == ' ' ? 0 : run + 1;
      EXPECT_LE(run, 3u) << row << " on day " << today;
    }
  }
}

TEST_F(HeatmapTest, AcrossTheYearBoundaryWithColoursBySeverity) {
  const std::int64_t dec31 = model::days_from_civil(2024, 12, 31);
  const std::int64_t jan1 = dec31 + 1;
  // Ten servers; on New Year's Eve four were behind, on New Year's Day only six reported.
  std::vector<std::pair<std::int64_t, std::string>> subjects;
  std::vector<model::HeatmapSample> samples;
  for (std::int64_t id = 1; id <= 10; ++id) {
    subjects.emplace_back(id, "srv" + std::to_string(id));
    samples.push_back({id, dec31, id <= 4 ? 2 : 0});
    if (id <= 6) samples.push_back({id, jan1, id <= 4 ? 1 : 0});
    samples.push_back({id, WED_2025_01_08, 0});
  }
  samples.push_back({1, dec31 - 7, 9});  // only server 1, a week earlier
  show(subjects, samples, WED_2025_01_08);
  Buffer buf = draw();
  EXPECT_EQ(content(buf, MONTHS), "     Jan Feb Mar  Apr May Jun  Jul Aug Sep  Oct Nov Dec  J");
  // The week of 2024-12-29 is column 51: Tuesday the 31st and Wednesday the 1st.
  EXPECT_EQ(cell_style(buf, 2, 51), fg(Named::LightRed));  // 4 of 10 behind
  EXPECT_EQ(buf.cell(GRID + 51, SUNDAY + 2)->ch, U'█');
  EXPECT_EQ(cell_style(buf, 3, 51), fg(Named::LightRed));               // 4 of 6
  EXPECT_EQ(cell_style(buf, 2, 50), fg(Named::Yellow));                 // 1 behind
  EXPECT_EQ(cell_style(buf, 3, 52), fg(Named::Green).with_reversed());  // today, none behind
  EXPECT_EQ(cell_style(buf, 1, 51), fg(Named::DarkGray));               // no samples on the 30th

  state().heatmap->selected = dec31;
  buf = draw();
  EXPECT_EQ(content(buf, SUMMARY), "2024-12-31 — 4/10 servers behind, 8 security pending");
  EXPECT_EQ(style_at(buf, LEFT, SUMMARY), Style{});
  EXPECT_TRUE(cell_style(buf, 2, 51).reversed);
  state().heatmap->selected = jan1;
  EXPECT_EQ(content(draw(), SUMMARY), "2025-01-01 — 4/6 servers behind, 4 security pending");

  // One server as the subject: its own counts.
  state().heatmap->subject = 0;
  state().heatmap->selected = dec31 - 7;
  buf = draw();
  EXPECT_EQ(content(buf, SUBJECT), "Subject: srv1 · cell = security updates   (⇥ to switch)");
  EXPECT_TRUE(style_at(buf, LEFT + 9, SUBJECT).bold);
  EXPECT_EQ(cell_style(buf, 2, 50), (Style{.fg = Named::Red, .reversed = true}));  // 9
  EXPECT_EQ(cell_style(buf, 2, 51), fg(Named::Yellow));                            // 2
  EXPECT_EQ(cell_style(buf, 3, 52), fg(Named::Green));                             // 0
  EXPECT_EQ(content(buf, SUMMARY), "2024-12-24 — srv1: 9 security pending");
  state().heatmap->subject = 5;  // srv6: nothing behind, no sample on the 24th
  buf = draw();
  EXPECT_EQ(cell_style(buf, 2, 51), fg(Named::Green));
  EXPECT_EQ(content(buf, SUMMARY), "2024-12-24 — srv6: no sample");
  EXPECT_EQ(style_at(buf, LEFT, SUMMARY), fg(Named::DarkGray));
  state().incognito = true;
  buf = draw();
  EXPECT_EQ(content(buf, SUBJECT),
            "Subject: " + mask_host("srv6") + " · cell = security updates   (⇥ to switch)");
  EXPECT_EQ(content(buf, SUMMARY), "2024-12-24 — " + mask_host("srv6") + ": no sample");
  state().heatmap->subject = 99;
  EXPECT_EQ(content(draw(), SUMMARY), "2024-12-24 — ?: no sample");
}

TEST_F(HeatmapTest, ASelectedDayBeforeTheFirstColumnIsSummarisedButNotDrawn) {
  const std::int64_t first_sunday = model::days_from_civil(2024, 3, 3);
  const std::int64_t before = WED_2025_03_05 - model::HEATMAP_REACH;  // 2024-02-29
  ASSERT_LT(before, first_sunday);
  show({{1, "web1"}, {2, "web2"}}, {{1, before, 3}, {2, before, 0}, {1, first_sunday, 1}},
       WED_2025_03_05);
  state().heatmap->selected = before;
  const Buffer buf = draw();
  EXPECT_EQ(reversed_cells(buf), 0);
  EXPECT_EQ(cell_style(buf, 0, 0), fg(Named::Yellow));
  EXPECT_EQ(content(buf, SUMMARY), "2024-02-29 — 1/2 servers behind, 3 security pending");
}

// On 80 x 24 the box holds 14 lines, one fewer than the view has: the empty line before the
// summary goes and the summary stays; one more row less drops the legend's empty line too.
TEST_F(HeatmapTest, AShortBoxGivesUpEmptyLinesBeforeTheSummary) {
  show({{1, "web1"}}, {{1, WED_2025_03_05, 1}}, WED_2025_03_05);
  Buffer buf = render(80, 24);
  ASSERT_EQ(testing::find_row(buf, "└"), 19);
  EXPECT_EQ(content(buf, SUBJECT + 1), "");
  EXPECT_EQ(content(buf, LEGEND - 1), "");
  EXPECT_EQ(content(buf, LEGEND), "· none   █ 0   █ 1-2   █ 3-5   █ 6+");
  EXPECT_EQ(content(buf, LEGEND + 1), "2025-03-05 — 1/1 servers behind, 1 security pending");

  // A box of 13 rows holds 11 lines: no empty line is left; one row less and the legend goes.
  for (const int height : {13, 12}) {
    SCOPED_TRACE(height);
    Buffer box(80, height);
    draw_heatmap(box, Rect{0, 0, 80, height}, state());
    EXPECT_EQ(content(box, 1), "Subject: all servers · cell = machines behind   (⇥ to switch)");
    EXPECT_TRUE(content(box, 2).starts_with("     Mar  Apr")) << content(box, 2);
    EXPECT_TRUE(content(box, 3).starts_with("Sun  ·")) << content(box, 3);
    EXPECT_TRUE(content(box, 9).starts_with("Sat  ·")) << content(box, 9);
    if (height == 13) {
      EXPECT_EQ(content(box, 10), "· none   █ 0   █ 1-2   █ 3-5   █ 6+");
    }
    EXPECT_EQ(content(box, height - 2), "2025-03-05 — 1/1 servers behind, 1 security pending");
  }
}

TEST_F(HeatmapTest, TinyAreasCropWithoutFailing) {
  show({{1, "web1"}}, {{1, WED_2025_03_05, 1}}, WED_2025_03_05);
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{0, 0}, {5, 3}, {30, 12}, {80, 9}}) {
    Buffer buf(w, h);
    draw_frame(buf, state());
  }
  Buffer buf(40, 30);
  draw_frame(buf, state());
  EXPECT_EQ(content(buf, SUNDAY).size(),
            std::string("Sun  ").size() + 33 * std::string("·").size());
}

}  // namespace
}  // namespace tarnwick::ui
