// The calendar arithmetic of the heatmap, its data built once when it opens, and the order of
// the homes audit's entries.
#include <gtest/gtest.h>

#include <limits>

#include <string>
#include <vector>

#include "model/calendar.hpp"
#include "model/heatmap.hpp"
#include "model/homes.hpp"

namespace tarnwick::model {
namespace {

// Each case pairs a date with its day count from 1970-01-01 (negative before it) and its weekday,
// with Sunday as 0. So 1970-01-01, a Thursday, is 4, and 2025-03-09, two days after 20154, is
// 20156 and 0.
TEST(Calendar, DaysWeekdaysAndDates) {
  const struct {
    std::int64_t year;
    int month;
    int day;
    std::int64_t days;
    int weekday;
  } cases[] = {
      {1970, 1, 1, 0, 4},         {1969, 12, 31, -1, 3},   {2000, 2, 29, 11016, 2},
      {2024, 12, 31, 20088, 2},   {2025, 3, 7, 20154, 5},  {2025, 3, 9, 20156, 0},
      {9999, 12, 31, 2932896, 5}, {1900, 3, 1, -25508, 4},
  };
  // Each case is checked both ways, so civil_from_days must invert days_from_civil, even for dates
  // as far out as 9999-12-31 and 1900-03-01.
  for (const auto& c : cases) {
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), c.days) << c.year << "-" << c.month;
    const CivilDate back = civil_from_days(c.days);
    EXPECT_EQ(back.year, c.year);
    EXPECT_EQ(back.month, c.month);
    EXPECT_EQ(back.day, c.day);
    EXPECT_EQ(weekday(c.days), c.weekday) << c.days;
  }
  // Month and day are padded to two digits on output.
  EXPECT_EQ(format_date(20154), "2025-03-07");
  EXPECT_EQ(format_date(0), "1970-01-01");
}

TEST(Calendar, ParsesOnlyRealDaysInTheStoredForm) {
  // Single-digit fields are accepted, but each field must be a real day of its month: 2023 has no
  // February 29, while 2024-02-29 is 19782. Surrounding spaces, other separators, trailing text,
  // and a year or month wider than the stored form are all refused.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
      {"2025-03-07", 20154}, {"2025-3-7", 20154}, {"2024-02-29", 19782},
      {"2023-02-29", {}},    {"2025-13-01", {}},  {"2025-00-10", {}},
      {"2025-03-00", {}},    {"2025-03-32", {}},  {"", {}},
      {"2025-03-07 ", {}},   {" 2025-03-07", {}}, {"2025/03/07", {}},
      {"2025-03-07x", {}},   {"20250-03-07", {}}, {"2025-003-07", {}},
      {"broken", {}},
  };
  for (const auto& [text, day] : cases) EXPECT_EQ(parse_date(text), day) << "'" << text << "'";
}

// Three subjects (ids 1, 2, 3) of which the third is not among the samples' servers, and a
// server 9 that is not a subject.
HeatmapState sample_heatmap(std::int64_t today) {
  // Today server 9's 50 is never counted, and subject 1's second sample yesterday replaces its
  // first.
  return build_heatmap({{1, "web1"}, {2, "web2"}, {3, "db1"}},
                       {{2, today, 4},
                        {1, today, 0},
                        {9, today, 50},
                        {1, today - 1, 3},
                        {1, today - 1, 7},  // read later: replaces the sample before
                        {2, today - 400, 2}},
                       today);
}

// Counts from an imported file may be anything: a day's sum stops at the limit.
TEST(Heatmap, ExtremeCountsSaturateTheDaysSum) {
  const std::int64_t today = 20154;
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
  // Two MAX counts would overflow, so the sum stays at MAX. MIN plus -5 stays at MIN, and neither
  // negative count enters the second field, which counts only counts above zero.
  const HeatmapState heatmap =
      build_heatmap({{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}},
                    {{1, today, MAX}, {2, today, MAX}, {3, today - 1, MIN}, {4, today - 1, -5}},
                    today);
  EXPECT_EQ(day_totals(heatmap, today), (DayTotals{2, 2, MAX}));
  EXPECT_EQ(day_totals(heatmap, today - 1), (DayTotals{2, 0, MIN}));
}

TEST(Heatmap, TotalsCountOnlySubjectsAndTheLastSampleOfADay) {
  const std::int64_t today = 20154;
  const HeatmapState heatmap = sample_heatmap(today);
  // A fresh heatmap selects today and no subject.
  EXPECT_EQ(heatmap.selected, today);
  EXPECT_FALSE(heatmap.subject);
  // Today has two subjects sampled, one above zero, summing to 4.
  EXPECT_EQ(day_totals(heatmap, today), (DayTotals{2, 1, 4}));
  EXPECT_EQ(day_totals(heatmap, today - 1), (DayTotals{1, 1, 7}));
  EXPECT_EQ(day_totals(heatmap, today - 2), (DayTotals{}));
  // Outside the days the view can reach the totals are counted from the samples.
  EXPECT_EQ(day_totals(heatmap, today - 400), (DayTotals{1, 1, 2}));
  EXPECT_EQ(day_totals(heatmap, today + 1), (DayTotals{}));

  // The second argument is the subject's index in the list: 0 is id 1 and 2 is id 3, which has no
  // sample. Index 3 is past the list and also gives nullopt.
  EXPECT_EQ(subject_security(heatmap, 0, today - 1), 7);
  EXPECT_EQ(subject_security(heatmap, 0, today), 0);
  EXPECT_EQ(subject_security(heatmap, 1, today - 400), 2);
  EXPECT_EQ(subject_security(heatmap, 2, today), std::nullopt);
  EXPECT_EQ(subject_security(heatmap, 3, today), std::nullopt);
  // Six samples go in and five stay, because the replaced one is dropped.
  EXPECT_EQ(heatmap.samples.size(), 5u);  // server 9's sample is kept, never counted
}

TEST(Heatmap, TenServersFourBehind) {
  const std::int64_t today = 20154;
  std::vector<std::pair<std::int64_t, std::string>> subjects;
  std::vector<HeatmapSample> samples;
  for (std::int64_t id = 1; id <= 10; ++id) {
    subjects.emplace_back(id, "srv" + std::to_string(id));
    // Three days back, ids 1 to 4 count their own id, so the sum is 1+2+3+4 = 10. Two days back
    // only ids 1 to 6 are sampled, with 1 for ids 1 to 4, which gives {6, 4, 4}.
    samples.push_back({id, today - 3, id <= 4 ? id : 0});
    if (id <= 6) samples.push_back({id, today - 2, id <= 4 ? 1 : 0});
  }
  const HeatmapState heatmap = build_heatmap(subjects, samples, today);
  EXPECT_EQ(day_totals(heatmap, today - 3), (DayTotals{10, 4, 10}));
  EXPECT_EQ(day_totals(heatmap, today - 2), (DayTotals{6, 4, 4}));
}

HomesEntry entry(std::string server, std::string name, std::string path) {
  return HomesEntry{std::move(server), std::move(name), std::move(path)};
}

// Flattens each entry to server/name:path so a whole order compares in one step.
std::vector<std::string> order(const HomesAudit& audit) {
  std::vector<std::string> out;
  for (const HomesEntry& e : audit.entries) out.push_back(e.server + "/" + e.name + ":" + e.path);
  return out;
}

TEST(Homes, OrphanNames) {
  // Keeps the last path part after dropping one trailing slash. Two trailing slashes, or the root
  // alone, leave an empty name.
  EXPECT_EQ(orphan_name("/home/olduser/"), "olduser");
  EXPECT_EQ(orphan_name("/home/olduser"), "olduser");
  EXPECT_EQ(orphan_name("olduser"), "olduser");
  EXPECT_EQ(orphan_name("/home/a//"), "");
  EXPECT_EQ(orphan_name("/"), "");
}

TEST(Homes, SortedByteByByteAndToggledTwiceBackToTheFirstOrder) {
  HomesAudit audit;
  audit.entries = {entry("web", "zed", "/home/zed"), entry("db", "ann", "/home/ann"),
                   entry("web", "ann", "/srv/ann"),  entry("web", "ann", "/home/ann"),
                   entry("Web", "émile", "/home/e"), entry("web", "an", "/home/an")};
  sort_homes(audit);
  const std::vector<std::string> by_server = order(audit);
  // Bytes decide, so "Web" precedes "db". The two web/ann entries keep their input order, /srv
  // before /home, so the path is no key.
  EXPECT_EQ(by_server, (std::vector<std::string>{"Web/émile:/home/e", "db/ann:/home/ann",
                                                 "web/an:/home/an", "web/ann:/srv/ann",
                                                 "web/ann:/home/ann", "web/zed:/home/zed"}));
  audit.group_by_account = true;
  sort_homes(audit);
  // The name leads here. "émile" goes last because its first UTF-8 byte is above every ASCII
  // letter, and db/ann comes before web/ann.
  EXPECT_EQ(order(audit), (std::vector<std::string>{"web/an:/home/an", "db/ann:/home/ann",
                                                    "web/ann:/srv/ann", "web/ann:/home/ann",
                                                    "web/zed:/home/zed", "Web/émile:/home/e"}));
  audit.group_by_account = false;
  sort_homes(audit);
  // Ungrouping restores the first order exactly, ties included.
  EXPECT_EQ(order(audit), by_server);
}

}  // namespace
}  // namespace tarnwick::model
