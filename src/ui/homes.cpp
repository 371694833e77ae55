/*
 * Formats sizes and draws the homes audit as an unboxed table. Row 0 shows the grouping, row 1 the
 * totals, row 3 the heading, and entries start at row 4. columns_for chooses a full or narrow
 * layout from the width, and row_text builds both the heading and each entry from the same widths
 * so that they line up. The list scrolls so that audit.scroll, the selected index, stays in view,
 * on the last row once it passes the first page.
 */
#include "ui/homes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "model/calendar.hpp"
#include "ui/palette.hpp"
#include "ui/screen_common.hpp"
#include "ui/widgets.hpp"
#include "util/utf8.hpp"

namespace tarnwick::ui {
namespace {

constexpr std::int64_t KIB_PER_MIB = 1024;
constexpr std::int64_t KIB_PER_GIB = 1024 * 1024;
// Dates past this do not fit the column.
constexpr std::int64_t LAST_DAY_SHOWN = 2932896;  // 9999-12-31

// kib / unit rounded to one decimal place (halves away from zero), written "{int}.{tenth}".
std::string one_decimal(std::int64_t kib, std::int64_t unit) {
  // Equals floor(10·kib/unit + 0.5) for positive input. Example: kib 1100 with unit 1024 gives
  // (22000+1024)/2048 = 11, written "1.1".
  const std::int64_t tenths = (kib * 20 + unit) / (2 * unit);
  return fmt::format("{}.{}", tenths / 10, tenths % 10);
}

std::string right_aligned(const std::string& text, std::size_t n) {
  // Text already n characters or longer comes back unchanged.
  const std::size_t count = util::count_chars(text);
  return count >= n ? text : std::string(n - count, ' ') + text;
}

std::string modified(std::int64_t mtime) {
  // A negative mtime, or a date past the limit, shows as a dash. Otherwise mtime is taken as
  // seconds and cut to whole days.
  if (mtime < 0) return "—";
  const std::int64_t day = mtime / 86400;
  if (day > LAST_DAY_SHOWN) return "—";
  return model::format_date(day);
}

std::string_view state_of(const model::HomesEntry& entry) {
  // Only one state shows, with orphan before missing and missing before busy. An entry with none
  // of them shows nothing.
  if (entry.orphan) return "orphan";
  if (entry.missing) return "no home";
  if (entry.busy) return "in use";
  return "";
}

Style state_style(const model::HomesEntry& entry) {
  if (entry.orphan) return palette::ATTENTION;
  if (entry.missing) return palette::SECONDARY;
  if (entry.busy) return palette::ACCENT;
  return palette::PLAIN;
}

Line grouping_line(const model::HomesAudit& audit) {
  Line line{
      Span{"Grouped by ", palette::SECONDARY},
      Span{audit.group_by_account ? "account, then server" : "server, then account", palette::BOLD},
      Span{"   (t to switch)", palette::SECONDARY}};
  if (audit.still_reporting > 0) {
    line.push_back(Span{fmt::format("   {} server(s) still reporting…", audit.still_reporting),
                        palette::ATTENTION});
  }
  return line;
}

Line totals_line(const model::HomesAudit& audit) {
  // Sums every entry, not only those in view.
  std::int64_t total = 0;
  std::size_t orphans = 0;
  for (const model::HomesEntry& entry : audit.entries) {
    total += entry.size_kb;
    if (entry.orphan) ++orphans;
  }
  return Line{Span{fmt::format("{} home(s) · ", audit.entries.size()), palette::SECONDARY},
              Span{format_size(total), palette::SECONDARY}, Span{" total · ", palette::SECONDARY},
              Span{fmt::format("{} orphaned", orphans),
                   orphans > 0 ? palette::ATTENTION : palette::SECONDARY}};
}

// The table as wide as its lines: 2 for the marker, then the columns with their gaps.
constexpr int FULL_TABLE_WIDTH = 2 + 20 + 1 + 16 + 1 + 28 + 1 + 8 + 2 + 10 + 1 + 7;
// A narrow table moves the home path last: 2 + 20 + 1 + 16 + 1 + 7 + 1 + 8 + 2 + 10.
constexpr int NARROW_FIXED_WIDTH = 68;
constexpr int LEAST_HOME_WIDTH = 8;

// How the columns are laid out for the width: in full, or, when narrow, with the state, size
// and date before the home path, which gets what room is left (none when too little).
struct Columns {
  bool narrow = false;
  std::size_t home = 28;
};

Columns columns_for(int width) {
  if (width >= FULL_TABLE_WIDTH) return {};
  // The narrow layout keeps one gap column before the home path. Example: width 90 gives room 21,
  // so the home gets 21 columns. Width 75 gives room 6, below 8, so the home is left out.
  const int room = width - NARROW_FIXED_WIDTH - 1;
  return Columns{true, room >= LEAST_HOME_WIDTH ? static_cast<std::size_t>(std::min(room, 28)) : 0};
}

std::string row_text(const std::string& first, const std::string& second, const std::string& home,
                     const std::string& size, const std::string& date, std::string_view state,
                     const Columns& columns) {
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on `" " + string`.
  std::string text = pad_chars(util::truncate_chars(first, 20), 20);
  // Each column is truncated and then padded, so the columns after it stay at fixed positions.
  text.append(" ").append(pad_chars(util::truncate_chars(second, 16), 16)).append(" ");
  if (!columns.narrow) {
    text.append(pad_chars(util::truncate_chars(home, 28), 28)).append(" ");
    text.append(right_aligned(size, 8)).append("  ").append(pad_chars(date, 10)).append(" ");
    return text.append(state);
  }
  // The narrow state column is padded to 7, the length of "no home", so the size lines up after
  // it.
  text.append(pad_chars(std::string(state), 7)).append(" ").append(right_aligned(size, 8));
  text.append("  ").append(pad_chars(date, 10));
  if (columns.home > 0) text.append(" ").append(util::truncate_chars(home, columns.home));
  return text;
}

std::string heading(bool group_by_account, const Columns& columns) {
  const std::string first = group_by_account ? "ACCOUNT" : "SERVER";
  const std::string second = group_by_account ? "SERVER" : "ACCOUNT";
  // The two leading spaces match the entries' marker column.
  return "  " + row_text(first, second, "HOME", "SIZE", "MODIFIED", "STATE", columns);
}

std::string entry_text(const model::HomesEntry& entry, bool group_by_account, bool incognito,
                       const Masking& masking, const Columns& columns) {
  const std::string server = shown_host(entry.server, incognito);
  // An account or its home may carry a login user's name.
  const std::string account = shown_text(entry.name, masking);
  const std::string& first = group_by_account ? account : server;
  const std::string& second = group_by_account ? server : account;
  return row_text(first, second, shown_text(entry.path, masking), format_size(entry.size_kb),
                  modified(entry.mtime), state_of(entry), columns);
}

}  // namespace

std::string format_size(std::int64_t kib) {
  // Values under 10 of a unit keep one decimal, and values above it are whole and truncated, so
  // 20.9 MiB shows as "20M".
  if (kib <= 0) return "0";
  if (kib < 10) return fmt::format("{}.0K", kib);
  if (kib < KIB_PER_MIB) return fmt::format("{}K", kib);
  if (kib < 10 * KIB_PER_MIB) return one_decimal(kib, KIB_PER_MIB) + "M";
  if (kib < KIB_PER_GIB) return fmt::format("{}M", kib / KIB_PER_MIB);
  if (kib < 10 * KIB_PER_GIB) return one_decimal(kib, KIB_PER_GIB) + "G";
  return fmt::format("{}G", kib / KIB_PER_GIB);
}

void draw_homes(Buffer& buf, const Rect& area, const model::AppState& state,
                const Masking& masking) {
  if (!state.homes || area.is_empty()) return;
  const model::HomesAudit& audit = *state.homes;
  draw_line(buf, area.row(0), grouping_line(audit));
  draw_line(buf, area.row(1), totals_line(audit));
  const Columns columns = columns_for(area.width);
  draw_line(buf, area.row(3),
            Line{Span{heading(audit.group_by_account, columns), palette::SECONDARY}});
  if (audit.entries.empty()) {
    // While servers are still reporting, the area stays blank instead of the hint, since the
    // grouping line already shows the count.
    if (audit.still_reporting == 0) {
      draw_line(buf, area.row(4),
                Line{Span{"  Nothing reported — are the servers active and unlocked?",
                          palette::SECONDARY}});
    }
    return;
  }
  // Rows 0 to 3 hold the header, so entries get the height minus 5 rows, and the area's last row
  // is left free.
  const std::size_t visible = area.height >= 6 ? static_cast<std::size_t>(area.height - 5) : 0;
  if (visible == 0) return;
  // Example: 10 visible rows with scroll 15 starts at entry 6, which puts the selected entry on
  // the last row. A scroll below 9 keeps the list at the top.
  const std::size_t first = audit.scroll < visible - 1 ? 0 : audit.scroll - visible + 1;
  for (std::size_t i = 0; i < visible && first + i < audit.entries.size(); ++i) {
    const std::size_t index = first + i;
    const model::HomesEntry& entry = audit.entries[index];
    const bool selected = index == audit.scroll;
    Style style = state_style(entry);
    if (selected) style = style.with_reversed();
    draw_line(buf, area.row(4 + static_cast<int>(i)),
              Line{Span{selected ? "▸ " : "  ", palette::SECONDARY},
                   Span{entry_text(entry, audit.group_by_account, state.incognito, masking,
                                   columns),
                        style}});
  }
}

}  // namespace tarnwick::ui
