#pragma once

#include "app/core/app.hpp"

// What each prompt's answer does: Enter in a password or text prompt, Ctrl-X in a paste prompt,
// y in a confirmation. One row per Mode; model/prompts.hpp gives each its kind and title.
namespace tarnwick::app {

using Submit = void (*)(App& app);

// The answer of the prompt `mode`; nothing for the help overlay, which asks nothing.
Submit submit_of(Mode mode);

// Answers the open password, text or paste prompt. The typed password is wiped afterwards
// whatever the outcome.
void submit_prompt(App& app);

}  // namespace tarnwick::app
