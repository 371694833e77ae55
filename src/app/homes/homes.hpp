#pragma once

#include <cstdint>
#include <string_view>

#include "app/core/app.hpp"

// The home-directory audit and its view.
namespace tarnwick::app {

// h on the matrix and r in the homes view: a fresh report in the homes view, filled by the
// homes script run on every active matching server of the current tab.
void start_homes_audit(App& app);

// One server's successful answer to the audit the view shows: its homes and orphaned
// directories join the report, kept sorted. Dropped when the server is not in the current tab.
void add_homes_answer(App& app, std::int64_t server_id, std::string_view output);

// t: by account instead of by server, or back; the selection returns to the first entry.
void toggle_homes_grouping(App& app);

// h, q and Esc: leaves the homes view; later answers of its audit are not shown.
void close_homes(App& app);

// Up and Down move the selection by one, PageUp and PageDown by ten.
void homes_up(App& app);
void homes_down(App& app);
void homes_page_up(App& app);
void homes_page_down(App& app);

}  // namespace tarnwick::app
