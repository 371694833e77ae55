#pragma once

#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <span>

#include "term/event.hpp"
#include "term/input_decoder.hpp"
#include "term/screen_writer.hpp"
#include "ui/buffer.hpp"
#include "util/error.hpp"

namespace tarnwick::term {

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// Makes a read_event that is waiting return at once without an event, or the next one when none
// is waiting. Safe from any thread.
void wake();

// The first SIGTERM, SIGHUP, SIGINT or SIGQUIT received while a session was entered, 0 when
// none came: the program should end as when it is asked to quit, and exit with 128 + it. It
// also ends a read_event that is waiting.
int ending_signal();

// The full-screen session on a terminal: raw mode, alternate screen, hidden cursor and
// bracketed paste while entered, with signal and crash handlers that put the terminal back
// whatever ends the process, and that give it back while a SIGTSTP keeps the process stopped.
// One session can be entered at a time.
class Terminal {
 public:
  // Input and terminal modes on in_fd, output on out_fd.
  explicit Terminal(int in_fd = STDIN_FILENO, int out_fd = STDOUT_FILENO,
                    ColorMode color_mode = color_mode_from_env());
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Installs the handlers that restore the terminal, then raw mode, the alternate screen,
  // the hidden cursor and bracketed paste. On failure nothing stays changed; the error reads
  // "failed to initialize terminal: ...".
  [[nodiscard]] util::Status enter();
  // Bracketed paste off, raw mode and alternate screen off, cursor shown, handlers removed.
  // Failures are written to standard error ("Failed to restore terminal: ...", "Failed to
  // show the cursor: ..."). Does nothing when not entered.
  void leave();
  bool entered() const { return entered_; }

  [[nodiscard]] util::Result<Size> size() const;

  // Waits up to timeout for one event and returns it (std::nullopt when none came, or when
  // wake() was called). Events already decoded are returned at once; further ones stay queued
  // for the next call. A
  // resize of the terminal is reported as a Resize event, and so is the return from a stop
  // (SIGTSTP, then SIGCONT), after which the next frame is drawn in full.
  [[nodiscard]] util::Result<std::optional<Event>> read_event(std::chrono::milliseconds timeout);

  // Sends the frame's changes to the terminal in one write.
  [[nodiscard]] util::Status draw(const ui::Buffer& frame);

  // Colours a 256-colour terminal must keep apart (ScreenWriter::keep_apart).
  void keep_apart(std::span<const ui::Rgb> colours);

 private:
  int in_fd_;
  int out_fd_;
  bool entered_ = false;
  termios saved_{};  // the modes leave() restores
  InputDecoder decoder_;
  ScreenWriter writer_;
  std::chrono::steady_clock::time_point last_input_{};
};

}  // namespace tarnwick::term
