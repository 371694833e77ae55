#pragma once

#include "app/state.hpp"

namespace tarnwick::app {

// Submits the open password, text or paste prompt (Enter, or Ctrl-X in a paste prompt).
void submit_prompt(AppState& state);

// Closes a password or text prompt without submitting it (Esc): wipes the typed and the
// pending new master password, drops the account target, and ends the program when the
// prompt was the unlock prompt at start-up. `input` is left as it is.
void cancel_prompt(AppState& state);

}  // namespace tarnwick::app
