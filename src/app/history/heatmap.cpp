/*
 * Opens and navigates the heatmap view of the current tab. open_heatmap gathers the
 * filter-matching servers as subjects and every stored sample of the tab, builds the HeatmapState
 * around today and switches the view. The other functions move the selected day, cycle which
 * server is shown, or close the view, and do nothing while no heatmap is open.
 */
#include "app/history/heatmap.hpp"

#include <algorithm>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "model/calendar.hpp"
#include "model/heatmap.hpp"
#include "store/queries.hpp"

namespace tarnwick::app {
namespace {

void move_selected(App& app, std::int64_t days) {
  if (!app.state.heatmap) return;
  model::HeatmapState& heatmap = *app.state.heatmap;
  // The selected day stays within today minus HEATMAP_REACH and today: a week forward from today
  // stays on today.
  heatmap.selected =
      std::clamp(heatmap.selected + days, heatmap.today - model::HEATMAP_REACH, heatmap.today);
}

// All, One(0), ..., One(last) and round again; backwards the other way.
void cycle_subject(model::HeatmapState& heatmap, bool forward) {
  // With no subjects only the whole tab can be shown.
  const std::size_t count = heatmap.subjects.size();
  if (count == 0) {
    heatmap.subject.reset();
    return;
  }
  if (forward) {
    if (!heatmap.subject) {
      // Forward with 3 subjects: all, 0, 1, 2, then all again.
      heatmap.subject = 0;
    } else if (*heatmap.subject + 1 < count) {
      ++*heatmap.subject;
    } else {
      heatmap.subject.reset();
    }
    return;
  }
  if (!heatmap.subject) {
    // Backward with 3 subjects: all, 2, 1, 0, then all again, since 0 falls through to the reset.
    heatmap.subject = count - 1;
  } else if (*heatmap.subject > 0 && *heatmap.subject <= count) {
    --*heatmap.subject;
  } else {
    heatmap.subject.reset();
  }
}

}  // namespace

void open_heatmap(App& app, std::int64_t today) {
  const store::Tab* tab = app.state.tab();
  if (tab == nullptr) return;
  std::vector<std::pair<std::int64_t, std::string>> subjects;
  for (const store::Server& server : tab->servers) {
    // Only the subjects follow the filter; the samples below cover every server of the tab.
    if (matches_filter(server, app.state.filter))
      subjects.emplace_back(server.id, server.ssh_hostname);
  }
  std::vector<model::HeatmapSample> samples;
  const util::Status read = store::for_each_tab_sample(
      app.store, tab->id,
      [&](std::int64_t server_id, std::string_view date, std::int64_t security) {
        // A sample whose date does not parse is dropped.
        if (const auto day = model::parse_date(date))
          samples.push_back({server_id, *day, security});
      });
  // Unreadable history shows as no samples at all, never as part of them.
  if (!read) samples.clear();
  app.state.heatmap = model::build_heatmap(std::move(subjects), std::move(samples), today);
  app.state.view = View::Heatmap;
}

// Today is the local calendar day of the current time.
void open_heatmap_today(App& app) { open_heatmap(app, model::local_day(std::time(nullptr))); }

void heatmap_week_back(App& app) { move_selected(app, -7); }
void heatmap_week_forward(App& app) { move_selected(app, 7); }
void heatmap_day_back(App& app) { move_selected(app, -1); }
void heatmap_day_forward(App& app) { move_selected(app, 1); }

void heatmap_next_subject(App& app) {
  if (app.state.heatmap) cycle_subject(*app.state.heatmap, true);
}

void heatmap_previous_subject(App& app) {
  if (app.state.heatmap) cycle_subject(*app.state.heatmap, false);
}

void heatmap_whole_tab(App& app) {
  if (app.state.heatmap) app.state.heatmap->subject.reset();
}

void close_heatmap(App& app) {
  app.state.heatmap.reset();
  // Closing always returns to the main view.
  app.state.view = View::Main;
}

}  // namespace tarnwick::app
