#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

// Drives a program in a real terminal: a tmux server of its own (private socket), one pane
// of fixed size, keys and bracketed pastes sent in, the screen read back.
//
// A sanitized program's reports would go to the pane, where no test reads them: the pane's
// ASAN/UBSAN/LSAN/TSAN_OPTIONS send them to files in socket_dir instead, and the session
// fails the running test with their text when it ends.
namespace tarnwick::e2e {

using namespace std::chrono_literals;

struct SessionOptions {
  // Run directly (no shell) as the pane's program.
  std::vector<std::string> command;
  // Variables set or replaced in our environment for the pane; HOME and XDG_DATA_HOME are
  // always given by the caller. TMUX, TMUX_PANE and COLORTERM are removed.
  std::map<std::string, std::string> env;
  int width = 120;
  int height = 40;
};

class TmuxSession {
 public:
  // The server's socket, the program's exit status and sanitizer reports are kept in
  // socket_dir.
  explicit TmuxSession(std::filesystem::path socket_dir);
  // Ends the server, then fails the test with every sanitizer report found.
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Starts the server and the pane with TERM=xterm-256color. The pane stays on screen after
  // its program ends, so that the last screen can be read.
  [[nodiscard]] util::Status start(const SessionOptions& options);
  // Ends the server and whatever runs in it; returns once the socket can be reused.
  void kill();

  // Keys by tmux name ("Escape", "Enter", "Up", "C-c", "q").
  [[nodiscard]] util::Status send_keys(const std::vector<std::string>& keys);
  // Text typed character by character.
  [[nodiscard]] util::Status type(std::string_view text);
  // The text as one bracketed paste when the program asked for bracketed paste.
  [[nodiscard]] util::Status paste(std::string_view text);

  // The screen as text, one line per row with its trailing blanks; with_styles keeps the
  // escape sequences of colours and attributes.
  [[nodiscard]] util::Result<std::string> capture(bool with_styles = false);
  // A tmux format about the pane, e.g. "#{alternate_on}".
  [[nodiscard]] util::Result<std::string> query(std::string_view format);

  // Polls the screen until the predicate holds or the deadline passes. The last screen read
  // stays available through last_screen().
  bool wait_until(const std::function<bool(const std::string&)>& ready,
                  std::chrono::milliseconds deadline = 10s);
  bool wait_for_text(std::string_view text, std::chrono::milliseconds deadline = 10s);
  bool wait_for_text_gone(std::string_view text, std::chrono::milliseconds deadline = 10s);
  // Waits for the pane's program to end; its exit status (128 + the signal when a signal
  // ended it), or -1 when it did not end in time.
  int wait_for_exit(std::chrono::milliseconds deadline = 10s);

  const std::string& last_screen() const { return last_screen_; }

 private:
  [[nodiscard]] util::Result<std::string> tmux(std::vector<std::string> args,
                                               std::string_view input = "");

  void wait_for_server_end();
  void report_sanitizer_findings();

  std::filesystem::path socket_;
  std::filesystem::path status_file_;
  std::filesystem::path report_prefix_;
  std::vector<std::string> env_;
  bool started_ = false;
  std::string last_screen_;
};

}  // namespace tarnwick::e2e
