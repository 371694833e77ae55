#pragma once

#include <cstddef>

#include "app/core/app.hpp"
#include "term/event.hpp"

// The tabs: switching between them, creating, renaming and deleting them.
namespace tarnwick::app {

// Shows tab `index` from its first row; nothing when there is no such tab.
void switch_tab(App& app, std::size_t index);
// Tab and BackTab: the next or previous tab, round the end; nothing with fewer than two.
void next_tab(App& app);
void previous_tab(App& app);
// 1 to 9: that tab, counting from 1, when it exists.
void jump_to_tab(App& app, const term::Key& digit);

// n: asks for the new tab's name. Enter creates it ("Created tab '{}'.") and shows it.
void open_new_tab(App& app);
void submit_new_tab(App& app);

// F2: asks for the current tab's new name; Enter renames it.
void open_rename_tab(App& app);
void submit_rename_tab(App& app);

// D: asks to delete the current tab, which it captures. y soft-deletes it when it is still the
// current one, unless it is the last live one ("Can't delete the last tab."), then shows the
// tab to its left (or the new first tab) from its first row.
void ask_delete_tab(App& app);
void delete_confirmed_tab(App& app);

}  // namespace tarnwick::app
