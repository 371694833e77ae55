#pragma once

#include "model/state.hpp"
#include "ui/buffer.hpp"

namespace tarnwick::ui {

// The help overlay, centred over the whole buffer.
void draw_help(Buffer& buf);

// The settings panel, filling the main area.
void draw_settings(Buffer& buf, const Rect& area, const model::AppState& state);

// The keyring beside the matrix: grouped, numbered, coloured like the matrix columns.
void draw_keys_panel(Buffer& buf, const Rect& area, const model::AppState& state);

}  // namespace tarnwick::ui
