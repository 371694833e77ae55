#pragma once

#include "model/state.hpp"
#include "ui/buffer.hpp"

namespace tarnwick::ui {

// The security heatmap of the open heatmap data, filling the main area: 53 weeks by 7 days
// ending with today's week, and a summary of the selected day. Nothing without the data.
void draw_heatmap(Buffer& buf, const Rect& area, const model::AppState& state);

}  // namespace tarnwick::ui
