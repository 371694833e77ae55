/*
 * Shows one account's authorized keys and adopts one into the keyring. open_key_list copies the
 * selected user's keys into a KeyView held as state.question. adopt_listed_key moves that view
 * into a KeyAdoption with the chosen entry and opens the NameKey prompt. submit_name_key inserts
 * the key, puts the view back and marks matching entries known, and close_key_list drops whatever
 * question is held.
 */
#include "app/keyring/key_list.hpp"

#include <fmt/core.h>

#include <optional>
#include <string>
#include <utility>

#include "app/input/prompts.hpp"
#include "store/key_body.hpp"
#include "store/key_parts.hpp"
#include "store/queries.hpp"
#include "textarea/text_input.hpp"

namespace tarnwick::app {
namespace {

// Does nothing unless a key list is shown; the cursor stays within the entries.
void move_cursor(App& app, long long delta) {
  if (KeyView* view = app.state.key_view()) {
    view->cursor = step_clamped(view->cursor, delta, view->entries.size());
  }
}

}  // namespace

void open_key_list(App& app) {
  const store::User* user = app.state.selected_user();
  if (user == nullptr) {
    app.state.status = "Move to a user row to inspect its keys.";
    return;
  }
  KeyView view;
  view.account = user->name;
  for (const store::AuthorizedKey& key : user->keys) {
    // Each entry keeps type, body, comment, whether the keyring had the body when opened, the
    // options of the raw line and the SHA-256 fingerprint, or an empty string when none is given.
    view.entries.push_back({std::string(key.type()), std::string(key.body()),
                            std::string(key.comment()),
                            app.state.keyring_bodies.contains(std::string(key.body())),
                            std::string(store::split_key_line(key.line()).options),
                            store::sha256_fingerprint(key.body()).value_or("")});
  }
  app.state.question = std::move(view);
}

void key_list_up(App& app) { move_cursor(app, -1); }
void key_list_down(App& app) { move_cursor(app, 1); }

void adopt_listed_key(App& app) {
  const KeyView* listed = std::get_if<KeyView>(&app.state.question);
  if (listed == nullptr) return;
  // Without a selected entry (an account without keys) there is nothing new to adopt either.
  if (listed->cursor >= listed->entries.size() ||
      app.state.keyring_bodies.contains(listed->entries[listed->cursor].body)) {
    app.state.status = "That key is already in your keyring.";
    return;
  }
  const KeyViewEntry& entry = listed->entries[listed->cursor];
  AdoptKey adopt{entry.key_type, entry.body, entry.comment};
  app.state.input = textarea::TextInput(entry.comment);
  // The view moves into the adoption so submit_name_key can show it again.
  KeyView view = std::move(*take_question<KeyView>(app.state));
  app.state.question = model::KeyAdoption{std::move(view), std::move(adopt)};
  app.state.mode = Mode::NameKey;
}

void submit_name_key(App& app) {
  app.state.mode.reset();
  std::optional<model::KeyAdoption> adoption = take_question<model::KeyAdoption>(app.state);
  if (!adoption) return;
  // The key is moved out before the view goes back into the question.
  const AdoptKey adopt = std::move(adoption->key);
  // The key list comes back, whatever the answer.
  app.state.question = std::move(adoption->view);
  const std::string name = submitted_text(app.state);
  // An empty name adds nothing and sets no status; the list is still shown again.
  if (name.empty()) return;
  if (auto inserted = store::insert_key(app.store, name, adopt.algo, adopt.body, adopt.comment);
      !inserted) {
    app.state.status = store_failure(app, inserted.error());
    return;
  }
  reload(app);
  // The view is a copy taken when it opened, so its known flags are set here rather than by the
  // reload.
  if (KeyView* view = app.state.key_view()) {
    for (KeyViewEntry& entry : view->entries) {
      if (entry.body == adopt.body) entry.known = true;
    }
  }
  app.state.status = fmt::format("Added key '{}' to the keyring.", name);
}

// Clears any question, not only the key list.
void close_key_list(App& app) { app.state.question = std::monostate{}; }

}  // namespace tarnwick::app
