#pragma once

#include <string>
#include <string_view>

#include "app/core/app.hpp"

namespace tarnwick::app {

// Submits the open password, text or paste prompt (Enter, or Ctrl-X in a paste prompt): what
// the submission does depends on the prompt's kind. The typed password is wiped afterwards
// whatever the outcome.
void submit_prompt(App& app);

// Closes a password or text prompt without submitting it (Esc): wipes the typed and the
// pending new master password, drops the account target, and ends the program when the
// prompt was the unlock prompt at start-up. `input` is left as it is.
void cancel_prompt(App& app);

// Opens a text or paste prompt with a fresh field holding `initial`, cursor at its start.
void open_text_prompt(App& app, Mode mode, std::string_view initial = {});

// Opens a password prompt with an empty, wiped secret buffer.
void open_password_prompt(App& app, Mode mode);

// The submitted value of a text prompt: the field's lines joined with line feeds, trimmed.
std::string submitted_text(const AppState& state);

}  // namespace tarnwick::app
