#pragma once

#include "model/state.hpp"
#include "ui/buffer.hpp"

namespace tarnwick::ui {

// Paints the whole screen from the state into the buffer, at the buffer's size. Reads the
// state only; places the terminal cursor for filter editing and open text prompts and hides
// it otherwise.
void draw_frame(Buffer& buf, const model::AppState& state);

}  // namespace tarnwick::ui
