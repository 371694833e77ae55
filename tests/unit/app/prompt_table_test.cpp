#include "app/input/prompt_table.hpp"

#include <gtest/gtest.h>

#include <cstddef>

namespace tarnwick::app {
namespace {

// A prompt without an answer would close on Enter having done nothing; only the help, which
// any key closes, has none.
TEST(PromptTable, EveryPromptButTheHelpHasAnAnswer) {
  for (std::size_t i = 0; i < model::MODE_COUNT; ++i) {
    const Mode mode = static_cast<Mode>(i);
    EXPECT_EQ(submit_of(mode) == nullptr, mode == Mode::Help) << "mode " << i;
  }
}

}  // namespace
}  // namespace tarnwick::app
