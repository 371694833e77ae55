#pragma once

#include <string>
#include <string_view>

#include "app/core/app.hpp"

// Opening a prompt, reading what was typed into it, and closing it without an answer.
namespace tarnwick::app {

// Opens a text or paste prompt with a fresh field holding `initial`, cursor at its start.
void open_text_prompt(App& app, Mode mode, std::string_view initial = {});

// Opens a password prompt with an empty, wiped secret buffer.
void open_password_prompt(App& app, Mode mode);

// The submitted value of a text prompt: the field's lines joined with line feeds, trimmed.
std::string submitted_text(const AppState& state);

// Closes a password or text prompt without submitting it (Esc): wipes the typed and the
// pending new master password, drops what the prompt asked about (the pane it was opened over
// stays), and ends the program when the prompt was the unlock prompt at start-up. `input` is
// left as it is.
void cancel_prompt(App& app);

}  // namespace tarnwick::app
