#pragma once

#include <cstdint>

#include "app/core/app.hpp"

// The security heatmap view: built from the stored history when it opens, navigated by keys.
namespace tarnwick::app {

// y: the heatmap of the current tab's servers that match the filter, from every stored
// sample of the tab, as of `today` (a local day number, model/calendar.hpp). A failed read
// leaves the samples empty; the view still opens. Nothing without a current tab.
void open_heatmap(App& app, std::int64_t today);

// y on the matrix: the heatmap as of the local day today.
void open_heatmap_today(App& app);

// Left and Right: a week back and forth, Up and Down a day (within today - 370 and today).
void heatmap_week_back(App& app);
void heatmap_week_forward(App& app);
void heatmap_day_back(App& app);
void heatmap_day_forward(App& app);
// Tab and BackTab: the next or previous subject, round the whole tab; t: the whole tab.
void heatmap_next_subject(App& app);
void heatmap_previous_subject(App& app);
void heatmap_whole_tab(App& app);
// y, q and Esc.
void close_heatmap(App& app);

}  // namespace tarnwick::app
