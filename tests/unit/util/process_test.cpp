#include "util/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::util {
namespace {

// Bytes of every value, so that a lost, repeated or reordered chunk shows.
std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 4093) & 0xFF);
  return s;
}

TEST(RunProcess, CapturesOutputAndExitCode) {
  auto r = run_process({"/bin/echo", "hello", "wörld"}, "");
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->out, "hello wörld\n");
  EXPECT_EQ(r->err, "");
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->term_signal, 0);
  EXPECT_TRUE(r->success());

  r = run_process({"sh", "-c", "exit 3"}, "");
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->success());
}

TEST(RunProcess, ArgumentsAreNotInterpretedByAShell) {
  auto r = run_process({"/bin/echo", "$HOME", "a;b", "'q'", "`x`"}, "");
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->out, "$HOME a;b 'q' `x`\n");
}

TEST(RunProcess, StdoutAndStderrAreSeparate) {
  auto r = run_process({"sh", "-c", "printf out; printf err >&2; printf more"}, "");
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->out, "outmore");
  EXPECT_EQ(r->err, "err");
}

TEST(RunProcess, SignalEndingIsReported) {
  auto r = run_process({"sh", "-c", "kill -TERM $$"}, "");
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->term_signal, SIGTERM);
  EXPECT_EQ(r->exit_code, -1);
  EXPECT_FALSE(r->success());
}

TEST(RunProcess, MissingProgramGivesTheSystemErrorText) {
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
  const std::string input = pattern(8 * 1024 * 1024 + 17);
  auto r = run_process({"/bin/cat"}, input);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->out.size(), input.size());
  EXPECT_TRUE(r->out == input);
  EXPECT_TRUE(r->success());
}

TEST(RunProcess, BigOutputOnBothStreams) {
  auto r = run_process(
      {"sh", "-c", "head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2; echo done"}, "");
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->out.size(), 3000000u + 5);
  EXPECT_TRUE(r->out.ends_with("done\n"));
  EXPECT_EQ(r->err.size(), 2000000u);
}

TEST(RunProcess, ChildThatIgnoresItsInputDoesNotKillUs) {
  const std::string input = pattern(16 * 1024 * 1024);
  for (const char* script : {"exit 0", "head -c 10; exit 4"}) {
    auto r = run_process({"sh", "-c", script}, input);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(r->exit_code, script[0] == 'e' ? 0 : 4) << script;
  }
  // No SIGPIPE is left pending or blocked on this thread.
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  sigset_t mask;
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
  const std::string probe = "echo $$; cut -d' ' -f6 /proc/$$/stat";
  ProcessOptions options;
  options.new_session = true;
  auto own = run_process({"sh", "-c", probe}, "", options);
  ASSERT_TRUE(own) << own.error().chain();
  const auto lines = own->out;
  const auto newline = lines.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_EQ(lines.substr(0, newline + 1), lines.substr(newline + 1));

  auto shared = run_process({"sh", "-c", probe}, "");
  ASSERT_TRUE(shared) << shared.error().chain();
  const auto split = shared->out.find('\n');
  EXPECT_NE(shared->out.substr(0, split + 1), shared->out.substr(split + 1));
}

// Whatever this thread blocks or ignores, the child starts with a clean signal state.
TEST(RunProcess, ChildStartsWithCleanSignalState) {
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigaddset(&block, SIGPIPE);
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &block, &old);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_pipe {};
  sigaction(SIGPIPE, &ignore, &old_pipe);

  auto r = run_process({"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}, "");

  sigaction(SIGPIPE, &old_pipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);

  ASSERT_TRUE(r) << r.error().chain();
  if (!r->success()) GTEST_SKIP() << "no /proc/self/status here";
  EXPECT_NE(r->out.find("SigBlk:\t0000000000000000\n"), std::string::npos) << r->out;
  const auto ign = r->out.find("SigIgn:\t");
  ASSERT_NE(ign, std::string::npos) << r->out;
  const unsigned long long ignored = std::stoull(r->out.substr(ign + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << r->out;
}

TEST(RunProcess, ManyThreadsAtOnce) {
  constexpr int THREADS = 8;
  constexpr int RUNS = 12;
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
    EXPECT_FALSE(run_process({"/nonexistent/program"}, "x"));
  }
  EXPECT_EQ(open_fds(), before);
}

TEST(RunProcess, InheritedStreams) {
  ProcessOptions options;
  options.capture_output = false;
  options.inherit_stdin = true;
  auto r = run_process({"sh", "-c", "exit 5"}, "ignored", options);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->exit_code, 5);
  EXPECT_EQ(r->out, "");
}

}  // namespace
}  // namespace tarnwick::util
