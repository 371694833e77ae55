#include "util/secret.hpp"

#include <gtest/gtest.h>

namespace tarnwick::util {
namespace {

TEST(SecretBytes, AppendDropAndClear) {
  SecretBytes s("pass");
  s.push_back('!');
  EXPECT_EQ(s.view(), "pass!");
  s.drop_back(2);
  EXPECT_EQ(s.view(), "pas");
  s.drop_back(10);
  EXPECT_TRUE(s.empty());
  s.append("again");
  s.clear();
  EXPECT_EQ(s.size(), 0u);
}

TEST(SecretBytes, ClearWipesTheStorage) {
  SecretBytes s("hunter2");
  const char* storage = s.data();
  s.clear();
  // The vector keeps its block after clear(), so the old bytes can be inspected.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(storage[i], '\0');
}

TEST(SecretBytes, MoveLeavesSourceEmptyAndCompareIsByBytes) {
  SecretBytes a("abc");
  SecretBytes b = std::move(a);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): moved-from state is defined
  EXPECT_TRUE(b.equals(SecretBytes("abc")));
  EXPECT_FALSE(b.equals(SecretBytes("abd")));
  EXPECT_FALSE(b.equals(SecretBytes("ab")));
  EXPECT_TRUE(SecretBytes().equals(SecretBytes()));
  EXPECT_TRUE(b.clone().equals(b));
}

}  // namespace
}  // namespace tarnwick::util
