#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// Calendar days as plain numbers (days since 1970-01-01, proleptic Gregorian), so that a week
// is 7 and a day 1 whatever the month.
namespace tarnwick::model {

struct CivilDate {
  std::int64_t year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
};

std::int64_t days_from_civil(std::int64_t year, int month, int day);
CivilDate civil_from_days(std::int64_t days);

// 0 for Sunday to 6 for Saturday.
int weekday(std::int64_t days);

// A date written "%Y-%m-%d" (month and day of one or two digits) naming a real day; nothing
// for any other text.
std::optional<std::int64_t> parse_date(std::string_view text);

// "%Y-%m-%d".
std::string format_date(std::int64_t days);

// The local calendar day at `now`.
std::int64_t local_day(std::time_t now);

}  // namespace tarnwick::model
