#pragma once

#include "app/core/app.hpp"

// After a restore, the key of the first master password typed is tried on every sealed sudo
// password: a file may carry passwords sealed under another password, or damaged ones.
namespace tarnwick::app {

// Once a key is installed after a restore: when some sealed passwords do not open with it,
// names their servers and tabs and asks whether to clear them.
void ask_about_unopenable_cells(App& app);

// y: clears exactly the passwords the question named, so that those servers read as having
// none and p sets them again. Any other key leaves them.
void clear_unopenable_cells(App& app);

}  // namespace tarnwick::app
