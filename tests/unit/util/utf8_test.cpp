/*
 * Exercises the UTF-8 helpers: counting and truncating by code point, lossy decoding, validation,
 * code-point round trips, last-character width, and replacement of control and invisible format
 * characters for display.
 */
#include "util/utf8.hpp"

#include <gtest/gtest.h>

namespace tarnwick::util {
namespace {

TEST(Utf8, CountsCharactersNotBytes) {
  EXPECT_EQ(count_chars(""), 0u);
  EXPECT_EQ(count_chars("abc"), 3u);
  EXPECT_EQ(count_chars("é"), 1u);
  EXPECT_EQ(count_chars("日本"), 2u);
  EXPECT_EQ(count_chars("😀x"), 2u);
  EXPECT_EQ(count_chars("\xff\xfe"), 2u);  // each invalid byte counts once
}

TEST(Utf8, TruncateChars) {
  struct Case {
    const char* text;
    std::size_t n;
    const char* want;
  } cases[] = {
      {"abcdef", 4, "abc…"}, {"abcd", 4, "abcd"}, {"", 3, ""},          {"héllo", 3, "hé…"},
      {"ab", 1, "…"},        {"ab", 0, ""},       {"日本語", 3, "日…"},
  };
  // Here n counts the ellipsis as one character: six letters at 4 give three letters plus the
  // ellipsis, a text that already fits is returned whole, and an n of 1 leaves only the ellipsis.
  for (const auto& c : cases) {
    EXPECT_EQ(truncate_chars(c.text, c.n), c.want) << c.text << " " << c.n;
  }
}

TEST(Utf8, LossyDecodingReplacesInvalidSequences) {
  EXPECT_EQ(lossy_utf8("ok"), "ok");
  EXPECT_EQ(lossy_utf8("a\xff"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(lossy_utf8("\xC3"), "\xEF\xBF\xBD");  // truncated sequence
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(lossy_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
  EXPECT_TRUE(is_valid_utf8("żółw"));
  EXPECT_FALSE(is_valid_utf8("\xF5\x80\x80\x80"));
}

TEST(Utf8, EncodeDecodeRoundTrip) {
  const std::string text = "a é 日 😀";
  EXPECT_EQ(encode_utf8(decode_utf8(text)), text);
  // Seven code points: four letters or symbols and three spaces.
  EXPECT_EQ(decode_utf8(text).size(), 7u);
}

TEST(Utf8, LastCharSize) {
  EXPECT_EQ(last_char_size(""), 0u);
  EXPECT_EQ(last_char_size("ab"), 1u);
  EXPECT_EQ(last_char_size("aé"), 2u);
  EXPECT_EQ(last_char_size("a😀"), 4u);
  // A lone continuation byte counts as a one-byte character.
  EXPECT_EQ(last_char_size("a\x80"), 1u);
}

TEST(Utf8, PrintableReplacesControlCharacters) {
  EXPECT_EQ(printable("plain ü"), "plain ü");
  EXPECT_EQ(printable("a\x1b[31mb"), "a\xEF\xBF\xBD[31mb");
  EXPECT_EQ(printable("tab\tnl\n"), "tab\xEF\xBF\xBDnl\xEF\xBF\xBD");
  EXPECT_EQ(printable("\xC2\x9B"
                      "2J"),
            "\xEF\xBF\xBD"
            "2J");  // C1 CSI
  EXPECT_EQ(printable("\x7f"), "\xEF\xBF\xBD");
  // Bidirectional controls and invisible format characters too; joiners and marks stay.
  EXPECT_EQ(printable("a\u202Eb\u200Bc\u2066d"), "a\uFFFDb\uFFFDc\uFFFDd");
  // The combining accent and the joiner inside the emoji sequence are kept as they are.
  EXPECT_EQ(printable("e\u0301 👩\u200D👧"), "e\u0301 👩\u200D👧");
}

}  // namespace
}  // namespace tarnwick::util
