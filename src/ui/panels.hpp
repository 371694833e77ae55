#pragma once

#include "model/state.hpp"
#include "ui/buffer.hpp"

namespace tarnwick::ui {

class Masking;

// The help overlay, centred over the whole buffer, scrolled by state.help_scroll when it does
// not fit; a "↓ more" in its bottom border tells that lines follow, a "↑ more" in its top
// border that lines went by.
void draw_help(Buffer& buf, const model::AppState& state);

// The rows of the help's wrapped text on a screen of this size and how many of them one page
// shows.
struct HelpLayout {
  std::size_t rows = 0;
  std::size_t page = 0;
  std::size_t max_scroll() const { return rows > page ? rows - page : 0; }
};
HelpLayout help_layout(const Rect& screen);

// The settings panel, filling the main area.
void draw_settings(Buffer& buf, const Rect& area, const model::AppState& state,
                   const Masking& masking);

// The keyring beside the matrix: grouped, numbered, coloured like the matrix columns.
void draw_keys_panel(Buffer& buf, const Rect& area, const model::AppState& state,
                     const Masking& masking);

}  // namespace tarnwick::ui
