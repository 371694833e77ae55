#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>

#include "app/backup/backup.hpp"
#include "app/input/routing.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "ui/buffer.hpp"
#include "ui/frame.hpp"
#include "unit/app/app_fixture.hpp"
#include "unit/ui/screen_fixture.hpp"
#include "vault/vault.hpp"

namespace tarnwick::app::testing {

using term::Key;
using term::KeyCode;

inline Key ch(char32_t c, term::Modifiers mods = {}) { return Key::character(c, mods); }
inline Key code(KeyCode k) { return Key::of(k); }

// An application state over a real store file, driven by terminal events, with HOME set to
// a private directory for the duration of the test.
class PromptFixture : public AppFixture {
 protected:
  static constexpr std::string_view NEEDS_MASTER = "Set a master password first (Settings → m).";

  const std::filesystem::path& home() const { return home_.path(); }

  void press(const Key& key) { route_event(app(), key); }
  void press(std::initializer_list<Key> keys) {
    for (const Key& key : keys) press(key);
  }
  void type(std::u32string_view text) {
    for (char32_t c : text) press(ch(c));
  }
  void enter() { press(code(KeyCode::Enter)); }
  void esc() { press(code(KeyCode::Esc)); }
  void paste(std::string text) { route_event(app(), term::Paste{std::move(text)}); }

  // Types a password or a line into the open prompt and submits it.
  void submit(std::u32string_view text) {
    type(text);
    enter();
  }

  // What the event loop does while an export file is read: goes on with it once it is in.
  void finish_import() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app().import_read && std::chrono::steady_clock::now() < deadline) {
      follow_import(app());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(app().import_read) << "the read never ended";
  }

  // The whole screen drawn from the state, row by row.
  std::string screen(int width = 120, int height = 40) {
    ui::Buffer buf(width, height);
    ui::draw_frame(buf, state());
    std::string text;
    for (const std::string& row : ui::testing::rows_text(buf)) text += row + "\n";
    return text;
  }

  // Sets the master password "master" in the store and unlocks the state with its key.
  void unlock_for_real() {
    auto key = vault::set_master_password(db(), "master");
    ASSERT_TRUE(key) << key.error().chain();
    state().master_key.emplace(*key);
    load();
  }

 private:
  tarnwick::testing::TempDir home_;
  tarnwick::testing::ScopedEnv home_env_{"HOME", home_.path().string()};
};

}  // namespace tarnwick::app::testing
