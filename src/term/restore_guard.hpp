#pragma once

#include <termios.h>

#include "util/error.hpp"

// Process-wide handlers that put the terminal back when the process ends abnormally, and
// the resize notification. Used by Terminal only.
namespace tarnwick::term::detail {

// Installs handlers for SIGTERM, SIGHUP, SIGINT, SIGQUIT and the fatal signals (SIGSEGV,
// SIGABRT, SIGBUS, SIGFPE, SIGILL), a terminate handler and the SIGWINCH handler. On a fatal
// one the terminal is restored (the restore sequences written to out_fd, saved set on in_fd)
// before the signal takes its previous action. The first of SIGTERM, SIGHUP, SIGINT and
// SIGQUIT is only noted (ending_signal()) and wakes the reader, so that the program can end
// as it does when asked; a second one is handled like a fatal one. Also job control: SIGTSTP restores the
// terminal the same way and stops the process; SIGCONT takes the terminal again (raw set on
// in_fd, RETAKE_SEQUENCE written) and is reported by take_continued(). Fails when a guard is
// already installed.
[[nodiscard]] util::Status install_guard(int in_fd, int out_fd, const termios& saved,
                                         const termios& raw);
// Puts the previous handlers back. Safe to call when nothing is installed.
void remove_guard();

// Readable after a SIGWINCH or a wake_reader() until take_resize() is called (-1 before the
// first guard). Made once and kept open: other threads may write to it at any time.
int resize_wake_fd();
// Makes the wake descriptor readable and take_woken() true. Safe from any thread and from a
// signal handler; does nothing before the first guard.
void wake_reader();
// Whether wake_reader() was called since the last call.
bool take_woken();
// Whether the terminal was resized since the last call.
bool take_resize();
// Whether the process was continued after a stop since the last call: whatever the screen
// showed is gone.
bool take_continued();
// The first ending signal received while a guard was installed, 0 without one. Never reset.
int ending_signal();

// The bytes that undo everything the session turned on, in order.
inline constexpr char RESTORE_SEQUENCE[] = "\x1b[?2004l\x1b[0m\x1b[?1049l\x1b[?25h";
// The bytes that turn the session on again after a stop: alternate screen, hidden cursor,
// bracketed paste.
inline constexpr char RETAKE_SEQUENCE[] = "\x1b[?1049h\x1b[?25l\x1b[?2004h";

}  // namespace tarnwick::term::detail
