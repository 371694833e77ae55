#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/state.hpp"
#include "store/queries.hpp"
#include "store/store.hpp"
#include "ui/buffer.hpp"
#include "ui/frame.hpp"
#include "unit/model/model_fixture.hpp"
#include "util/utf8.hpp"

namespace tarnwick::ui::testing {

// Row y of the buffer as text, trailing blanks removed.
inline std::string row_text(const Buffer& buf, int y) {
  std::string line;
  for (int x = 0; x < buf.width(); ++x) line += buf.cell(x, y)->symbol();
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

inline std::vector<std::string> rows_text(const Buffer& buf) {
  std::vector<std::string> rows;
  for (int y = 0; y < buf.height(); ++y) rows.push_back(row_text(buf, y));
  return rows;
}

// The cell column where text first appears on row y, if it does. A wide glyph is read once,
// with the marks joined to it.
inline std::optional<int> find_in_row(const Buffer& buf, int y, std::string_view text) {
  std::u32string row;
  std::vector<int> columns;  // of each code point of row
  for (int x = 0; x < buf.width(); ++x) {
    const Cell* cell = buf.cell(x, y);
    if (cell->is_continuation()) continue;
    row += cell->ch;
    row += cell->marks;
    columns.resize(row.size(), x);
  }
  const std::size_t at = row.find(util::decode_utf8(text));
  if (at == std::u32string::npos) return std::nullopt;
  return columns[at];
}

// The first row holding the text, or -1.
inline int find_row(const Buffer& buf, std::string_view text) {
  for (int y = 0; y < buf.height(); ++y) {
    if (find_in_row(buf, y, text)) return y;
  }
  return -1;
}

inline Style style_at(const Buffer& buf, int x, int y) {
  const Cell* cell = buf.cell(x, y);
  return cell != nullptr ? cell->style : Style{};
}

// The style of the first character of text on row y (default style when absent).
inline Style style_of(const Buffer& buf, int y, std::string_view text) {
  const std::optional<int> x = find_in_row(buf, y, text);
  return x ? style_at(buf, *x, y) : Style{};
}

inline Style fg(Named colour) { return Style{.fg = colour}; }

// The application-state fixture with the screen's own helpers: keys with their lines, a stored
// master password and drawing the frame.
class ScreenTest : public model::testing::ModelFixture {
 public:
  template <typename T>
  static T ok(util::Result<T> result) {
    EXPECT_TRUE(result) << result.error().chain();
    return result ? std::move(*result) : T{};
  }
  static void ok(const util::Status& status) { EXPECT_TRUE(status) << status.error().chain(); }

  void key_on(std::int64_t user_id, std::string_view body, std::string_view comment = "") {
    std::string line = "ssh-ed25519 " + std::string(body);
    if (!comment.empty()) line += " " + std::string(comment);
    authorized(user_id, body, line);
  }
  void set_master_password() { ok(store::meta_upsert(db(), "kdf_salt", store::Blob(16, 1))); }

  Buffer render(int width, int height) {
    Buffer buf(width, height);
    draw_frame(buf, state());
    return buf;
  }
};

}  // namespace tarnwick::ui::testing
