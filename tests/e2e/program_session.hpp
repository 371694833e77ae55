#pragma once

// The program in a real terminal (tmux) with a home directory of its own; the store it uses
// lives under that home, so a test can seed it before the start and read it afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/tmux.hpp"
#include "store/store.hpp"
#include "support/temp_dir.hpp"

namespace tarnwick::e2e {

inline constexpr std::string_view TITLE = "user and ssh key manager";
inline constexpr std::string_view NO_MASTER =
    "No master password set — Settings (s) → m to enable actions.";

inline std::vector<std::string> lines_of(const std::string& screen) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < screen.size()) {
    std::size_t end = screen.find('\n', start);
    if (end == std::string::npos) end = screen.size();
    lines.push_back(screen.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

inline bool contains(const std::string& screen, std::string_view text) {
  return screen.find(text) != std::string::npos;
}

class ProgramSession : public ::testing::Test {
 protected:
  std::filesystem::path data_home() const { return home_.path() / "data"; }
  std::filesystem::path data_dir() const { return data_home() / "tarnwick"; }

  // The store the program will use, to seed it before the start.
  store::Store open_store() {
    std::filesystem::create_directories(data_dir());
    auto opened = store::Store::open_file(data_dir() / "tarnwick.db");
    EXPECT_TRUE(opened) << opened.error().chain();
    return std::move(*opened);
  }

  // Runs `command` in the terminal with this test's home and data folder.
  void start(std::vector<std::string> command, int width = 120, int height = 40,
             const std::map<std::string, std::string>& extra_env = {}) {
    SessionOptions options;
    options.command = std::move(command);
    options.env = {
        {"HOME", home_.path().string()}, {"XDG_DATA_HOME", data_home().string()}, {"ENV", ""}};
    options.env.insert(extra_env.begin(), extra_env.end());
    options.width = width;
    options.height = height;
    auto started = tmux_.start(options);
    ASSERT_TRUE(started) << started.error().chain();
  }

  // The program itself with these arguments, once its title is on the screen.
  void start_program(std::vector<std::string> args = {}, int width = 120, int height = 40) {
    args.insert(args.begin(), TARNWICK_BINARY);
    start(std::move(args), width, height);
    ASSERT_TRUE(tmux_.wait_for_text(TITLE)) << tmux_.last_screen();
  }

  void keys(const std::vector<std::string>& names) {
    auto sent = tmux_.send_keys(names);
    ASSERT_TRUE(sent) << sent.error().chain();
  }

  void expect_exit_status(int status) {
    EXPECT_EQ(tmux_.wait_for_exit(), status) << tmux_.last_screen();
  }

  testing::TempDir home_;
  TmuxSession tmux_{home_.path()};
};

}  // namespace tarnwick::e2e
