/*
 * Turns a drawn Buffer into row strings and compares it with an expected screen written as one
 * multi-line string. screen_equals has the shape of a gtest predicate-formatter taking two
 * expression texts; both sides lose their trailing blanks before comparison. On a mismatch the
 * report prints every drawn row, marks differing ones with '>' and puts the expected row under
 * each with '<'.
 */
#include "unit/ui/screen_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>

namespace tarnwick::ui::testing {
namespace {

std::string trimmed(std::string_view row) {
  const std::size_t end = row.find_last_not_of(' ');
  return std::string(end == std::string_view::npos ? std::string_view{} : row.substr(0, end + 1));
}

std::vector<std::string> expected_rows(std::string_view text) {
  // Only one leading and one trailing newline are dropped, so the expected text may open and close
  // on lines of its own; further blank lines count as empty rows.
  if (text.starts_with('\n')) text.remove_prefix(1);
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::vector<std::string> rows;
  for (;;) {
    // On the last line find gives npos and substr takes the rest; "a\nb" yields two rows and empty
    // text one empty row.
    const std::size_t end = text.find('\n');
    rows.push_back(trimmed(text.substr(0, end)));
    if (end == std::string_view::npos) return rows;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

std::vector<std::string> buffer_lines(const Buffer& buf) {
  std::vector<std::string> lines;
  for (int y = 0; y < buf.height(); ++y) {
    std::string line;
    for (int x = 0; x < buf.width(); ++x) line += buf.cell(x, y)->symbol();
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> screen_rows(const Buffer& buf) {
  std::vector<std::string> rows = buffer_lines(buf);
  for (std::string& row : rows) row = trimmed(row);
  return rows;
}

::testing::AssertionResult screen_equals(const char* buf_expression, const char*, const Buffer& buf,
                                         std::string_view expected) {
  const std::vector<std::string> drawn = screen_rows(buf);
  const std::vector<std::string> want = expected_rows(expected);
  if (drawn == want) return ::testing::AssertionSuccess();

  std::string report = fmt::format(
      "{} ({}x{}) is not the expected screen ({} rows). Drawn rows; where a row differs, the "
      "expected one under it:\n",
      buf_expression, buf.width(), buf.height(), want.size());
  // Running to the longer side prints a row missing on either side as "(no row)".
  const std::size_t rows = std::max(drawn.size(), want.size());
  for (std::size_t y = 0; y < rows; ++y) {
    const std::string* have = y < drawn.size() ? &drawn[y] : nullptr;
    const std::string* should = y < want.size() ? &want[y] : nullptr;
    const bool same = have != nullptr && should != nullptr && *have == *should;
    report += fmt::format("{:>3} {}|{}\n", y, same ? ' ' : '>', have ? *have : "(no row)");
    if (!same) report += fmt::format("{:>3} {}|{}\n", "", '<', should ? *should : "(no row)");
  }
  return ::testing::AssertionFailure() << report;
}

}  // namespace tarnwick::ui::testing
