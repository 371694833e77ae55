#pragma once

#include <string>
#include <string_view>

#include "app/core/app.hpp"

namespace tarnwick::app {

// What each prompt's answer does: Enter in a password or text prompt, Ctrl-X in a paste prompt,
// y in a confirmation. One row per Mode; model/prompts.hpp gives each its kind and title.
using Submit = void (*)(App& app);

// The answer of the prompt `mode`; nothing for the help overlay, which asks nothing.
Submit submit_of(Mode mode);

// Answers the open password, text or paste prompt. The typed password is wiped afterwards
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
