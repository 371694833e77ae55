/*
 * Converts between calendar dates and day numbers, and builds parsing, formatting, the weekday and
 * today's local day on those two conversions. Both go through March-based years, so that a leap
 * day falls at the end of the year.
 */
#include "model/calendar.hpp"

#include <fmt/format.h>

namespace tarnwick::model {
namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // Rounds toward minus infinity where `/` truncates: -1 / 400 gives 0, floor_div(-1, 400) gives
  // -1, which keeps dates before year 0 in the right era.
  return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(std::int64_t year, int month) {
  constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1 to 12; parse_date checks that before calling.
  return month == 2 && is_leap(year) ? 29 : DAYS[month - 1];
}

// Digits from text[pos], at least one and at most max_digits; advances pos.
std::optional<std::int64_t> digits(std::string_view text, std::size_t& pos,
                                   std::size_t max_digits) {
  std::int64_t value = 0;
  std::size_t count = 0;
  // The digit limit also bounds the value, so at most 9999 for a year and no overflow.
  while (pos < text.size() && count < max_digits && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++count;
  }
  if (count == 0) return std::nullopt;
  return value;
}

}  // namespace

// Civil-from-days and days-from-civil over 400-year eras (H. Hinnant's algorithms).
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
  // For 1970-01-01: year 1969, era 4, yoe 369, mp 10, doy 306, doe 135080, and 4 × 146097 + 135080
  // − 719468 = 0.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = floor_div(year, 400);
  const std::int64_t yoe = year - era * 400;
  const std::int64_t mp = (month + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719468;
  // 146097 is the number of days in 400 Gregorian years.
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Months 1 and 2 belong to the next calendar year, hence the year added back.
  return CivilDate{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

int weekday(std::int64_t days) {
  // 1970-01-01 was a Thursday.
  return static_cast<int>(((days % 7) + 7 + 4) % 7);
}

std::optional<std::int64_t> parse_date(std::string_view text) {
  std::size_t pos = 0;
  const auto year = digits(text, pos, 4);
  // Each separator is checked and consumed, so "2024-1-5" is accepted; the year has one to four
  // digits.
  if (!year || pos >= text.size() || text[pos++] != '-') return std::nullopt;
  const auto month = digits(text, pos, 2);
  if (!month || pos >= text.size() || text[pos++] != '-') return std::nullopt;
  const auto day = digits(text, pos, 2);
  // Anything after the day, such as a time, rejects the text.
  if (!day || pos != text.size()) return std::nullopt;
  if (*month < 1 || *month > 12) return std::nullopt;
  // So 2023-02-29 is rejected and 2024-02-29 accepted.
  if (*day < 1 || *day > days_in_month(*year, static_cast<int>(*month))) return std::nullopt;
  return days_from_civil(*year, static_cast<int>(*month), static_cast<int>(*day));
}

std::string format_date(std::int64_t days) {
  const CivilDate date = civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

std::int64_t local_day(std::time_t now) {
  std::tm local{};
  ::localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0.
  return days_from_civil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

}  // namespace tarnwick::model
