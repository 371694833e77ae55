#pragma once

#include "model/state.hpp"
#include "ui/buffer.hpp"

namespace tarnwick::ui {

class Masking;

// The account-keys popup, then the server info popup, each when its record is open, centred
// over the whole buffer.
void draw_info_popups(Buffer& buf, const model::AppState& state, const Masking& masking);

}  // namespace tarnwick::ui
