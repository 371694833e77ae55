/*
 * Edits lines held as UTF-32 strings under a row and column cursor. Every edit works on
 * lines_[row_] at col_ and leaves the cursor on a valid position. Text comes in and goes out as
 * UTF-8 through the utf8 helpers.
 */
#include "textarea/text_input.hpp"

#include "util/utf8.hpp"

namespace tarnwick::textarea {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_scalar_value(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

}  // namespace

TextInput::TextInput() : lines_(1) {}

// Splits on U'\n' only: "a\n" gives "a" and "", and an empty text gives one empty line, so lines_
// is never empty.
TextInput::TextInput(std::string_view text) {
  const std::u32string chars = util::decode_utf8(text);
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = chars.find(U'\n', start);
    if (lf == std::u32string::npos) {
      lines_.emplace_back(chars.substr(start));
      break;
    }
    lines_.emplace_back(chars.substr(start, lf - start));
    start = lf + 1;
  }
}

void TextInput::insert_char(char32_t c) {
  if (c == U'\r' || c == U'\n') {
    newline();
    return;
  }
  if (!is_scalar_value(c)) c = REPLACEMENT;
  lines_[row_].insert(col_, 1, c);
  ++col_;
}

void TextInput::newline() {
  // The tail after the cursor becomes the next line: "abc" with col 1 leaves "a" and puts "bc"
  // below.
  std::u32string rest = lines_[row_].substr(col_);
  lines_[row_].erase(col_);
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(row_) + 1, std::move(rest));
  ++row_;
  col_ = 0;
}

void TextInput::backspace() {
  if (col_ > 0) {
    lines_[row_].erase(col_ - 1, 1);
    --col_;
  } else if (row_ > 0) {
    // At a line start the line is appended to the previous one, and the cursor lands at the join
    // point.
    std::u32string current = std::move(lines_[row_]);
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(row_));
    --row_;
    col_ = lines_[row_].size();
    lines_[row_] += current;
  }
}

void TextInput::delete_char() {
  if (col_ < lines_[row_].size()) {
    lines_[row_].erase(col_, 1);
  } else if (row_ + 1 < lines_.size()) {
    lines_[row_] += lines_[row_ + 1];
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(row_) + 1);
  }
}

void TextInput::left() {
  if (col_ > 0) {
    --col_;
  } else if (row_ > 0) {
    --row_;
    col_ = lines_[row_].size();
  }
}

void TextInput::right() {
  if (col_ < lines_[row_].size()) {
    ++col_;
  } else if (row_ + 1 < lines_.size()) {
    ++row_;
    col_ = 0;
  }
}

void TextInput::home() { col_ = 0; }

void TextInput::end() { col_ = lines_[row_].size(); }

void TextInput::insert_text(std::string_view text) {
  const std::u32string chars = util::decode_utf8(text);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    // A CR directly before an LF is skipped, so the LF alone makes the break; a lone CR still
    // reaches insert_char as a newline.
    if (chars[i] == U'\r' && i + 1 < chars.size() && chars[i + 1] == U'\n') continue;
    insert_char(chars[i]);
  }
}

std::string TextInput::text() const {
  std::string out;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) out += '\n';
    out += util::encode_utf8(lines_[i]);
  }
  return out;
}

std::string single_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

std::size_t first_shown(std::size_t col, std::size_t width) {
  // e.g. col 12 with width 10 shows from 3, which puts the cursor in the tenth and last place;
  // width 0 has no room and returns col.
  if (width == 0) return col;
  return col < width ? 0 : col - width + 1;
}

}  // namespace tarnwick::textarea
