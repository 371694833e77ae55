#include "app/prompts.hpp"

namespace tarnwick::app {

void submit_prompt(AppState& state) {
  // The submissions arrive with the operations they belong to; until then a submission
  // closes the prompt and drops what was typed.
  state.secret_input.clear();
  state.mode.reset();
}

void cancel_prompt(AppState& state) {
  if (state.mode == Mode::Unlock) state.quit = true;
  state.new_password_first.reset();
  state.secret_input.clear();
  state.account_target.reset();
  state.mode.reset();
}

}  // namespace tarnwick::app
