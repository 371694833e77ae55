/*
 * Checks the whitespace-trimming and splitting helpers on ASCII spaces, non-ASCII spaces and
 * multi-byte letters, comparing the returned views with the expected pieces.
 */
#include "util/text.hpp"

#include <gtest/gtest.h>

namespace tarnwick::util {
namespace {

using Fields = std::vector<std::string_view>;

TEST(Text, TrimRemovesUnicodeWhiteSpace) {
  EXPECT_EQ(trim("  a b \t"), "a b");
  EXPECT_EQ(trim("\u00A0x\u3000"), "x");
  EXPECT_EQ(trim(" \n "), "");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim("é"), "é");
}

TEST(Text, SplitWhitespace) {
  EXPECT_EQ(split_whitespace("ssh-ed25519 AAAA  a\tb"), (Fields{"ssh-ed25519", "AAAA", "a", "b"}));
  EXPECT_EQ(split_whitespace("   "), Fields{});
  EXPECT_EQ(split_whitespace("x\u2003y"), (Fields{"x", "y"}));
  // The accented letters are multi-byte but are not whitespace, so the word stays whole.
  EXPECT_EQ(split_whitespace("ünï"), Fields{"ünï"});
}

TEST(Text, SplitLinesDropsOneCarriageReturn) {
  EXPECT_EQ(split_lines("a\r\nb\n"), (Fields{"a", "b"}));
  // Only a carriage return directly before a newline is dropped, so the first of two stays; a
  // trailing newline adds no empty last field.
  EXPECT_EQ(split_lines("a\r\r\nb"), (Fields{"a\r", "b"}));
  EXPECT_EQ(split_lines("\n\nx"), (Fields{"", "", "x"}));
  EXPECT_EQ(split_lines(""), Fields{});
  EXPECT_EQ(split_lines("tail\r"), Fields{"tail\r"});
}

}  // namespace
}  // namespace tarnwick::util
