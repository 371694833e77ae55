/*
 * Opens, reads and cancels prompts by setting the state's mode together with its text field or
 * secret buffer; opening refills the field or buffer first.
 */
#include "app/input/prompts.hpp"

#include <optional>

#include "textarea/text_input.hpp"
#include "util/text.hpp"

namespace tarnwick::app {

void open_text_prompt(App& app, Mode mode, std::string_view initial) {
  app.state.input = textarea::TextInput(initial);
  app.state.mode = mode;
}

void open_password_prompt(App& app, Mode mode) {
  app.state.secret_input.clear();
  app.state.mode = mode;
}

std::string submitted_text(const AppState& state) {
  return std::string(util::trim(state.input.text()));
}

void cancel_prompt(App& app) {
  // Copied before the reset so the unlock check below still knows which prompt was closed.
  const std::optional<Mode> mode = app.state.mode;
  app.state.mode.reset();
  close_prompt_question(app.state);
  app.state.new_password_first.reset();
  app.state.secret_input.clear();
  if (mode == Mode::Unlock) request_quit(app);
}

}  // namespace tarnwick::app
