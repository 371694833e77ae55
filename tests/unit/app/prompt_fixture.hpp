#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "app/routing.hpp"
#include "support/temp_dir.hpp"
#include "ui/buffer.hpp"
#include "ui/frame.hpp"
#include "unit/app/app_fixture.hpp"
#include "unit/ui/screen_fixture.hpp"

namespace tarnwick::app::testing {

using term::Key;
using term::KeyCode;

inline Key ch(char32_t c, term::Modifiers mods = {}) { return Key::character(c, mods); }
inline Key code(KeyCode k) { return Key::of(k); }

// An application state over a real store file, driven by terminal events, with HOME set to
// a private directory for the duration of the test.
class PromptFixture : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    if (const char* home = std::getenv("HOME")) old_home_ = home;
    ::setenv("HOME", home_.path().c_str(), 1);
  }
  void TearDown() override {
    if (old_home_) {
      ::setenv("HOME", old_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    AppFixture::TearDown();
  }

  const std::filesystem::path& home() const { return home_.path(); }

  void press(const Key& key) { route_event(state(), key); }
  void press(std::initializer_list<Key> keys) {
    for (const Key& key : keys) press(key);
  }
  void type(std::u32string_view text) {
    for (char32_t c : text) press(ch(c));
  }
  void enter() { press(code(KeyCode::Enter)); }
  void esc() { press(code(KeyCode::Esc)); }
  void paste(std::string text) { route_event(state(), term::Paste{std::move(text)}); }

  // Types a password or a line into the open prompt and submits it.
  void submit(std::u32string_view text) {
    type(text);
    enter();
  }

  // The whole screen drawn from the state, row by row.
  std::string screen(int width = 120, int height = 40) {
    ui::Buffer buf(width, height);
    ui::draw_frame(buf, state());
    std::string text;
    for (const std::string& row : ui::testing::rows_text(buf)) text += row + "\n";
    return text;
  }

 private:
  tarnwick::testing::TempDir home_;
  std::optional<std::string> old_home_;
};

}  // namespace tarnwick::app::testing
