#pragma once

#include <optional>
#include <string>

#include "model/state.hpp"
#include "ui/buffer.hpp"

namespace tarnwick::ui {

class Masking;

// The title of a prompt kind, without the surrounding spaces of the border.
std::string prompt_title(const model::AppState& state, model::Mode mode, const Masking& masking);

// The explanatory text of the dangerous prompts (16, 18, 26) and the body of the yes-or-no
// confirmations (17, 21 to 23); nothing for every other kind or when its subject is missing.
// Names appear as stored, never masked; drawing replaces their control characters.
std::optional<std::string> confirm_text(const model::AppState& state, model::Mode mode);

// Where the prompt box of a kind stands in area (the whole screen).
Rect prompt_rect(const model::AppState& state, model::Mode mode, const Rect& area,
                 const Masking& masking);

// The prompt box of the open kind, with the terminal cursor placed for the kinds with input.
// Draws nothing unless the mode is a prompt kind.
void draw_prompt(Buffer& buf, const model::AppState& state, const Masking& masking);

}  // namespace tarnwick::ui
