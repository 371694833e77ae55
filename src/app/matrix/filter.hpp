#pragma once

#include "app/core/app.hpp"
#include "term/event.hpp"

// The server filter: typed after /, it narrows the rows and what the fleet-wide actions touch.
namespace tarnwick::app {

// /: typing extends the filter from here on; the status line is cleared.
void start_filter(App& app);

// A key while the filter is typed: a printable character is appended, Backspace removes the
// last one, Enter ends the typing (`Filter "{filter}" — Esc clears it.`, or nothing for an
// empty filter), Esc clears the filter and ends it; the rows follow every change.
void filter_key(App& app, const term::Key& key);

}  // namespace tarnwick::app
