/*
 * Tests how Error joins nested causes into one line with ": ", how error_report puts the message
 * after "Error: " and lists the causes under "Caused by:", and how Result carries either a value
 * or the Error that fail built.
 */
#include "util/error.hpp"

#include <gtest/gtest.h>

namespace tarnwick::util {
namespace {

TEST(Error, ChainJoinsCausesWithColons) {
  Error inner("disk full");
  const Error outer("Export failed", Error("writing /x", inner));
  EXPECT_EQ(outer.chain(), "Export failed: writing /x: disk full");
  EXPECT_EQ(Error("alone").chain(), "alone");
}

TEST(Error, ReportListsCausesBeneathTheMessage) {
  EXPECT_EQ(error_report(Error("unknown option -v")), "Error: unknown option -v\n");
  Error e("opening /d/tarnwick.db", Error("unable to open database file"));
  EXPECT_EQ(error_report(e),
            "Error: opening /d/tarnwick.db\n\nCaused by:\n    unable to open database file\n");
}

TEST(Error, ResultCarriesValueOrError) {
  auto half = [](int v) -> Result<int> {
    // fail turns into the error side of Result<int>, while the plain return of v / 2 becomes the
    // value.
    if (v % 2 != 0) return fail("odd");
    return v / 2;
  };
  EXPECT_EQ(*half(4), 2);
  ASSERT_FALSE(half(3).has_value());
  EXPECT_EQ(half(3).error().message(), "odd");
}

}  // namespace
}  // namespace tarnwick::util
