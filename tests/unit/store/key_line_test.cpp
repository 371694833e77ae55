#include "store/key_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/key_parts.hpp"
#include "store/key_texts.hpp"
#include "store/records.hpp"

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
      {"AAAA", "from=\"10.0.0.0/8\" ssh-ed25519 AAAA c", "ssh-ed25519", "c"},
      {"AAAA", "command=\"echo hi, there\",no-pty ssh-ed25519 AAAA a  b", "ssh-ed25519", "a b"},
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

// One splitter for every key line read: the key type is found behind options, and an options
// field ends only at a blank outside quotes.
TEST(KeyLine, SplitAtTheKeyType) {
  struct Parts {
    std::string line;
    std::string options;
    std::string type;
    std::string body;
    std::string comment;  // joined
  };
  const std::vector<Parts> cases = {
      {"ssh-ed25519 AAAA me@host", "", "ssh-ed25519", "AAAA", "me@host"},
      {"  ssh-rsa\tBBBB   a  b\tc  ", "", "ssh-rsa", "BBBB", "a b c"},
      {"ssh-ed25519 CCCC", "", "ssh-ed25519", "CCCC", ""},
      {"from=\"1.2.3.4\" ssh-ed25519 AAAA c", "from=\"1.2.3.4\"", "ssh-ed25519", "AAAA", "c"},
      {"command=\"echo hi, there\",no-pty ssh-ed25519 AAAA c d",
       "command=\"echo hi, there\",no-pty", "ssh-ed25519", "AAAA", "c d"},
      {"environment=\"A=b c\" ssh-rsa AAAA", "environment=\"A=b c\"", "ssh-rsa", "AAAA", ""},
      {"command=\"say \\\"a b\\\"\",from=\"x\" ecdsa-sha2-nistp256 AAAA c",
       "command=\"say \\\"a b\\\"\",from=\"x\"", "ecdsa-sha2-nistp256", "AAAA", "c"},
      {"restrict sk-ssh-ed25519@openssh.com AAAA", "restrict", "sk-ssh-ed25519@openssh.com", "AAAA",
       ""},
      {"cert-authority,principals=\"a,b\" ssh-ed25519-cert-v01@openssh.com AAAA ca",
       "cert-authority,principals=\"a,b\"", "ssh-ed25519-cert-v01@openssh.com", "AAAA", "ca"},
      {"from=\"x\" ssh-ed25519", "from=\"x\"", "ssh-ed25519", "", ""},
      // No key type behind what would be options: the plain rule.
      {"some words here", "", "some", "words", "here"},
      {"command=\"unterminated ssh-rsa AAAA", "", "command=\"unterminated", "ssh-rsa", "AAAA"},
      {"from=\"x\" notakey AAAA c", "", "from=\"x\"", "notakey", "AAAA c"},
      {"lonely", "", "lonely", "", ""},
      {"", "", "", "", ""},
      {"t b c\u00a0d", "", "t", "b", "c d"},
  };
  for (const Parts& c : cases) {
    const KeyLineParts parts = split_key_line(c.line);
    EXPECT_EQ(parts.options, c.options) << c.line;
    EXPECT_EQ(parts.type, c.type) << c.line;
    EXPECT_EQ(parts.body, c.body) << c.line;
    EXPECT_EQ(joined_comment(parts.comment), c.comment) << c.line;
    EXPECT_EQ(key_body_of(c.line), c.body) << c.line;
    const AuthorizedKey key(c.body, c.line);
    EXPECT_EQ(key.type(), c.type) << c.line;
    EXPECT_EQ(key.comment(), c.comment) << c.line;
  }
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
