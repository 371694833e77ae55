#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::textarea {

// A multi-line text field with a cursor. Positions and lengths count characters (Unicode
// scalar values), never bytes. There is always at least one line, `row` is a valid line
// index and `col` lies between 0 and the length of that line, after every operation.
class TextInput {
 public:
  // One empty line, cursor at its start.
  TextInput();
  // The text split at every line feed (a trailing line feed gives a final empty line);
  // the cursor starts at the beginning of the text.
  explicit TextInput(std::string_view text);

  const std::vector<std::u32string>& lines() const { return lines_; }
  std::size_t row() const { return row_; }
  std::size_t col() const { return col_; }

  // A carriage return or a line feed starts a new line; anything else is inserted at the
  // cursor, which moves past it.
  void insert_char(char32_t c);
  // Splits the line at the cursor; the cursor moves to the start of the new line.
  void newline();
  // Removes the character before the cursor, or joins the line onto the previous one.
  void backspace();
  // Removes the character at the cursor, or joins the next line onto this one.
  void delete_char();
  void left();
  void right();
  void home();
  void end();
  // Inserts UTF-8 text (invalid sequences become U+FFFD); CR LF counts as one line break and
  // a lone CR starts a new line too.
  void insert_text(std::string_view text);

  // The lines joined with single line feeds, as UTF-8.
  std::string text() const;

 private:
  std::vector<std::u32string> lines_;
  std::size_t row_ = 0;
  std::size_t col_ = 0;
};

// The first character a row `width` characters wide shows so that a cursor before character
// `col` stays in it: 0 while it fits, else the cursor stands in the row's last place.
std::size_t first_shown(std::size_t col, std::size_t width);

// The text with every carriage return and line feed removed, for pastes into prompts that
// hold one line.
std::string single_line(std::string_view text);

}  // namespace tarnwick::textarea
