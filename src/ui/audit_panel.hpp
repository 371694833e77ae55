#pragma once

#include "model/state.hpp"
#include "ui/buffer.hpp"

namespace tarnwick::ui {

class Masking;

// The audit panel popup, when open: one row per logged change that passes the filter, newest
// first, from the row it is scrolled to: time (UTC), action, server, account, key, outcome, and
// the error on a row below. Host names, addresses, login users and key names are masked in incognito mode.
void draw_audit_panel(Buffer& buf, const model::AppState& state, const Masking& masking);

}  // namespace tarnwick::ui
