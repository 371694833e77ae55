#pragma once

#include <string_view>

#include "model/state.hpp"

// What each prompt takes and how its box is titled; app/input/prompt_table.cpp gives each its
// answer. One row per Mode.
namespace tarnwick::model {

struct PromptSpec {
  Mode mode;
  PromptKind kind;
  // The title as drawn, except where the screen names the prompt's target in it (the account
  // prompts while an account question is open, the quit question with its count).
  std::string_view title;
};

const PromptSpec& prompt_spec(Mode mode);

}  // namespace tarnwick::model
