#include "store/key_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/key_texts.hpp"

namespace tarnwick::store {
namespace {

struct Case {
  std::string body;
  std::string line;
  std::string type;
  std::string comment;
};

// Body, type and comment are pieces of the line where they can be, text of their own where
// not; either way they read the same.
TEST(KeyLine, PartsOfTheLine) {
  const std::vector<Case> cases = {
      {"AAAA", "ssh-ed25519 AAAA me@host", "ssh-ed25519", "me@host"},
      {"AAAA", "ssh-rsa AAAA two words here", "ssh-rsa", "two words here"},
      {"AAAA", "ssh-rsa AAAA  two\twords ", "ssh-rsa", "two words"},
      {"AAAA", "from=\"10.0.0.0/8\" ssh-ed25519 AAAA c", "from=\"10.0.0.0/8\"", "AAAA c"},
      {"ZZZZ", "ssh-ed25519 AAAA me", "ssh-ed25519", "me"},  // a body not in the line
      {"", "", "", ""},
      {"", "   ", "", ""},
      {"BODY", "", "", ""},
      {"b", "t b c\u00a0d", "t", "c d"},
      {"b", "t b c\u2003d", "t", "c d"},
  };
  for (const Case& c : cases) {
    const KeyLine key(c.body, c.line);
    EXPECT_EQ(key.line(), c.line) << c.line;
    EXPECT_EQ(key.body(), c.body) << c.line;
    EXPECT_EQ(key.type(), c.type) << c.line;
    EXPECT_EQ(key.comment(), c.comment) << c.line;
  }
  const KeyLine empty;
  EXPECT_EQ(empty.line(), "");
  EXPECT_EQ(empty.body(), "");
}

// Accounts holding the same key share its text from its second occurrence on; the same line
// stored with another body keeps its own body.
TEST(KeyLine, OneTextPerLine) {
  KeyTexts texts;
  std::string line = "ssh-ed25519 AAAA me@host";
  const KeyLine first = texts.text("AAAA", line);
  line[19] = 'X';  // the reader's buffer is reused for the next row
  const KeyLine other = texts.text("AAAA", line);
  line[19] = '@';
  const KeyLine again = texts.text("AAAA", line);
  const KeyLine rebodied = texts.text("ZZZZ", line);
  const KeyLine third = texts.text("AAAA", line);

  EXPECT_EQ(first.line(), "ssh-ed25519 AAAA me@host");
  EXPECT_EQ(other.line(), "ssh-ed25519 AAAA meXhost");
  EXPECT_EQ(other.body(), "AAAA");
  EXPECT_EQ(third.line().data(), again.line().data());  // one text, shared
  EXPECT_EQ(again.line(), first.line());
  EXPECT_EQ(rebodied.line(), first.line());
  EXPECT_EQ(rebodied.body(), "ZZZZ");
  EXPECT_EQ(again.body(), "AAAA");
  EXPECT_EQ(first.body(), "AAAA");
  // Many different lines in between: each still reads as its own.
  const auto body_of = [](int i) { return std::string("K").append(std::to_string(i)); };
  const auto line_of = [&](int i) { return std::string("t ").append(body_of(i)).append(" c"); };
  std::vector<KeyLine> many;
  for (int i = 0; i < 50000; ++i) many.push_back(texts.text(body_of(i), line_of(i)));
  for (int i = 0; i < 50000; i += 997) {
    EXPECT_EQ(many[i].body(), body_of(i));
    EXPECT_EQ(many[i].line(), line_of(i));
  }
  EXPECT_EQ(first.line(), "ssh-ed25519 AAAA me@host");
  // The lines seen before are still shared after them.
  EXPECT_EQ(texts.text("AAAA", line).line().data(), again.line().data());
}

}  // namespace
}  // namespace tarnwick::store
