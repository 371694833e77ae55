#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ui/buffer.hpp"

// A drawn Buffer as text, for tests that write the expected screen out in full.
namespace tarnwick::ui::testing {

// Every row at the buffer's full width; a wide glyph is written once, with its marks.
std::vector<std::string> buffer_lines(const Buffer& buf);

// Every row with its trailing blanks removed.
std::vector<std::string> screen_rows(const Buffer& buf);

// The gtest predicate behind EXPECT_SCREEN: the whole screen equals `expected`, one line per
// row, trailing blanks not written (a raw string block: its first line break and its last are
// not rows). On a difference it shows the drawn screen with the expected rows under the ones
// that differ.
::testing::AssertionResult screen_equals(const char* buf_expression,
                                         const char* expected_expression, const Buffer& buf,
                                         std::string_view expected);

}  // namespace tarnwick::ui::testing

#define EXPECT_SCREEN(buf, expected) \
  EXPECT_PRED_FORMAT2(::tarnwick::ui::testing::screen_equals, buf, expected)
