#include "util/lower.hpp"

#include <gtest/gtest.h>

namespace tarnwick::util {
namespace {

TEST(Lower, FullUnicodeMapping) {
  EXPECT_EQ(to_lower("Web::Alpha"), "web::alpha");
  EXPECT_EQ(to_lower("ÄÖÜ"), "äöü");
  EXPECT_EQ(to_lower("ΣΑΣ"), "σας");        // final sigma needs context
  EXPECT_EQ(to_lower("İ"), "i\xCC\x87");    // one character becomes two
  EXPECT_EQ(to_lower(""), "");
  EXPECT_EQ(to_lower("a\xff"), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tarnwick::util
