/*
 * Tests run_process, which starts an argument vector without a shell, writes an input string to it
 * and collects stdout, stderr and either the exit code or the ending signal. ProcessOptions can
 * replace the environment, start a new session, inherit streams, set a timeout, cap the output,
 * take a stop token, and add a respond callback that sees the captured output and returns a Reply
 * with input to send, whether to close the input and whether to end the run. Timeouts, stops and
 * the cap give errors that cut_short recognises by kind. Tests also check that no descriptors,
 * children or pending SIGPIPE are left behind, using /proc to follow grandchildren that the
 * scripts start.
 */
#include "util/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/children.hpp"
#include "support/temp_dir.hpp"

namespace tarnwick::util {
namespace {

// Bytes of every value, so that a lost, repeated or reordered chunk shows.
std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  // i * 7 runs through byte values, and the i / 4093 term shifts that run every 4093 bytes, so
  // equal-looking chunks at different offsets still differ.
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 4093) & 0xFF);
  return s;
}

TEST(RunProcess, CapturesOutputAndExitCode) {
  // A non-ASCII argument is passed through byte for byte.
  auto r = run_process({"/bin/echo", "hello", "wörld"}, "");
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->out, "hello wörld\n");
  EXPECT_EQ(r->err, "");
  EXPECT_EQ(r->exit_code, 0);
  // term_signal is 0 on a normal exit.
  EXPECT_EQ(r->term_signal, 0);
  EXPECT_TRUE(r->success());

  // sh is found by a search of PATH; r is reused for the second run.
  r = run_process({"sh", "-c", "exit 3"}, "");
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->success());
}

TEST(RunProcess, ArgumentsAreNotInterpretedByAShell) {
  // A shell would expand $HOME, split at the semicolon, strip the quotes and run the backticks;
  // echo shows every argument as it was given.
  auto r = run_process({"/bin/echo", "$HOME", "a;b", "'q'", "`x`"}, "");
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->out, "$HOME a;b 'q' `x`\n");
}

TEST(RunProcess, StdoutAndStderrAreSeparate) {
  // stdout and stderr are collected apart, so "err" never lands between "out" and "more".
  auto r = run_process({"sh", "-c", "printf out; printf err >&2; printf more"}, "");
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->out, "outmore");
  EXPECT_EQ(r->err, "err");
}

TEST(RunProcess, SignalEndingIsReported) {
  auto r = run_process({"sh", "-c", "kill -TERM $$"}, "");
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->term_signal, SIGTERM);
  // A child ended by a signal reports an exit_code of -1 next to the signal number.
  EXPECT_EQ(r->exit_code, -1);
  EXPECT_FALSE(r->success());
}

TEST(RunProcess, MissingProgramGivesTheSystemErrorText) {
  // A failed exec comes back as an error carrying the system's text, both for an absolute path and
  // after a PATH search; an empty argument vector is an error as well.
  auto r = run_process({"/nonexistent/tarnwick-no-such-program"}, "input");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "No such file or directory");
  r = run_process({"tarnwick-no-such-program-in-path"}, "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "No such file or directory");
  EXPECT_FALSE(run_process({}, ""));
}

// cat echoes its input while we are still writing it: with either side done first the
// pipes would fill and both processes would wait forever.
TEST(RunProcess, BigInputAndOutputRoundTrip) {
  // 8 MiB plus 17 bytes is far beyond what a pipe holds, and the odd length tests the last partial
  // chunk.
  const std::string input = pattern(8 * 1024 * 1024 + 17);
  auto r = run_process({"/bin/cat"}, input);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->out.size(), input.size());
  // Comparing inside EXPECT_TRUE keeps a failure from printing 8 MiB of text.
  EXPECT_TRUE(r->out == input);
  EXPECT_TRUE(r->success());
}

TEST(RunProcess, BigOutputOnBothStreams) {
  auto r = run_process(
      {"sh", "-c", "head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2; echo done"}, "");
  ASSERT_TRUE(r) << r.error().chain();
  // 3,000,000 zero bytes plus "done\n" make 3,000,005, and the 2,000,000 bytes on stderr have to
  // be drained alongside stdout.
  EXPECT_EQ(r->out.size(), 3000000u + 5);
  EXPECT_TRUE(r->out.ends_with("done\n"));
  EXPECT_EQ(r->err.size(), 2000000u);
}

TEST(RunProcess, ChildThatIgnoresItsInputDoesNotKillUs) {
  // 16 MiB cannot fit in a pipe, so writing goes on after the child has exited; the run still
  // reports the child's exit code instead of failing or ending this process by SIGPIPE.
  const std::string input = pattern(16 * 1024 * 1024);
  for (const char* script : {"exit 0", "head -c 10; exit 4"}) {
    auto r = run_process({"sh", "-c", script}, input);
    ASSERT_TRUE(r) << r.error().chain();
    // script[0] is 'e' only for "exit 0".
    EXPECT_EQ(r->exit_code, script[0] == 'e' ? 0 : 4) << script;
  }
  // No SIGPIPE is left pending or blocked on this thread.
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  sigset_t mask;
  // A SIGPIPE that run_process blocked to survive the writes must be unblocked again afterwards.
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&mask, SIGPIPE));
}

TEST(RunProcess, EmptyInputClosesStdin) {
  auto r = run_process({"/bin/cat"}, "");
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->out, "");
  EXPECT_TRUE(r->success());
}

TEST(RunProcess, EnvironmentIsReplacedWhenGiven) {
  // Only these two variables reach the child, so HOME is absent and ${HOME-unset} prints "unset".
  const char* const env[] = {"TARNWICK_PROBE=yes", "PATH=/usr/bin:/bin", nullptr};
  ProcessOptions options;
  options.envp = env;
  auto r =
      run_process({"sh", "-c", "echo \"$TARNWICK_PROBE\"; echo \"${HOME-unset}\""}, "", options);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->out, "yes\nunset\n");
}

// The sixth field of /proc/<pid>/stat is the session id; a session leader's equals its pid.
TEST(RunProcess, NewSessionDetachesTheChild) {
  // The shell prints its pid and then field 6 of its own stat, one line each.
  const std::string probe = "echo $$; cut -d' ' -f6 /proc/$$/stat";
  ProcessOptions options;
  options.new_session = true;
  auto own = run_process({"sh", "-c", probe}, "", options);
  ASSERT_TRUE(own) << own.error().chain();
  const auto lines = own->out;
  const auto newline = lines.find('\n');
  ASSERT_NE(newline, std::string::npos);
  // Equal lines mean the child leads its own session.
  EXPECT_EQ(lines.substr(0, newline + 1), lines.substr(newline + 1));

  auto shared = run_process({"sh", "-c", probe}, "");
  ASSERT_TRUE(shared) << shared.error().chain();
  const auto split = shared->out.find('\n');
  // Without new_session the child stays in the test's session, so the two lines differ.
  EXPECT_NE(shared->out.substr(0, split + 1), shared->out.substr(split + 1));
}

// Whatever this thread blocks or ignores, the child starts with a clean signal state.
TEST(RunProcess, ChildStartsWithCleanSignalState) {
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigaddset(&block, SIGPIPE);
  sigset_t old;
  // Blocking SIGUSR1 and SIGPIPE and then ignoring SIGPIPE makes a leak into the child visible;
  // both are restored before any assertion can return early.
  pthread_sigmask(SIG_BLOCK, &block, &old);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_pipe {};
  sigaction(SIGPIPE, &ignore, &old_pipe);

  // grep reads its own status after exec, so the masks shown are the child's.
  auto r = run_process({"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}, "");

  sigaction(SIGPIPE, &old_pipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);

  ASSERT_TRUE(r) << r.error().chain();
  // grep fails when the file or the lines are absent; the test is skipped then.
  if (!r->success()) GTEST_SKIP() << "no /proc/self/status here";
  // Sixteen zero hex digits mean that no signal is blocked in the child.
  EXPECT_NE(r->out.find("SigBlk:\t0000000000000000\n"), std::string::npos) << r->out;
  const auto ign = r->out.find("SigIgn:\t");
  ASSERT_NE(ign, std::string::npos) << r->out;
  // The ignored mask is the 16 hex digits after the 8 characters of "SigIgn:\t", and bit SIGPIPE -
  // 1 stands for SIGPIPE.
  const unsigned long long ignored = std::stoull(r->out.substr(ign + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << r->out;
}

TEST(RunProcess, ManyThreadsAtOnce) {
  constexpr int THREADS = 8;
  constexpr int RUNS = 12;
  // Each thread writes only its own slot, and the slots are read after the jthreads join at the
  // end of the block, so no lock is needed.
  std::vector<std::string> failures(THREADS);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < THREADS; ++t) {
      threads.emplace_back([t, &failures] {
        for (int i = 0; i < RUNS; ++i) {
          const std::string input =
              std::to_string(t) + ":" + std::to_string(i) + pattern(200000 + t * 1000 + i);
          // Every other run the child leaves without reading, raising SIGPIPE here.
          const bool early = i % 2 == 1;
          auto r =
              early ? run_process({"sh", "-c", "exit 7"}, input) : run_process({"/bin/cat"}, input);
          if (!r) {
            failures[t] += "error: " + r.error().chain() + "\n";
          } else if (early ? r->exit_code != 7 : (r->out != input || !r->success())) {
            failures[t] += "run " + std::to_string(i) + " gave wrong result\n";
          }
        }
      });
    }
  }
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

TEST(RunProcess, LeavesNoDescriptorsBehind) {
  // The directory iterator's own descriptor is open during both counts, so it cancels out.
  const auto open_fds = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd here";
  const std::size_t before = open_fds();
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(run_process({"/bin/cat"}, "x"));
    EXPECT_TRUE(run_process({"sh", "-c", "exit 1"}, pattern(1 << 20)));
    // The failed-exec path has to close its pipes as well.
    EXPECT_FALSE(run_process({"/nonexistent/program"}, "x"));
  }
  EXPECT_EQ(open_fds(), before);
}

TEST(RunProcess, InheritedStreams) {
  ProcessOptions options;
  // With capture off, out stays empty; with inherited stdin, the input string is not written.
  options.capture_output = false;
  options.inherit_stdin = true;
  auto r = run_process({"sh", "-c", "exit 5"}, "ignored", options);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->exit_code, 5);
  EXPECT_EQ(r->out, "");
}

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// Gone, or a zombie waiting for whoever inherited it.
bool process_ended(pid_t pid) {
  // When stat cannot be opened, kill(pid, 0) failing means the pid is gone.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return ::kill(pid, 0) != 0;
  std::string line;
  std::getline(stat, line);
  // The state letter is the second character after the last ')', since the command name in
  // parentheses may itself hold spaces or parentheses; 'Z' marks a zombie.
  const auto paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

bool ends_soon(pid_t pid) {
  // Polls every 10 ms for up to 10 seconds.
  const auto until = steady_clock::now() + seconds(10);
  while (steady_clock::now() < until) {
    if (process_ended(pid)) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

// The script leaves a grandchild in the child's process group and records its pid.
pid_t background_pid(const std::filesystem::path& file) {
  std::ifstream in(file);
  // pid stays 0 when the file is missing or unreadable, which the callers' ASSERT_GT catches.
  pid_t pid = 0;
  in >> pid;
  return pid;
}

TEST(RunProcessLimits, DeadlineKillsTheWholeGroupAndSaysSo) {
  testing::TempDir dir;
  const auto pid_file = dir.path() / "pid";
  ProcessOptions options;
  options.new_session = true;
  options.timeout = milliseconds(300);
  const auto start = steady_clock::now();
  // $0 is the pid-file path, passed after the script; the shell waits on its background sleep, so
  // only a kill of the whole group ends that grandchild early.
  auto r = run_process({"sh", "-c", "sleep 60 & echo $! > \"$0\"; wait", pid_file.string()}, "",
                       options);
  ASSERT_FALSE(r);
  // 300 ms is shown in ms, while a whole second is shown as "1 s".
  EXPECT_EQ(r.error().chain(), "timed out after 300 ms");
  EXPECT_TRUE(cut_short(r.error()));
  EXPECT_LT(steady_clock::now() - start, seconds(30));
  const pid_t grandchild = background_pid(pid_file);
  ASSERT_GT(grandchild, 0);
  // The grandchild shares the child's group, so the group kill must end it too.
  EXPECT_TRUE(ends_soon(grandchild));

  options.timeout = seconds(1);
  r = run_process({"sleep", "60"}, "", options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "timed out after 1 s");
}

// The child closes its output and goes on running: the wait for its exit keeps the deadline.
TEST(RunProcessLimits, DeadlineHoldsAfterTheOutputEnds) {
  ProcessOptions options;
  options.timeout = milliseconds(300);
  const auto start = steady_clock::now();
  // All three streams close at once, so the output ends while sleep runs; without a deadline on
  // the wait for the exit this run would take 60 s.
  auto r = run_process({"sh", "-c", "exec >&- 2>&- <&-; sleep 60"}, "input", options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "timed out after 300 ms");
  EXPECT_LT(steady_clock::now() - start, seconds(30));
}

TEST(RunProcessLimits, RunsWithinTheLimitsAreUntouched) {
  ProcessOptions options;
  options.timeout = seconds(30);
  // A cap of 6 equals the 3 + 3 bytes written, so a total exactly at the cap passes; the stop
  // token is never triggered.
  options.max_output = 6;
  std::stop_source source;
  options.stop = source.get_token();
  auto r = run_process({"sh", "-c", "printf abc; printf def >&2; exit 2"}, "", options);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->out, "abc");
  EXPECT_EQ(r->err, "def");
  EXPECT_EQ(r->exit_code, 2);
}

TEST(RunProcessLimits, StopRequestEndsTheRunAtOnce) {
  testing::TempDir dir;
  const auto pid_file = dir.path() / "pid";
  // Both phases: while the output is open, and while waiting for the exit after it closed.
  for (const char* script :
       {"sleep 60 & echo $! > \"$0\"; wait", "exec >&- 2>&-; sleep 60 & echo $! > \"$0\"; wait"}) {
    std::stop_source source;
    ProcessOptions options;
    options.new_session = true;
    options.stop = source.get_token();
    const auto start = steady_clock::now();
    // The stopper waits for the pid file so that the grandchild exists, then gives the run 100 ms
    // to settle before it stops it.
    std::jthread stopper([&] {
      while (!std::filesystem::exists(pid_file)) std::this_thread::sleep_for(milliseconds(10));
      std::this_thread::sleep_for(milliseconds(100));
      source.request_stop();
    });
    auto r = run_process({"sh", "-c", script, pid_file.string()}, "", options);
    ASSERT_FALSE(r) << script;
    EXPECT_EQ(r.error().chain(), "stopped");
    EXPECT_TRUE(cut_short(r.error()));
    EXPECT_LT(steady_clock::now() - start, seconds(30));
    const pid_t grandchild = background_pid(pid_file);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(ends_soon(grandchild));
    stopper.join();
    // Removing the file makes the next stopper wait for the new grandchild's pid.
    std::filesystem::remove(pid_file);
  }
}

TEST(RunProcessLimits, StopRequestedBeforeTheRun) {
  std::stop_source source;
  // A token stopped beforehand ends the run with "stopped" long before sleep 60 would finish.
  source.request_stop();
  ProcessOptions options;
  options.stop = source.get_token();
  const auto start = steady_clock::now();
  auto r = run_process({"sleep", "60"}, "", options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "stopped");
  EXPECT_LT(steady_clock::now() - start, seconds(30));
}

TEST(RunProcessLimits, OutputCapCountsBothStreams) {
  ProcessOptions options;
  options.max_output = 4096;
  // Endless output has to be cut at the cap rather than run forever.
  auto r = run_process({"sh", "-c", "while :; do printf 0123456789; done"}, "", options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "output exceeded 4096 bytes");
  EXPECT_TRUE(cut_short(r.error()));

  // 3000 + 1097 = 4097 bytes across both streams is one over the cap; 3000 + 1096 = 4096 is
  // exactly at it and passes.
  r = run_process({"sh", "-c", "head -c 3000 /dev/zero; head -c 1097 /dev/zero >&2"}, "", options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "output exceeded 4096 bytes");

  r = run_process({"sh", "-c", "head -c 3000 /dev/zero; head -c 1096 /dev/zero >&2"}, "", options);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->out.size() + r->err.size(), 4096u);
}

// Input goes out only when the child has asked for it, and stays open until a reply closes it.
TEST(RunProcessResponder, AnswersWhatTheChildAsks) {
  const std::string answer = "one\n";
  const std::string rest = "two\n";
  int calls = 0;
  bool answered = false;
  ProcessOptions options;
  // The responder gets out and err; once "ask:" shows on stderr it sends both lines and closes the
  // input, so the third read hits end of file and the script prints "closed". An empty Reply sends
  // nothing.
  options.respond = [&](std::string_view, std::string_view err) {
    ++calls;
    Reply reply;
    if (!answered && err.find("ask:") != std::string_view::npos) {
      answered = true;
      reply.send = {answer, rest};
      reply.close_input = true;
    }
    return reply;
  };
  auto r = run_process({"sh", "-c",
                        "printf ask: >&2; read a; echo \"got $a\"; read b; echo \"then $b\"; "
                        "if read c; then echo more; else echo closed; fi"},
                       "", options);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->out, "got one\nthen two\nclosed\n");
  EXPECT_TRUE(r->success());
  // How many times the responder runs depends on how the output arrives, so only at least one call
  // is required.
  EXPECT_GE(calls, 1);
}

TEST(RunProcessResponder, EndingTheRunKillsTheChild) {
  ProcessOptions options;
  options.new_session = true;
  options.timeout = seconds(30);
  options.respond = [](std::string_view out, std::string_view) {
    Reply reply;
    // Ending the run on "stop" gives a result, not an error, with the child killed by SIGKILL.
    reply.end = out.find("stop") != std::string_view::npos;
    return reply;
  };
  const auto start = steady_clock::now();
  auto r = run_process({"sh", "-c", "echo stop; exec sleep 60"}, "", options);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->out, "stop\n");
  EXPECT_EQ(r->term_signal, SIGKILL);
  EXPECT_LT(steady_clock::now() - start, seconds(30));
}

// An exception out of the run (here the responder's) still ends the child and reaps it: no
// sleeper is left, running or as a zombie. The child has become `sleep` by the time its
// background writer says "go".
TEST(RunProcessResponder, AnExceptionLeavesNoChildBehind) {
  // Both with and without a new session, since the child is in a different group in each case.
  for (const bool new_session : {false, true}) {
    ProcessOptions options;
    options.new_session = new_session;
    options.respond = [](std::string_view out, std::string_view) -> Reply {
      if (out.find("go") != std::string_view::npos) throw std::runtime_error("responder failed");
      return {};
    };
    // The responder's exception comes out of run_process as the same type.
    EXPECT_THROW(
        (void)run_process({"sh", "-c", "(sleep 0.1; echo go) & exec sleep 60"}, "", options),
        std::runtime_error)
        << new_session;
    EXPECT_EQ(testing::sleeping_children(), 0u) << new_session;
  }
}

TEST(RunProcessLimits, OtherFailuresAreNotCutShort) {
  auto r = run_process({"/nonexistent/tarnwick-no-such-program"}, "");
  ASSERT_FALSE(r);
  EXPECT_FALSE(cut_short(r.error()));
  // A hand-built Error with the same text, with or without a cause, is not cut short.
  EXPECT_FALSE(cut_short(Error("stopped", Error("cause"))));
  // The kind tells, not the text.
  EXPECT_FALSE(cut_short(Error("stopped")));
  EXPECT_FALSE(cut_short(Error("timed out after 3 s")));
}

}  // namespace
}  // namespace tarnwick::util
