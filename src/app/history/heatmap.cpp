#include "app/history/heatmap.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "model/calendar.hpp"
#include "model/heatmap.hpp"
#include "store/queries.hpp"

namespace tarnwick::app {
namespace {

void move_selected(model::HeatmapState& heatmap, std::int64_t days) {
  heatmap.selected =
      std::clamp(heatmap.selected + days, heatmap.today - model::HEATMAP_REACH, heatmap.today);
}

// All, One(0), ..., One(last) and round again; backwards the other way.
void cycle_subject(model::HeatmapState& heatmap, bool forward) {
  const std::size_t count = heatmap.subjects.size();
  if (count == 0) {
    heatmap.subject.reset();
    return;
  }
  if (forward) {
    if (!heatmap.subject) {
      heatmap.subject = 0;
    } else if (*heatmap.subject + 1 < count) {
      ++*heatmap.subject;
    } else {
      heatmap.subject.reset();
    }
    return;
  }
  if (!heatmap.subject) {
    heatmap.subject = count - 1;
  } else if (*heatmap.subject > 0 && *heatmap.subject <= count) {
    --*heatmap.subject;
  } else {
    heatmap.subject.reset();
  }
}

void close_heatmap(App& app) {
  app.state.heatmap.reset();
  app.state.view = View::Main;
}

}  // namespace

void open_heatmap(App& app, std::int64_t today) {
  const store::Tab* tab = app.state.tab();
  if (tab == nullptr) return;
  std::vector<std::pair<std::int64_t, std::string>> subjects;
  for (const store::Server& server : tab->servers) {
    if (matches_filter(server, app.state.filter))
      subjects.emplace_back(server.id, server.ssh_hostname);
  }
  std::vector<model::HeatmapSample> samples;
  const util::Status read = store::for_each_tab_sample(
      app.store, tab->id,
      [&](std::int64_t server_id, std::string_view date, std::int64_t security) {
        if (const auto day = model::parse_date(date))
          samples.push_back({server_id, *day, security});
      });
  // Unreadable history shows as no samples at all, never as part of them.
  if (!read) samples.clear();
  app.state.heatmap = model::build_heatmap(std::move(subjects), std::move(samples), today);
  app.state.view = View::Heatmap;
}

void heatmap_key(App& app, const term::Key& key) {
  const bool closing = key.code == term::KeyCode::Esc || key.is_char(U'y') || key.is_char(U'q');
  if (closing || !app.state.heatmap) {
    if (closing) close_heatmap(app);
    return;
  }
  model::HeatmapState& heatmap = *app.state.heatmap;
  switch (key.code) {
    case term::KeyCode::Left:
      return move_selected(heatmap, -7);
    case term::KeyCode::Right:
      return move_selected(heatmap, 7);
    case term::KeyCode::Up:
      return move_selected(heatmap, -1);
    case term::KeyCode::Down:
      return move_selected(heatmap, 1);
    case term::KeyCode::Tab:
      return cycle_subject(heatmap, true);
    case term::KeyCode::BackTab:
      return cycle_subject(heatmap, false);
    default:
      if (key.is_char(U't')) heatmap.subject.reset();
      return;
  }
}

}  // namespace tarnwick::app
