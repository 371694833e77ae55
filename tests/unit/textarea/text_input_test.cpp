/*
 * Tests TextInput, a multi-line editor that keeps its text as lines of code points with a row and
 * column cursor. The helpers move between that form and a flat string with "|" at the cursor:
 * field() builds an editor by moving right from the start, show() prints it back out, and apply()
 * maps operation names to calls. The table tests check single edits. The random test checks the
 * editor against a model on flat text where a line break is one character. first_shown() is
 * checked separately for horizontal scrolling.
 */
#include "textarea/text_input.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "util/utf8.hpp"

namespace tarnwick::textarea {
namespace {

// Must hold after every operation: at least one line, the row within range, and the column at most
// the line length, which is the position after the last character.
void expect_invariants(const TextInput& t) {
  ASSERT_FALSE(t.lines().empty());
  ASSERT_LT(t.row(), t.lines().size());
  ASSERT_LE(t.col(), t.lines()[t.row()].size());
}

// The text with "|" at the cursor, e.g. "ab\n|cd".
std::string show(const TextInput& t) {
  std::string out;
  for (std::size_t r = 0; r < t.lines().size(); ++r) {
    if (r > 0) out += '\n';
    const std::u32string& line = t.lines()[r];
    if (r == t.row()) {
      // The column counts code points, so substr splits between characters, never inside a UTF-8
      // sequence.
      out += util::encode_utf8(std::u32string_view(line).substr(0, t.col()));
      out += '|';
      out += util::encode_utf8(std::u32string_view(line).substr(t.col()));
    } else {
      out += util::encode_utf8(line);
    }
  }
  return out;
}

// A field holding the text of `state` with the cursor where its "|" stands.
TextInput field(std::string_view state) {
  // `state` must contain a '|'. The editor text is the state without it.
  const std::size_t bar = state.find('|');
  std::string text(state.substr(0, bar));
  text += state.substr(bar + 1);
  TextInput t(text);
  // right() crosses line ends, so each '\n' before the bar is one step. For "ab\n|cd", three steps
  // go to column 1, column 2, then row 1 column 0.
  const std::size_t steps = util::count_chars(state.substr(0, bar));
  for (std::size_t i = 0; i < steps; ++i) t.right();
  return t;
}

void apply(TextInput& t, const std::string& op) {
  if (op == "newline") {
    t.newline();
  } else if (op == "backspace") {
    t.backspace();
  } else if (op == "delete") {
    t.delete_char();
  } else if (op == "left") {
    t.left();
  } else if (op == "right") {
    t.right();
  } else if (op == "home") {
    t.home();
  } else if (op == "end") {
    t.end();
  } else if (op.starts_with("type:")) {
    // Types one code point at a time. A typed '\r' or '\n' becomes a line break.
    for (char32_t c : util::decode_utf8(op.substr(5))) t.insert_char(c);
  } else if (op.starts_with("paste:")) {
    t.insert_text(op.substr(6));
  } else {
    FAIL() << "unknown op " << op;
  }
}

TEST(TextInput, NewSplitsAtLineFeedsWithCursorAtStart) {
  struct Case {
    const char* text;
    std::vector<std::u32string> lines;
  } cases[] = {
      {"", {U""}},        {"a\n", {U"a", U""}},
      {"abc", {U"abc"}},  {"a\n\nb", {U"a", U"", U"b"}},
      {"\n", {U"", U""}}, {"héllo\n日本", {U"héllo", U"日本"}},
  };
  for (const auto& c : cases) {
    const TextInput t(c.text);
    EXPECT_EQ(t.lines(), c.lines) << c.text;
    EXPECT_EQ(t.row(), 0u) << c.text;
    EXPECT_EQ(t.col(), 0u) << c.text;
    // text() joins the lines with '\n', so it round-trips the input exactly, including trailing
    // breaks.
    EXPECT_EQ(t.text(), c.text);
  }
  // A default editor still holds one empty line, never zero.
  EXPECT_EQ(TextInput().lines(), std::vector<std::u32string>{U""});
  EXPECT_EQ(TextInput().text(), "");
}

TEST(TextInput, EditingOperations) {
  struct Case {
    const char* start;
    std::vector<std::string> ops;
    const char* want;
  } cases[] = {
      // Characters count, not bytes.
      {"|", {"type:é", "backspace"}, "|"},
      {"|", {"type:é日😀"}, "é日😀|"},
      {"a|b", {"type:é"}, "aé|b"},
      {"日|本", {"backspace"}, "|本"},
      {"日|本", {"delete"}, "日|"},
      // Joining lines keeps both in order and leaves the cursor between them.
      {"ab\n|cd", {"backspace"}, "ab|cd"},
      {"ab|\ncd", {"delete"}, "ab|cd"},
      {"x\n\n|y", {"backspace"}, "x\n|y"},
      {"é\n|ü", {"backspace", "type:-"}, "é-|ü"},
      // Boundaries do nothing.
      {"|ab\ncd", {"left"}, "|ab\ncd"},
      {"|ab\ncd", {"backspace"}, "|ab\ncd"},
      {"ab\ncd|", {"right"}, "ab\ncd|"},
      {"ab\ncd|", {"delete"}, "ab\ncd|"},
      {"|", {"left", "right", "backspace", "delete", "home", "end"}, "|"},
      // Movement crosses line ends.
      {"ab\n|cd", {"left"}, "ab|\ncd"},
      {"ab|\ncd", {"right"}, "ab\n|cd"},
      {"ab\nc|d", {"home"}, "ab\n|cd"},
      {"ab\nc|d", {"end"}, "ab\ncd|"},
      {"|héllo", {"end"}, "héllo|"},
      // Line breaks.
      {"ab|cd", {"newline"}, "ab\n|cd"},
      {"ab|", {"newline"}, "ab\n|"},
      {"|ab", {"newline"}, "\n|ab"},
      {"a|b", {"type:\r"}, "a\n|b"},
      {"a|b", {"type:\n"}, "a\n|b"},
      // Pastes: CR LF is one break, a lone CR is a break too.
      {"|", {"paste:x\r\ny"}, "x\ny|"},
      {"|", {"paste:x\ry"}, "x\ny|"},
      {"|", {"paste:x\r\r\ny"}, "x\n\ny|"},
      {"|", {"paste:x\n\ry"}, "x\n\ny|"},
      {"a|b", {"paste:1\n2"}, "a1\n2|b"},
      {"|",
       {"paste:a\xff"
        "b"},
       "a\xEF\xBF\xBD"
       "b|"},
  };
  for (const auto& c : cases) {
    TextInput t = field(c.start);
    // Guards the helpers: field() and show() must round-trip the starting state.
    ASSERT_EQ(show(t), c.start);
    for (const auto& op : c.ops) {
      apply(t, op);
      // Checked after each step, not only at the end, to catch a cursor that is briefly out of
      // range.
      expect_invariants(t);
    }
    EXPECT_EQ(show(t), c.want) << "start: " << c.start;
  }
}

TEST(TextInput, PrefilledFieldStartsAtBeginningAndEndMovesToEnd) {
  TextInput t("production");
  EXPECT_EQ(show(t), "|production");
  t.end();
  EXPECT_EQ(show(t), "production|");
  t.insert_char(U'2');
  EXPECT_EQ(t.text(), "production2");
}

TEST(TextInput, PasteIntoOneLinePromptDropsLineBreaks) {
  TextInput multi;
  multi.insert_text("x\r\ny");
  EXPECT_EQ(multi.lines(), (std::vector<std::u32string>{U"x", U"y"}));

  TextInput one;
  // single_line() strips CR and LF before insertion, so the paste stays on one line.
  one.insert_text(single_line("x\r\ny"));
  EXPECT_EQ(one.lines(), std::vector<std::u32string>{U"xy"});
  EXPECT_EQ(one.text(), "xy");

  EXPECT_EQ(single_line(""), "");
  EXPECT_EQ(single_line("\r\n\n\r"), "");
  // Only CR and LF are dropped. Spaces and other characters are kept in order.
  EXPECT_EQ(single_line("a\rb\nc é\r\n"), "abc é");
}

// Every operation agrees with the same edit on the flat text, where a line break is one
// character, and the cursor invariants hold throughout.
TEST(TextInput, RandomEditsMatchFlatTextModel) {
  // A fixed seed makes a failing round and step reproducible.
  std::mt19937 rng(20240611);
  const std::vector<std::string> ops = {"newline", "backspace", "delete",       "left",
                                        "right",   "home",      "end",          "type:a",
                                        "type:é",  "type:😀",    "paste:p\r\nq", "paste:\r"};
  for (int round = 0; round < 20; ++round) {
    TextInput t;
    std::u32string flat;
    std::size_t pos = 0;
    for (int step = 0; step < 300; ++step) {
      const std::string& op = ops[rng() % ops.size()];
      apply(t, op);
      expect_invariants(t);
      if (op == "newline") {
        // In the model a line break is one character at the cursor, and the cursor moves past it.
        flat.insert(pos++, 1, U'\n');
      } else if (op == "backspace") {
        if (pos > 0) flat.erase(--pos, 1);
      } else if (op == "delete") {
        if (pos < flat.size()) flat.erase(pos, 1);
      } else if (op == "left") {
        if (pos > 0) --pos;
      } else if (op == "right") {
        if (pos < flat.size()) ++pos;
      } else if (op == "home") {
        // Home searches backwards from the character before the cursor. For "ab\ncd" at 5, the
        // '\n' is found at 2, so the cursor goes to 3. At 0 there is nothing to search.
        const std::size_t lf = pos == 0 ? std::u32string::npos : flat.rfind(U'\n', pos - 1);
        pos = lf == std::u32string::npos ? 0 : lf + 1;
      } else if (op == "end") {
        // End stops on the next '\n' at or after the cursor, or at the end of the text.
        const std::size_t lf = flat.find(U'\n', pos);
        pos = lf == std::u32string::npos ? flat.size() : lf;
      } else if (op == "paste:p\r\nq") {
        flat.insert(pos, U"p\nq");
        pos += 3;
      } else if (op == "paste:\r") {
        flat.insert(pos++, 1, U'\n');
      } else {
        // The remaining ops are "type:" ones. Their code points are inserted and skipped over.
        const std::u32string c = util::decode_utf8(op.substr(5));
        flat.insert(pos, c);
        pos += c.size();
      }
      // The bar is inserted at the model cursor so the comparison checks the text and the cursor
      // together.
      std::u32string want = flat;
      want.insert(pos, 1, U'|');
      ASSERT_EQ(show(t), util::encode_utf8(want)) << "round " << round << " step " << step;
    }
  }
}

TEST(FirstShown, KeepsTheCursorInTheRow) {
  struct Case {
    std::size_t col, width, first;
  };
  // A cursor left of the width shows from column 0. Otherwise the first shown column is col -
  // width + 1, so 25 in 10 gives 16. A width of 0 starts at the cursor itself.
  const Case cases[] = {
      {0, 10, 0},  {9, 10, 0},   {10, 10, 1},  // after the tenth character: the row moves by one
      {25, 10, 16}, {3, 1, 3},   {0, 0, 0},    {7, 0, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first_shown(c.col, c.width), c.first) << c.col << " in " << c.width;
  }
}

}  // namespace
}  // namespace tarnwick::textarea
