/*
 * Gets public keys into the keyring and handles the keys panel. Lines are parsed by
 * parse_public_key through store::split_key_line; pasted text and the *.pub files of ~/.ssh are
 * checked against keyring_bodies, inserted one by one through store::insert_key and followed by a
 * single reload, with only the first store failure reported. The panel actions move active_key
 * within the keyring, or rename, delete or mark the active key, each saving through
 * save_and_reload.
 */
#include "app/keyring/keyring.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "app/input/prompts.hpp"
#include "store/key_body.hpp"
#include "store/queries.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t NAME_BODY_CHARS = 12;

// A key without a comment is named by its algorithm, a colon and the first twelve characters of
// its body.
std::string pasted_key_name(const PublicKey& key) {
  if (!key.comment.empty()) return key.comment;
  return fmt::format("{}:{}", key.algo, util::take_chars(key.body, NAME_BODY_CHARS));
}

// The first line of a file, when the file can be read as UTF-8 text.
std::optional<std::string> first_line(const fs::path& path) {
  // Only the first line is read; a file without a line break gives its whole text, and an empty
  // file gives an empty line that parse_public_key then turns down.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  if (in.bad() || !util::is_valid_utf8(line)) return std::nullopt;
  return line;
}

struct FoundKey {
  std::string name;
  PublicKey key;
};

// No home directory or an unreadable ~/.ssh gives an empty list; the error code keeps opening the
// directory from throwing. Keys are sorted by file name so they are imported in a steady order.
std::vector<FoundKey> ssh_dir_keys() {
  std::vector<FoundKey> found;
  auto home = store::home_dir();
  if (!home) return found;
  std::error_code error;
  fs::directory_iterator entries(*home / ".ssh", error);
  if (error) return found;
  for (const fs::directory_entry& entry : entries) {
    const fs::path& path = entry.path();
    if (path.extension() != ".pub") continue;
    const std::optional<std::string> line = first_line(path);
    if (!line) continue;
    std::optional<PublicKey> key = parse_public_key(*line);
    if (!key) continue;
    found.push_back({util::lossy_utf8(path.filename().native()), std::move(*key)});
  }
  std::sort(found.begin(), found.end(),
            [](const FoundKey& a, const FoundKey& b) { return a.name < b.name; });
  return found;
}

}  // namespace

std::optional<PublicKey> parse_public_key(std::string_view line) {
  const store::KeyLineParts parts = store::split_key_line(line);
  // A line without a body is no key.
  if (parts.body.empty()) return std::nullopt;
  return PublicKey{std::string(parts.type), std::string(parts.body),
                   store::joined_comment(parts.comment)};
}

void add_pasted_keys(App& app, std::string_view text) {
  app.state.mode.reset();
  // A copy, so keys added by this paste join it and a key pasted twice is inserted once.
  std::set<std::string> known = app.state.keyring_bodies;
  std::size_t added = 0;
  std::optional<util::Error> failure;
  for (std::string_view line : util::split_lines(text)) {
    const std::string_view trimmed = util::trim(line);
    if (trimmed.empty() || trimmed.starts_with('#')) continue;
    std::optional<PublicKey> key = parse_public_key(trimmed);
    if (!key || known.contains(key->body)) continue;
    auto inserted =
        store::insert_key(app.store, pasted_key_name(*key), key->algo, key->body, key->comment);
    // Only the first failure is kept and later lines are still tried; a key that failed stays out
    // of the known set, so a later copy of it is tried again.
    if (!inserted) {
      if (!failure) failure = inserted.error();
      continue;
    }
    known.insert(key->body);
    ++added;
  }
  // One reload after all inserts refreshes the keyring and keyring_bodies.
  reload(app);
  app.state.status = failure ? fmt::format("Added {} keys. Failed: {}", added, store_failure(app, *failure))
                             : fmt::format("Added {} keys.", added);
}

void import_ssh_dir_keys(App& app) {
  // Two files holding the same new key both count: the known set is the keyring's as it was.
  const std::set<std::string>& known = app.state.keyring_bodies;
  std::size_t imported = 0;
  std::size_t already = 0;
  std::optional<util::Error> failure;
  for (const FoundKey& found : ssh_dir_keys()) {
    // Counts only keys that were in the keyring before the import.
    if (known.contains(found.key.body)) {
      ++already;
      continue;
    }
    auto inserted =
        store::insert_key(app.store, found.name, found.key.algo, found.key.body, found.key.comment);
    if (!inserted) {
      if (!failure) failure = inserted.error();
      continue;
    }
    ++imported;
  }
  reload(app);
  std::string summary = fmt::format("Imported {} keys from ~/.ssh", imported);
  if (already > 0) summary += fmt::format("; {} already in the keyring", already);
  app.state.status = failure ? fmt::format("{}. Failed: {}", summary, store_failure(app, *failure))
                             : summary + ".";
}

void key_up(App& app) {
  // step_clamped with the keyring's size keeps the active key inside it.
  app.state.active_key = step_clamped(app.state.active_key, -1, app.state.keyring.size());
}

void key_down(App& app) {
  app.state.active_key = step_clamped(app.state.active_key, 1, app.state.keyring.size());
}

void leave_keys_panel(App& app) { app.state.keys_focus = false; }

void open_paste_keys(App& app) { open_text_prompt(app, Mode::PasteKeys); }

void submit_paste_keys(App& app) { add_pasted_keys(app, app.state.input.text()); }

void submit_rename_key(App& app) {
  // The prompt closes first; with no active key or an empty name nothing is renamed.
  app.state.mode.reset();
  const store::KeyringKey* key = app.state.active_keyring_key();
  const std::string name = submitted_text(app.state);
  if (key == nullptr || name.empty()) return;
  save_and_reload(app, store::rename_key(app.store, key->id, name));
}

void open_rename_key(App& app) {
  if (const store::KeyringKey* key = app.state.active_keyring_key()) {
    open_text_prompt(app, Mode::RenameKey, key->name);
  }
}

void delete_selected_key(App& app) {
  // Deletes at once, with no question asked.
  const store::KeyringKey* key = app.state.active_keyring_key();
  if (key == nullptr) return;
  save_and_reload(app, store::delete_key(app.store, key->id));
}

void toggle_login_key(App& app) {
  const store::Tab* tab = app.state.tab();
  const store::KeyringKey* key = app.state.active_keyring_key();
  if (tab == nullptr || key == nullptr) return;
  // The mark is cleared when the tab's login key is this body, and set to it otherwise.
  const bool marked = tab->self_key == key->body;
  save_and_reload(
      app,
      store::set_tab_self_key(app.store, tab->id,
                              marked ? std::nullopt : std::optional<std::string>(key->body)),
      marked ? "Cleared this tab's login key." : "Marked as this tab's login key (locked cell).");
}

}  // namespace tarnwick::app
