#include "textarea/secret_line.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::textarea {
namespace {

TEST(SecretLine, PushPopWholeCharacters) {
  SecretLine s;
  s.pop();  // nothing to remove
  EXPECT_TRUE(s.empty());

  s.push(U'p');
  s.push(U'é');
  s.push(U'日');
  s.push(U'😀');
  EXPECT_EQ(s.text(), "pé日😀");
  EXPECT_EQ(s.size_chars(), 4u);
  s.pop();
  EXPECT_EQ(s.text(), "pé日");
  s.pop();
  EXPECT_EQ(s.text(), "pé");
  s.pop();
  EXPECT_EQ(s.text(), "p");
  s.pop();
  s.pop();
  EXPECT_EQ(s.text(), "");
  EXPECT_EQ(s.size_chars(), 0u);

  s.push(0xD800);  // not a scalar value
  EXPECT_EQ(s.text(), "\xEF\xBF\xBD");
}

TEST(SecretLine, AppendAndOneLinePaste) {
  SecretLine s;
  s.append("ab");
  s.append("çd");
  EXPECT_EQ(s.text(), "abçd");
  EXPECT_EQ(s.size_chars(), 4u);
  s.append_single_line("x\r\ny\n");
  EXPECT_EQ(s.text(), "abçdxy");
  s.append_single_line("\r\n");
  EXPECT_EQ(s.text(), "abçdxy");
  // An invalid byte is one character: it is drawn as one mask symbol and popped alone.
  s.append("\xff");
  EXPECT_EQ(s.size_chars(), 7u);
  s.pop();
  EXPECT_EQ(s.text(), "abçdxy");
}

TEST(SecretLine, ClearWipesTheBytes) {
  SecretLine s;
  s.append("correct horse");
  const char* storage = s.text().data();
  const std::size_t n = s.text().size();
  s.clear();
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.size_chars(), 0u);
  // The storage stays allocated after clear(), so the old bytes can be inspected.
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(storage[i], '\0') << i;
  s.push(U'z');
  EXPECT_EQ(s.text(), "z");
}

TEST(SecretLine, PopWipesTheRemovedBytes) {
  SecretLine s;
  s.append("ab日");
  const char* storage = s.text().data();
  s.pop();
  EXPECT_EQ(s.text(), "ab");
  for (int i = 2; i < 5; ++i) EXPECT_EQ(storage[i], '\0') << i;
}

}  // namespace
}  // namespace tarnwick::textarea
