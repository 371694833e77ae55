/*
 * Checks how the worker count for parallel runs is read from TARNWICK_PARALLEL and the note shown
 * when a value is set aside. Each case goes through parse_parallel on the raw text, then through
 * parallel_from_environment with the variable set to the same value, and both must agree.
 */
#include "executor/parallel.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scoped_env.hpp"

namespace tarnwick::executor {
namespace {

struct Case {
  std::optional<std::string> value;
  std::size_t workers;
  bool ignored;
};

TEST(Parallel, ValuesOfTheVariable) {
  // Only plain decimals from 1 to 64 are taken, so "016" gives 16 while empty text, signs, spaces,
  // fractions and overflow fall back to 8 with ignored set; unset also gives 8 but is not ignored.
  const Case cases[] = {
      {std::nullopt, 8, false},  // unset: the default, said nowhere
      {"1", 1, false},          {"8", 8, false},
      {"32", 32, false},        {"64", 64, false},
      {"016", 16, false},       {"", 8, true},
      {"0", 8, true},           {"65", 8, true},
      {"-4", 8, true},          {"+4", 8, true},
      {" 4", 8, true},          {"4 ", 8, true},
      {"4x", 8, true},          {"four", 8, true},
      {"2.5", 8, true},         {"99999999999999999999999", 8, true},
  };
  for (const Case& c : cases) {
    const std::string shown = c.value.value_or("<unset>");
    const ParallelSetting parsed = parse_parallel(c.value ? c.value->c_str() : nullptr);
    EXPECT_EQ(parsed.workers, c.workers) << shown;
    EXPECT_EQ(parsed.ignored, c.ignored) << shown;
    testing::ScopedEnv env(PARALLEL_VARIABLE, c.value);
    const ParallelSetting from_env = parallel_from_environment();
    EXPECT_EQ(from_env.workers, c.workers) << shown;
    EXPECT_EQ(from_env.ignored, c.ignored) << shown;
  }
  EXPECT_EQ(parallel_ignored_note(),
            "TARNWICK_PARALLEL is not a number from 1 to 64: running 8 at a time.");
}

}  // namespace
}  // namespace tarnwick::executor
