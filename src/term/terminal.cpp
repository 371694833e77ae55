/*
 * Puts a terminal into raw mode with the alternate screen, hidden cursor and bracketed paste, and
 * puts it back on leave or destruction. It reads input into events through InputDecoder and draws
 * frames through ScreenWriter. enter installs the process-wide restore guard before changing any
 * mode, so a signal during setup still restores the saved settings; any later failure calls leave
 * to undo the steps done so far. read_event waits with poll on the terminal and the guard's wake
 * pipe, turns resize, continue and wake notifications into results, and drives the decoder's
 * escape timeout.
 */
#include "term/terminal.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <iostream>

#include "term/restore_guard.hpp"
#include "term/write.hpp"

namespace tarnwick::term {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a lone Escape waits for the rest of a sequence before it counts as the Esc key.
constexpr milliseconds ESCAPE_WAIT{30};

constexpr std::string_view ALT_SCREEN_ON = "\x1b[?1049h";
constexpr std::string_view CURSOR_HIDE = "\x1b[?25l";
constexpr std::string_view PASTE_ON = "\x1b[?2004h";
constexpr std::string_view PASTE_OFF = "\x1b[?2004l";
constexpr std::string_view ALT_SCREEN_OFF = "\x1b[0m\x1b[?1049l";
constexpr std::string_view CURSOR_SHOW = "\x1b[?25h";

// Raw mode: no echo, no line editing, no signal keys, no CR/NL translation or output processing,
// 8-bit characters; VMIN=1 with VTIME=0 makes read return once any byte is there.
termios raw_from(termios t) {
  t.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // ISIG off: Ctrl-C and Ctrl-Z arrive as keys.
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

// Milliseconds to t for poll, rounded up so poll never wakes before t (2.1 ms gives 3), and capped
// at 2^30 to fit an int.
int until(Clock::time_point now, Clock::time_point t) {
  if (t <= now) return 0;
  const auto ms = std::chrono::ceil<milliseconds>(t - now).count();
  return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

}  // namespace

void wake() { detail::wake_reader(); }

int ending_signal() { return detail::ending_signal(); }

Terminal::Terminal(int in_fd, int out_fd, ColorMode color_mode)
    : in_fd_(in_fd), out_fd_(out_fd), writer_(color_mode) {}

Terminal::~Terminal() { leave(); }

util::Status Terminal::enter() {
  // A second enter does nothing.
  if (entered_) return {};
  auto failed = [](util::Error cause) {
    return util::fail("failed to initialize terminal", cause);
  };

  termios saved{};
  if (::tcgetattr(in_fd_, &saved) != 0) return failed(util::Error("tcgetattr: " + errno_text()));
  const termios raw = raw_from(saved);
  if (auto guard = detail::install_guard(in_fd_, out_fd_, saved, raw); !guard) {
    return failed(guard.error());
  }
  saved_ = saved;
  // entered_ is set before the first mode change so that undo's leave() runs and removes the
  // guard.
  entered_ = true;

  auto undo = [&](util::Error cause) {
    leave();
    return failed(std::move(cause));
  };
  // TCSAFLUSH also discards input typed before raw mode, which the decoder would otherwise
  // misread.
  if (::tcsetattr(in_fd_, TCSAFLUSH, &raw) != 0) {
    return undo(util::Error("tcsetattr: " + errno_text()));
  }
  if (auto s = write_all(out_fd_, ALT_SCREEN_ON); !s) return undo(s.error());
  if (auto sz = size(); !sz) return undo(sz.error());
  std::string on(CURSOR_HIDE);
  on += PASTE_ON;
  if (auto s = write_all(out_fd_, on); !s) return undo(s.error());

  writer_.invalidate();
  // A fresh decoder drops any partial sequence left from an earlier session.
  decoder_ = InputDecoder{};
  return {};
}

// Clearing entered_ first makes a repeat call, such as from the destructor, a no-op. Errors go to
// stderr rather than being returned, since the destructor calls this. TCSADRAIN waits for queued
// output before the mode changes. The guard is removed last, so its handlers stay in place until
// every restore step has run.
void Terminal::leave() {
  if (!entered_) return;
  entered_ = false;
  // From here on a crash needs no restoring: this path does it.
  (void)write_all(out_fd_, PASTE_OFF);

  std::string restore_error;
  if (::tcsetattr(in_fd_, TCSADRAIN, &saved_) != 0) {
    restore_error = "tcsetattr: " + errno_text();
  }
  if (auto s = write_all(out_fd_, ALT_SCREEN_OFF); !s && restore_error.empty()) {
    restore_error = s.error().chain();
  }
  if (!restore_error.empty()) std::cerr << "Failed to restore terminal: " << restore_error << "\n";

  if (auto s = write_all(out_fd_, CURSOR_SHOW); !s) {
    std::cerr << "Failed to show the cursor: " << s.error().chain() << "\n";
  }
  detail::remove_guard();
}

util::Result<Size> Terminal::size() const {
  winsize ws{};
  // The size comes from the output descriptor or, failing that, the input one, as columns by rows.
  if (::ioctl(out_fd_, TIOCGWINSZ, &ws) != 0 && ::ioctl(in_fd_, TIOCGWINSZ, &ws) != 0) {
    return util::fail("terminal size: " + errno_text());
  }
  return Size{ws.ws_col, ws.ws_row};
}

util::Result<std::optional<Event>> Terminal::read_event(milliseconds timeout) {
  // A zero or negative timeout returns already decoded events or pending notifications without
  // polling.
  const Clock::time_point deadline = Clock::now() + std::max(timeout, milliseconds{0});
  for (;;) {
    if (auto e = decoder_.next_event()) return e;
    // take_resize also drains the wake pipe, so it runs on every pass; otherwise a readable pipe
    // would make poll return at once forever.
    const bool resized = detail::take_resize();
    if (detail::take_continued()) {
      // Back from a stop: the screen was given away, so the next frame is drawn in full.
      writer_.invalidate();
      return std::optional<Event>(Resize{});
    }
    if (resized) return std::optional<Event>(Resize{});
    if (detail::take_woken()) return std::optional<Event>{};

    const Clock::time_point now = Clock::now();
    // Bytes left waiting for ESCAPE_WAIT since the last read are resolved by timeout(), and the
    // loop reads the events this produced.
    if (decoder_.pending() && now >= last_input_ + ESCAPE_WAIT) {
      decoder_.timeout();
      continue;
    }
    if (now >= deadline) return std::optional<Event>{};

    int wait = until(now, deadline);
    if (decoder_.pending()) wait = std::min(wait, until(now, last_input_ + ESCAPE_WAIT));

    pollfd fds[2] = {{in_fd_, POLLIN, 0}, {detail::resize_wake_fd(), POLLIN, 0}};
    const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
    const int ready = ::poll(fds, count, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return util::fail("read terminal input: " + errno_text());
    }
    // Readiness of the wake pipe alone loops back to the flag checks. POLLHUP and POLLERR lead to
    // the read so that it reports the closed terminal instead of spinning.
    if (ready == 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;

    char bytes[4096];
    const ssize_t n = ::read(in_fd_, bytes, sizeof bytes);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return util::fail("read terminal input: " + errno_text());
    }
    if (n == 0) return util::fail("read terminal input: the terminal closed");
    last_input_ = Clock::now();
    decoder_.feed(std::string_view(bytes, static_cast<std::size_t>(n)));
    util::wipe(bytes, static_cast<std::size_t>(n));  // a typed or pasted password
  }
}

util::Status Terminal::draw(const ui::Buffer& frame) { return writer_.flush(out_fd_, frame); }

void Terminal::keep_apart(std::span<const ui::Rgb> colours) { writer_.keep_apart(colours); }

}  // namespace tarnwick::term
