#pragma once

#include <cstdint>
#include <string>

#include "model/state.hpp"
#include "ui/buffer.hpp"
#include "ui/screen_common.hpp"

namespace tarnwick::ui {

// A size in KiB as the homes view writes it: "0", "5.0K", "640K", "1.5M", "20M", "2.0G", "40G".
std::string format_size(std::int64_t kib);

// The homes audit report drawn straight into the main area (no box): its grouping, totals, a
// table heading and the entries around the selected one. Nothing without a report.
void draw_homes(Buffer& buf, const Rect& area, const model::AppState& state,
                const Masking& masking);

}  // namespace tarnwick::ui
