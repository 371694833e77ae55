#pragma once

#include <span>

#include "app/core/app.hpp"
#include "model/key_bindings.hpp"
#include "term/event.hpp"

// Which key runs which command in each scope, and the handler that carries it out. What the
// screens tell about the commands, the footer hints and the help lines, is in
// model/key_bindings.hpp.
namespace tarnwick::app {

// A key as a binding names it: a key code, or for KeyCode::Char the characters first to last.
// Modifiers do not count: Ctrl-C is c.
struct KeyMatch {
  term::KeyCode code = term::KeyCode::Char;
  char32_t first = 0;
  char32_t last = 0;

  bool matches(const term::Key& key) const;
};

using KeyHandler = void (*)(App& app, const term::Key& key);

struct Binding {
  model::KeyScope scope;
  KeyMatch key;
  model::Command command;
  KeyHandler handler;
};

// Every binding, scope by scope.
std::span<const Binding> key_bindings();

// Runs the handler bound to the key in the scope. False when the scope binds nothing to it.
bool dispatch_key(App& app, model::KeyScope scope, const term::Key& key);

}  // namespace tarnwick::app
