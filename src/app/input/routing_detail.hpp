#pragma once

#include <cstddef>
#include <optional>

#include "app/core/app.hpp"
#include "term/event.hpp"

// The handlers of each focus, called by route_key in order of precedence.
namespace tarnwick::app::detail {

// The character of a printable key (Ctrl and Alt ignored), or nothing.
std::optional<char32_t> printable(const term::Key& key);
// The key is this letter, typed alone or with Ctrl or Alt.
bool is_letter(const term::Key& key, char32_t letter);

void prompt_key(App& app, const term::Key& key);
void filter_key(App& app, const term::Key& key);
void key_view_key(App& app, const term::Key& key);
void info_key(App& app, const term::Key& key);
void panel_key(App& app, const term::Key& key);
void keys_panel_key(App& app, const term::Key& key);
void matrix_key(App& app, const term::Key& key);

// Index moved by delta within [0, size), clamped at both ends (0 when size is 0).
std::size_t step_clamped(std::size_t index, long long delta, std::size_t size);

}  // namespace tarnwick::app::detail
