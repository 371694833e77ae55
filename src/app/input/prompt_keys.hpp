#pragma once

#include <optional>
#include <string_view>

#include "app/core/app.hpp"
#include "term/event.hpp"

// What an open prompt or the help overlay does with the keys and pastes it takes.
namespace tarnwick::app {

// A key press while a prompt or the help is open. A password prompt appends characters, a
// text prompt edits its line, a paste prompt its lines; Enter (Ctrl-X in a paste prompt)
// answers, Esc cancels. A confirmation acts on y or Y and closes on any other key. The help
// scrolls with Up, Down, PageUp and PageDown and closes on any other key.
void prompt_key(App& app, const term::Key& key);

// A paste while a prompt is open: a password or text prompt takes it without its line breaks,
// a paste prompt as it is; a confirmation and the help ignore it.
void prompt_paste(App& app, std::string_view text);

// The character of a printable key (Ctrl and Alt ignored), or nothing.
std::optional<char32_t> printable(const term::Key& key);

}  // namespace tarnwick::app
