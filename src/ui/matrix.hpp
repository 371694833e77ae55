#pragma once

#include "model/state.hpp"
#include "ui/buffer.hpp"

namespace tarnwick::ui {

class Masking;

// Width of the host column: the longest host name of the current tab (masked in incognito
// mode), at least 12 and at most 40 characters.
int host_column_width(const model::AppState& state);

// The main view: the fleet matrix on the left, the Status box and the keys panel on the right.
void draw_main_view(Buffer& buf, const Rect& area, const model::AppState& state,
                    const Masking& masking);

// The Status box beside the matrix.
void draw_status_box(Buffer& buf, const Rect& area, const model::AppState& state);

}  // namespace tarnwick::ui
