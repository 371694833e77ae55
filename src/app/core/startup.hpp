#pragma once

#include "store/store.hpp"
#include "util/error.hpp"

namespace tarnwick::app {

inline constexpr const char* NOT_A_TERMINAL =
    "tarnwick is a terminal UI — run it in an interactive terminal.";

// Creates the tab "default" when the store has no live tab.
[[nodiscard]] util::Status ensure_default_tab(store::Store& store);

// The interactive mode: needs a terminal on standard output.
[[nodiscard]] util::Status run_interactive(bool incognito);

}  // namespace tarnwick::app
