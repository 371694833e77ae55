#include "term/restore_guard.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace tarnwick::term::detail {
namespace {

constexpr std::array<int, 9> RESTORING_SIGNALS{SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV,
                                               SIGABRT, SIGBUS, SIGFPE, SIGILL};

// Everything below is written before the handlers are installed and only read by them.
std::atomic<bool> g_installed{false};
std::atomic<bool> g_armed{false};  // the terminal still needs restoring
int g_in_fd = -1;
int g_out_fd = -1;
termios g_saved{};
termios g_raw{};
std::array<struct sigaction, RESTORING_SIGNALS.size()> g_old_actions{};
std::array<bool, RESTORING_SIGNALS.size()> g_handled{};
struct sigaction g_old_winch {};
std::terminate_handler g_old_terminate = nullptr;

// The first of SIGTERM, SIGHUP, SIGINT and SIGQUIT: the session is asked to end.
std::atomic<int> g_ending{0};

std::atomic<bool> g_resized{false};
std::atomic<bool> g_woken{false};
// The wake-up pipe: made by the first guard and never closed, since other threads may write
// to it at any time and a closed descriptor's number could be taken by another file.
std::atomic<int> g_wake_read{-1};
std::atomic<int> g_wake_write{-1};

// Set by SIGTSTP when it gave the terminal back, so that SIGCONT knows to take it again.
std::atomic<bool> g_given_back{false};
std::atomic<bool> g_continued{false};
struct sigaction g_old_tstp {};
struct sigaction g_old_cont {};

// Big enough for the handler when the main thread's stack has overflowed.
alignas(16) char g_alt_stack[64 * 1024];
stack_t g_old_alt_stack{};
bool g_alt_stack_set = false;

// Async-signal-safe.
void write_sequence(const char* p, std::size_t left) {
  while (left > 0) {
    const ssize_t n = ::write(g_out_fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Async-signal-safe: write and tcsetattr only. True when it restored the terminal.
bool restore_terminal() {
  if (!g_armed.exchange(false)) return false;
  write_sequence(RESTORE_SEQUENCE, sizeof(RESTORE_SEQUENCE) - 1);
  ::tcsetattr(g_in_fd, TCSANOW, &g_saved);
  return true;
}

void wake_loop() {
  if (const int fd = g_wake_write.load(); fd >= 0) {
    const char b = 'w';
    [[maybe_unused]] const ssize_t n = ::write(fd, &b, 1);
  }
}

void on_restoring_signal(int sig) {
  const int saved_errno = errno;
  restore_terminal();
  // Hand the signal to whatever handled it before (normally the default action: terminate
  // or dump core). It is blocked until this handler returns; a fault re-raises itself when
  // the faulting instruction runs again.
  for (std::size_t i = 0; i < RESTORING_SIGNALS.size(); ++i) {
    if (RESTORING_SIGNALS[i] == sig) ::sigaction(sig, &g_old_actions[i], nullptr);
  }
  ::raise(sig);
  errno = saved_errno;
}

bool is_ending_signal(int sig) {
  return sig == SIGTERM || sig == SIGHUP || sig == SIGINT || sig == SIGQUIT;
}

// The first one ends the session the way quitting does, which stops the jobs and their ssh
// before the terminal is given back; a second one ends the process at once as before.
void on_ending_signal(int sig) {
  const int saved_errno = errno;
  int none = 0;
  if (g_ending.compare_exchange_strong(none, sig)) {
    g_woken.store(true);
    wake_loop();
  } else {
    on_restoring_signal(sig);
  }
  errno = saved_errno;
}

void on_winch(int) {
  const int saved_errno = errno;
  g_resized.store(true);
  wake_loop();
  errno = saved_errno;
}

void on_tstp(int) {
  const int saved_errno = errno;
  if (restore_terminal()) g_given_back.store(true);
  // SIGSTOP rather than SIGTSTP's own default: that one is ignored in an orphaned process
  // group, as for a program a terminal multiplexer or a script started.
  ::kill(::getpid(), SIGSTOP);
  errno = saved_errno;
}

void on_cont(int) {
  const int saved_errno = errno;
  if (g_given_back.exchange(false)) {
    ::tcsetattr(g_in_fd, TCSANOW, &g_raw);
    write_sequence(RETAKE_SEQUENCE, sizeof(RETAKE_SEQUENCE) - 1);
    g_armed.store(true);
  }
  g_continued.store(true);
  wake_loop();
  errno = saved_errno;
}

void on_terminate() {
  restore_terminal();
  if (g_old_terminate) g_old_terminate();
  std::abort();
}

util::Status errno_error(const char* what) {
  return util::fail(std::string(what) + ": " + std::strerror(errno));
}

// Makes the wake-up pipe when there is none yet.
util::Status open_wake_pipe() {
  if (g_wake_read.load() >= 0) return {};
  int fds[2] = {-1, -1};
  if (::pipe(fds) != 0) return errno_error("pipe");
  for (int fd : fds) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  g_wake_read.store(fds[0]);
  g_wake_write.store(fds[1]);
  return {};
}

}  // namespace

util::Status install_guard(int in_fd, int out_fd, const termios& saved, const termios& raw) {
  if (g_installed.exchange(true)) return util::fail("a terminal session is already active");
  g_in_fd = in_fd;
  g_out_fd = out_fd;
  g_saved = saved;
  g_raw = raw;

  if (auto opened = open_wake_pipe(); !opened) {
    g_installed = false;
    return opened;
  }

  stack_t alt{};
  alt.ss_sp = g_alt_stack;
  alt.ss_size = sizeof(g_alt_stack);
  g_alt_stack_set = ::sigaltstack(&alt, &g_old_alt_stack) == 0;

  g_armed = true;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK;
  for (std::size_t i = 0; i < RESTORING_SIGNALS.size(); ++i) {
    const int sig = RESTORING_SIGNALS[i];
    action.sa_handler = is_ending_signal(sig) ? on_ending_signal : on_restoring_signal;
    g_handled[i] = false;
    if (::sigaction(sig, nullptr, &g_old_actions[i]) != 0) continue;
    // A signal the process was told to ignore (nohup) stays ignored.
    if (g_old_actions[i].sa_handler == SIG_IGN && !(g_old_actions[i].sa_flags & SA_SIGINFO)) {
      continue;
    }
    g_handled[i] = ::sigaction(sig, &action, nullptr) == 0;
  }

  struct sigaction winch {};
  winch.sa_handler = on_winch;
  sigemptyset(&winch.sa_mask);
  winch.sa_flags = SA_RESTART;
  g_resized = false;
  ::sigaction(SIGWINCH, &winch, &g_old_winch);

  g_given_back = false;
  g_continued = false;
  struct sigaction tstp {};
  tstp.sa_handler = on_tstp;
  sigemptyset(&tstp.sa_mask);
  tstp.sa_flags = SA_RESTART | SA_ONSTACK;
  ::sigaction(SIGTSTP, &tstp, &g_old_tstp);
  struct sigaction cont {};
  cont.sa_handler = on_cont;
  sigemptyset(&cont.sa_mask);
  cont.sa_flags = SA_RESTART | SA_ONSTACK;
  ::sigaction(SIGCONT, &cont, &g_old_cont);

  g_old_terminate = std::set_terminate(on_terminate);
  return {};
}

void remove_guard() {
  if (!g_installed) return;
  g_armed = false;
  std::set_terminate(g_old_terminate);
  g_old_terminate = nullptr;
  for (std::size_t i = 0; i < RESTORING_SIGNALS.size(); ++i) {
    if (g_handled[i]) ::sigaction(RESTORING_SIGNALS[i], &g_old_actions[i], nullptr);
    g_handled[i] = false;
  }
  ::sigaction(SIGWINCH, &g_old_winch, nullptr);
  ::sigaction(SIGTSTP, &g_old_tstp, nullptr);
  ::sigaction(SIGCONT, &g_old_cont, nullptr);
  g_given_back = false;
  if (g_alt_stack_set) ::sigaltstack(&g_old_alt_stack, nullptr);
  g_alt_stack_set = false;
  g_installed = false;
}

int resize_wake_fd() { return g_wake_read.load(); }

void wake_reader() {
  if (g_wake_write.load() < 0) return;
  g_woken.store(true);
  wake_loop();
}

bool take_woken() { return g_woken.exchange(false); }

bool take_resize() {
  // Drain first: a signal or a wake arriving in between leaves both its flag and a byte behind.
  char drain[64];
  if (const int fd = g_wake_read.load(); fd >= 0) {
    while (::read(fd, drain, sizeof drain) > 0) {
    }
  }
  return g_resized.exchange(false);
}

bool take_continued() { return g_continued.exchange(false); }

int ending_signal() { return g_ending.load(); }

}  // namespace tarnwick::term::detail
