// The terminal session on a real pseudo-terminal: the test holds the master side and plays
// the terminal emulator.
#include "term/terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>

#include "term/restore_guard.hpp"

namespace tarnwick::term {
namespace {

using std::chrono::milliseconds;

const std::string ENTER_BYTES = "\x1b[?1049h\x1b[?25l\x1b[?2004h";
const std::string LEAVE_BYTES = "\x1b[?2004l\x1b[0m\x1b[?1049l\x1b[?25h";
// Generous bound for waits that normally end at once; never a measured duration.
constexpr milliseconds PATIENCE{10000};

class Pty : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    set_size(80, 24);
  }
  void TearDown() override {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }

  void set_size(int cols, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &ws), 0);
  }

  // What the program wrote, up to and including `until`.
  std::string read_output(const std::string& until) {
    std::string got;
    while (got.find(until) == std::string::npos) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(PATIENCE.count())) <= 0) break;
      char buf[512];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

  void type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  termios modes() {
    termios t{};
    EXPECT_EQ(tcgetattr(slave_, &t), 0);
    return t;
  }

  int master_ = -1;
  int slave_ = -1;
};

std::optional<Event> next(Terminal& t) {
  auto e = t.read_event(PATIENCE);
  EXPECT_TRUE(e.has_value()) << e.error().chain();
  return e ? *e : std::nullopt;
}

TEST_F(Pty, EnterAndLeaveSwitchModesInOrder) {
  const termios before = modes();
  ASSERT_TRUE(before.c_lflag & ICANON);
  {
    Terminal t(slave_, slave_, ColorMode::TrueColor);
    ASSERT_TRUE(t.enter());
    EXPECT_EQ(read_output(ENTER_BYTES), ENTER_BYTES);
    const termios raw = modes();
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_FALSE(raw.c_iflag & (ICRNL | IXON));
    EXPECT_FALSE(raw.c_oflag & OPOST);
    EXPECT_EQ(t.size().value(), (Size{80, 24}));

    t.leave();
    EXPECT_EQ(read_output(LEAVE_BYTES), LEAVE_BYTES);
    EXPECT_EQ(modes().c_lflag, before.c_lflag);
    EXPECT_EQ(modes().c_iflag, before.c_iflag);
    EXPECT_EQ(modes().c_oflag, before.c_oflag);

    t.leave();  // idempotent, and the destructor sends nothing either
  }
  ASSERT_EQ(write(slave_, "END", 3), 3);
  EXPECT_EQ(read_output("END"), "END");
}

TEST_F(Pty, ReadEventDecodesInputAndResolvesALoneEscape) {
  Terminal t(slave_, slave_, ColorMode::TrueColor);
  ASSERT_TRUE(t.enter());
  read_output(ENTER_BYTES);

  type("\x1b[1;5A");
  EXPECT_EQ(next(t), Event(Key::of(KeyCode::Up, CTRL)));
  type("a\x03\r");
  EXPECT_EQ(next(t), Event(Key::character('a')));
  EXPECT_EQ(next(t), Event(Key::character('c', CTRL)));  // Ctrl-C is a key, not a signal
  EXPECT_EQ(next(t), Event(Key::of(KeyCode::Enter)));

  type("\x1b");
  EXPECT_EQ(next(t), Event(Key::of(KeyCode::Esc)));

  type("\x1b[200~line 1\r");
  type("line 2\x1b[201~");
  EXPECT_EQ(next(t), Event(Paste{"line 1\rline 2"}));

  const auto none = t.read_event(milliseconds{0});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, std::nullopt);
}

TEST_F(Pty, ResizeIsAnEvent) {
  Terminal t(slave_, slave_, ColorMode::TrueColor);
  ASSERT_TRUE(t.enter());
  set_size(100, 30);
  ASSERT_EQ(raise(SIGWINCH), 0);
  EXPECT_EQ(next(t), Event(Resize{}));
  EXPECT_EQ(t.size().value(), (Size{100, 30}));
  // The notification is consumed: nothing else is waiting.
  EXPECT_EQ(t.read_event(milliseconds{0}).value(), std::nullopt);
}

// A wake from another thread ends the wait without an event, and input still arrives after it.
TEST_F(Pty, AWakeEndsTheWaitWithoutAnEvent) {
  Terminal t(slave_, slave_, ColorMode::TrueColor);
  ASSERT_TRUE(t.enter());
  std::jthread waker([] {
    std::this_thread::sleep_for(milliseconds{50});
    wake();
  });
  const auto start = std::chrono::steady_clock::now();
  auto woken = t.read_event(PATIENCE);
  ASSERT_TRUE(woken) << woken.error().chain();
  EXPECT_EQ(*woken, std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, PATIENCE);
  waker.join();
  // Taken once: the next wait is an ordinary one.
  EXPECT_EQ(t.read_event(milliseconds{0}).value(), std::nullopt);
  type("q");
  EXPECT_EQ(next(t), Event(Key::character(U'q')));
  // A wake before the wait ends the next wait at once.
  wake();
  EXPECT_EQ(t.read_event(PATIENCE).value(), std::nullopt);
  t.leave();
}

TEST_F(Pty, DrawSendsTheFrame) {
  Terminal t(slave_, slave_, ColorMode::TrueColor);
  ASSERT_TRUE(t.enter());
  read_output(ENTER_BYTES);
  ui::Buffer frame(4, 1);
  frame.set_string(0, 0, "ok", ui::Style{});
  ASSERT_TRUE(t.draw(frame));
  EXPECT_EQ(read_output("\x1b[?25l"), "\x1b[0m\x1b[2J\x1b[1;1Hok\x1b[?25l");
}

TEST_F(Pty, EnterFailsCleanlyWithoutATerminalOrWhenAlreadyActive) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    Terminal not_a_tty(fds[0], fds[1], ColorMode::TrueColor);
    const auto r = not_a_tty.enter();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "failed to initialize terminal");
    EXPECT_FALSE(not_a_tty.entered());
  }
  close(fds[0]);
  close(fds[1]);

  Terminal first(slave_, slave_, ColorMode::TrueColor);
  ASSERT_TRUE(first.enter());
  Terminal second(slave_, slave_, ColorMode::TrueColor);
  const auto r = second.enter();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(),
            "failed to initialize terminal: a terminal session is already active");
  first.leave();
  EXPECT_TRUE(second.enter());
}

TEST_F(Pty, RestoreFailuresAreReportedNotFatal) {
  ::testing::internal::CaptureStderr();  // first: it opens a file, which could reuse fd
  const int fd = dup(slave_);
  Terminal t(fd, fd, ColorMode::TrueColor);
  ASSERT_TRUE(t.enter());
  close(fd);
  t.leave();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Failed to restore terminal: tcsetattr: Bad file descriptor\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Failed to show the cursor: write to terminal: Bad file descriptor\n"),
            std::string::npos)
      << err;
  // The handlers are gone: a new session can start.
  Terminal again(slave_, slave_, ColorMode::TrueColor);
  EXPECT_TRUE(again.enter());
}

// Each way the process can die while the session is entered leaves a usable terminal.
TEST_F(Pty, AbnormalEndsRestoreTheTerminal) {
  struct Case {
    const char* name;
    void (*die)();
    int want_signal;
  } cases[] = {
      {"SIGSEGV", [] { raise(SIGSEGV); }, SIGSEGV},
      {"SIGBUS", [] { raise(SIGBUS); }, SIGBUS},
      {"SIGFPE", [] { raise(SIGFPE); }, SIGFPE},
      {"SIGILL", [] { raise(SIGILL); }, SIGILL},
      {"abort", [] { std::abort(); }, SIGABRT},
      // The first of these only asks the program to end (see below); a second one ends it.
      {"SIGTERM twice", [] { raise(SIGTERM), raise(SIGTERM); }, SIGTERM},
      {"SIGHUP twice", [] { raise(SIGHUP), raise(SIGHUP); }, SIGHUP},
      {"SIGINT twice", [] { raise(SIGINT), raise(SIGINT); }, SIGINT},
      {"SIGQUIT then SIGTERM", [] { raise(SIGQUIT), raise(SIGTERM); }, SIGTERM},
      // Thrown on a thread of its own, so that no test harness catches it.
      {"uncaught exception", [] { std::thread([] { throw std::runtime_error("boom"); }).join(); },
       SIGABRT},
  };
  const termios before = modes();
  for (const auto& c : cases) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        signal(sig, SIG_DFL);
      }
      Terminal t(slave_, slave_, ColorMode::TrueColor);
      if (!t.enter()) _exit(90);
      c.die();
      _exit(91);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << c.name << " status " << status;
    EXPECT_EQ(WTERMSIG(status), c.want_signal) << c.name;
    const std::string out = read_output(ENTER_BYTES + std::string(detail::RESTORE_SEQUENCE));
    EXPECT_EQ(out, ENTER_BYTES + std::string(detail::RESTORE_SEQUENCE)) << c.name;
    EXPECT_EQ(modes().c_lflag, before.c_lflag) << c.name;
    EXPECT_EQ(modes().c_iflag, before.c_iflag) << c.name;
  }
}

// The first SIGTERM, SIGHUP, SIGINT or SIGQUIT ends the wait for input and is reported, so
// that the program ends as when asked to quit: its jobs stopped before the terminal is left.
TEST_F(Pty, AnEndingSignalIsReportedToTheLoop) {
  const termios before = modes();
  for (const int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Terminal t(slave_, slave_, ColorMode::TrueColor);
      if (!t.enter()) _exit(90);
      if (ending_signal() != 0) _exit(91);
      std::thread([sig] { ::kill(::getpid(), sig); }).detach();
      const auto start = std::chrono::steady_clock::now();
      auto e = t.read_event(PATIENCE);
      if (!e || *e) _exit(92);
      if (std::chrono::steady_clock::now() - start >= PATIENCE) _exit(93);
      if (ending_signal() != sig) _exit(94);
      t.leave();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << sig << " status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << sig;
    const std::string out = read_output(ENTER_BYTES + std::string(detail::RESTORE_SEQUENCE));
    EXPECT_EQ(out, ENTER_BYTES + std::string(detail::RESTORE_SEQUENCE)) << sig;
    EXPECT_EQ(modes().c_lflag, before.c_lflag) << sig;
  }
}

// kill -TSTP: the terminal is given back as on the way out and the process stops; kill -CONT:
// it is taken again and the next frame is drawn in full.
TEST_F(Pty, AStopGivesTheTerminalBackAndContinuingTakesItAgain) {
  const termios before = modes();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Terminal t(slave_, slave_, ColorMode::TrueColor);
    if (!t.enter()) _exit(90);
    ui::Buffer frame(4, 1);
    frame.set_string(0, 0, "ok", ui::Style{});
    if (!t.draw(frame)) _exit(91);
    for (;;) {
      auto e = t.read_event(PATIENCE);
      if (!e || !*e) _exit(92);
      if (std::holds_alternative<Resize>(**e)) break;
    }
    if (!t.draw(frame)) _exit(93);  // the same frame: sent in full all the same
    for (;;) {
      auto e = t.read_event(PATIENCE);
      if (!e || !*e) _exit(94);
      if (std::holds_alternative<Key>(**e)) break;
    }
    t.leave();
    _exit(0);
  }
  const std::string frame = "\x1b[0m\x1b[2J\x1b[1;1Hok\x1b[?25l";
  EXPECT_EQ(read_output(ENTER_BYTES + frame), ENTER_BYTES + frame);

  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  EXPECT_EQ(read_output(detail::RESTORE_SEQUENCE), detail::RESTORE_SEQUENCE);
  EXPECT_EQ(modes().c_lflag, before.c_lflag) << "the shell's modes while stopped";
  EXPECT_EQ(modes().c_iflag, before.c_iflag);

  ASSERT_EQ(kill(pid, SIGCONT), 0);
  const std::string again = std::string(detail::RETAKE_SEQUENCE) + frame;
  EXPECT_EQ(read_output(again), again);
  EXPECT_FALSE(modes().c_lflag & (ICANON | ECHO | ISIG)) << "raw again";
  type("q");
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_output(LEAVE_BYTES), LEAVE_BYTES);
  EXPECT_EQ(modes().c_lflag, before.c_lflag);
}

}  // namespace
}  // namespace tarnwick::term
