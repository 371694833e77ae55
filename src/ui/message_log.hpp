#pragma once

#include "model/state.hpp"
#include "ui/buffer.hpp"

namespace tarnwick::ui {

class Masking;

// The message log popup, when open: each logged status text after its local time, newest
// first, wrapped so that a long one is read whole, from the entry the log is scrolled to.
void draw_message_log(Buffer& buf, const model::AppState& state, const Masking& masking);

}  // namespace tarnwick::ui
