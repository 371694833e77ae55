#pragma once

#include <cstdint>

#include "app/core/app.hpp"
#include "term/event.hpp"

// The security heatmap view: built from the stored history when it opens, navigated by keys.
namespace tarnwick::app {

// y: the heatmap of the current tab's servers that match the filter, from every stored
// sample of the tab, as of `today` (a local day number, model/calendar.hpp). A failed read
// leaves the samples empty; the view still opens. Nothing without a current tab.
void open_heatmap(App& app, std::int64_t today);

// Keys of the open heatmap: Left and Right a week, Up and Down a day (within today - 370 and
// today), Tab and BackTab the subject, t the whole tab, y, q and Esc close it.
void heatmap_key(App& app, const term::Key& key);

}  // namespace tarnwick::app
