/*
 * Draws the security heatmap in a box: a subject line, a row of month names, seven weekday rows of
 * 53 week cells, a legend and a summary of the selected day. first_sunday fixes the grid's first
 * column so that the last column holds the week of heatmap.today. Each cell asks the model either
 * for the chosen subject's security count on that day or for the totals across all servers, and
 * maps the number to a colour with severity. When the box is short, lines are dropped so that the
 * summary has room.
 */
#include "ui/heatmap.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/calendar.hpp"
#include "model/heatmap.hpp"
#include "ui/palette.hpp"
#include "ui/screen_common.hpp"
#include "ui/widgets.hpp"

namespace tarnwick::ui {
namespace {

constexpr int WEEKS = 53;
constexpr std::string_view TITLE =
    " Security heatmap — ←→ week · ↑↓ day · ⇥ subject · t total · Esc ";
constexpr std::array<std::string_view, 12> MONTHS{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> DAY_NAMES{"Sun", "Mon", "Tue", "Wed",
                                                    "Thu", "Fri", "Sat"};

constexpr Style LIGHT_RED{.fg = Named::LightRed};

// The Sunday of the first column: the grid ends with the week holding today.
std::int64_t first_sunday(std::int64_t today) {
  // today minus its weekday reaches the first day of today's week, and 52 more weeks back gives
  // the first column. Example: today = 1000 with weekday 3 gives 1000 - 3 - 364 = 633, and column
  // 52 then covers days 997 to 1003, which holds 1000.
  return today - model::weekday(today) - 7 * (WEEKS - 1);
}

// The bands match legend(): 0 or less is good, 1-2 needs attention, 3-5 is light red, and 6 or
// more is danger.
Style severity(std::int64_t value) {
  if (value <= 0) return palette::GOOD;
  if (value <= 2) return palette::ATTENTION;
  if (value <= 5) return LIGHT_RED;
  return palette::DANGER;
}

// The subject's host as shown, or "?" when the subject is gone.
std::string subject_host(const model::AppState& state, const model::HeatmapState& heatmap) {
  // The index can point past the subject list, so it is checked before it is used.
  if (!heatmap.subject || *heatmap.subject >= heatmap.subjects.size()) return "?";
  return shown_host(heatmap.subjects[*heatmap.subject].second, state.incognito);
}

Span cell(const model::HeatmapState& heatmap, std::int64_t day) {
  // Days after today in the last column stay blank rather than showing the no-sample dot.
  if (day > heatmap.today) return Span{" ", palette::PLAIN};
  std::optional<std::int64_t> value;
  // With a subject, the value is that subject's count, or nothing when it has no sample. Without
  // one, the value is the number of machines behind, taken only when at least one server reported
  // that day.
  if (heatmap.subject) {
    value = model::subject_security(heatmap, *heatmap.subject, day);
  } else if (const model::DayTotals totals = model::day_totals(heatmap, day);
             totals.reporting > 0) {
    value = totals.behind;
  }
  // A dot marks a day with no value, so it is not confused with a green 0.
  Span span = value ? Span{"█", severity(*value)} : Span{"·", palette::SECONDARY};
  if (day == heatmap.selected) span.style = span.style.with_reversed();
  return span;
}

// Each month named over the column of its first week. The first column's month may show only
// a week or three of its end: its name gives way when it would touch the next one.
std::string month_row(std::int64_t start) {
  // Each entry records where a month begins: the column whose Sunday falls in a new month.
  std::vector<std::pair<int, int>> labels;  // column, month
  for (int column = 0; column < WEEKS; ++column) {
    const int month = model::civil_from_days(start + 7 * column).month;
    if (labels.empty() || labels.back().second != month) labels.emplace_back(column, month);
  }
  constexpr int LABEL_WIDTH = 3;
  // Example: a first Sunday on Jan 20 puts Feb at column 2. "Jan" would fill columns 0 to 2 and be
  // overwritten into "JaFeb", so the first label is dropped. At column 3 the two names would still
  // touch with no gap.
  if (labels.size() > 1 && labels[1].first <= LABEL_WIDTH) labels.erase(labels.begin());
  std::string row(WEEKS, ' ');
  for (const auto& [column, month] : labels) {
    const std::string_view label = MONTHS[static_cast<std::size_t>(month - 1)];
    for (std::size_t i = 0; i < label.size(); ++i) {
      const std::size_t at = static_cast<std::size_t>(column) + i;
      // A month that begins in the last column or two is cut off at the grid's edge.
      if (at < row.size()) row[at] = label[i];
    }
  }
  return row;
}

Line subject_line(const model::AppState& state, const model::HeatmapState& heatmap) {
  const std::string what = heatmap.subject
                               ? subject_host(state, heatmap) + " · cell = security updates"
                               : std::string("all servers · cell = machines behind");
  return Line{Span{"Subject: ", palette::SECONDARY}, Span{what, palette::BOLD},
              Span{"   (⇥ to switch)", palette::SECONDARY}};
}

Line legend() {
  return Line{Span{"· none   ", palette::SECONDARY}, Span{"█ 0   ", palette::GOOD},
              Span{"█ 1-2   ", palette::ATTENTION}, Span{"█ 3-5   ", LIGHT_RED},
              Span{"█ 6+", palette::DANGER}};
}

Line summary(const model::AppState& state, const model::HeatmapState& heatmap) {
  const std::int64_t day = heatmap.selected;
  const std::string date = model::format_date(day);
  if (!heatmap.subject) {
    const model::DayTotals totals = model::day_totals(heatmap, day);
    if (totals.reporting == 0) return Line{Span{date + " — no samples", palette::SECONDARY}};
    return Line{Span{fmt::format("{} — {}/{} servers behind, {} security pending", date,
                                 totals.behind, totals.reporting, totals.pending),
                     palette::PLAIN}};
  }
  const std::string host = subject_host(state, heatmap);
  if (const auto security = model::subject_security(heatmap, *heatmap.subject, day)) {
    return Line{
        Span{fmt::format("{} — {}: {} security pending", date, host, *security), palette::PLAIN}};
  }
  return Line{Span{fmt::format("{} — {}: no sample", date, host), palette::SECONDARY}};
}

}  // namespace

void draw_heatmap(Buffer& buf, const Rect& area, const model::AppState& state) {
  if (!state.heatmap) return;
  const model::HeatmapState& heatmap = *state.heatmap;
  const Rect inner = draw_box(buf, area, palette::border(main_area_focused(state)),
                              std::string(TITLE), palette::PLAIN);
  if (inner.is_empty()) return;
  const std::int64_t start = first_sunday(heatmap.today);
  std::vector<Line> lines;
  lines.reserve(18);
  lines.push_back(subject_line(state, heatmap));
  lines.emplace_back();
  // The five spaces match the width of a day label ("Sun" plus two spaces), so the month names sit
  // over their columns.
  lines.push_back(Line{Span{"     " + month_row(start), palette::SECONDARY}});
  lines.emplace_back();
  for (int weekday = 0; weekday < 7; ++weekday) {
    Line row{
        Span{std::string(DAY_NAMES[static_cast<std::size_t>(weekday)]) + "  ", palette::SECONDARY}};
    row.reserve(WEEKS + 1);
    for (int column = 0; column < WEEKS; ++column) {
      row.push_back(cell(heatmap, start + 7 * column + weekday));
    }
    lines.push_back(std::move(row));
  }
  lines.emplace_back();
  lines.push_back(legend());
  lines.emplace_back();
  lines.push_back(summary(state, heatmap));
  // A short box gives up the empty lines, the last first, then the legend, so that the summary
  // of the selected day stays in view.
  const auto rows = static_cast<std::size_t>(inner.height);
  // Walks from the end so that erasing line i leaves the indices still to visit unchanged. It
  // stops as soon as the lines fit.
  for (std::size_t i = lines.size(); i-- > 0 && lines.size() > rows;) {
    if (lines[i].empty()) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // A freshly built legend compares equal to the stored one, so that line alone is removed.
  if (lines.size() > rows) std::erase(lines, legend());
  // Lines past the box's height are left undrawn.
  for (std::size_t i = 0; i < lines.size() && static_cast<int>(i) < inner.height; ++i) {
    draw_line(buf, inner.row(static_cast<int>(i)), lines[i]);
  }
}

}  // namespace tarnwick::ui
