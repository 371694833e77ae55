#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <limits>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "util/fd.hpp"

#ifdef __APPLE__
#include <crt_externs.h>

#include <mutex>
#else
extern char** environ;
#endif

namespace tarnwick::util {
namespace {

constexpr std::size_t CHUNK = 64 * 1024;

std::string errno_text(int err) { return std::generic_category().message(err); }

char* const* inherited_environment() {
#ifdef __APPLE__
  return *_NSGetEnviron();
#else
  return environ;
#endif
}

struct Pipe {
  Fd read;
  Fd write;
};

#ifdef __APPLE__
// Without pipe2 a new descriptor is inheritable until fcntl marks it; creating pipes and
// spawning under one lock keeps another thread's child from inheriting it.
std::mutex g_spawn_mutex;
#endif

// Keeps a descriptor clear of 0, 1 and 2: the child's dup2 file actions run in order and
// would otherwise overwrite one another when we were started with a standard stream closed.
Status lift_above_stdio(Fd& fd) {
  if (fd.get() > 2) return {};
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return fail(errno_text(errno));
  fd = Fd(moved);
  return {};
}

Result<Pipe> make_pipe() {
  int fds[2];
#ifdef __APPLE__
  if (::pipe(fds) != 0) return fail(errno_text(errno));
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#else
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno_text(errno));
#endif
  Pipe p{Fd(fds[0]), Fd(fds[1])};
  if (auto s = lift_above_stdio(p.read); !s) return fail(s.error());
  if (auto s = lift_above_stdio(p.write); !s) return fail(s.error());
  return p;
}

void set_nonblocking(const Fd& fd) {
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
}

#ifndef F_SETNOSIGPIPE
// Writing to a pipe whose reader has gone raises SIGPIPE, which would end the whole
// process. There is no MSG_NOSIGNAL for pipes, so SIGPIPE is blocked on this thread only
// while writing, and one raised meanwhile is consumed before the old mask comes back.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    // A SIGPIPE that was already waiting is not ours to consume.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &block, &old_mask_);
  }
  ~SigpipeBlock() {
    if (raised_ && !was_pending_) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      const timespec zero{0, 0};
      while (::sigtimedwait(&set, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  void note_epipe() { raised_ = true; }

 private:
  sigset_t old_mask_;
  bool was_pending_ = false;
  bool raised_ = false;
};
#else
// The write end is marked with F_SETNOSIGPIPE instead.
struct SigpipeBlock {
  void note_epipe() {}
};
#endif

class SpawnFileActions {
 public:
  SpawnFileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttr {
 public:
  SpawnAttr() { ::posix_spawnattr_init(&attr_); }
  ~SpawnAttr() { ::posix_spawnattr_destroy(&attr_); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

using Clock = std::chrono::steady_clock;

// What ends a run before the child does.
enum class Cut { None, Stopped, TimedOut, OutputCap };

// The stop token, the deadline and the output cap of one run. A stop request writes a byte
// into a pipe that every poll watches, so that it wakes the run at once.
class Limits {
 public:
  explicit Limits(const ProcessOptions& options)
      : stop_(options.stop), max_output_(options.max_output) {
    if (options.timeout) deadline_ = Clock::now() + *options.timeout;
    if (stop_.stop_possible()) {
      if (auto p = make_pipe()) {
        wake_ = std::move(*p);
        set_nonblocking(wake_.write);
        callback_.emplace(stop_, Wake{wake_.write.get()});
      }
    }
  }

  int wake_fd() const { return wake_.read ? wake_.read.get() : -1; }

  // Which limit ends the run now, given the bytes kept so far and those about to be added.
  Cut check(std::size_t kept = 0, std::size_t adding = 0) const {
    if (stop_.stop_requested()) return Cut::Stopped;
    if (deadline_ && Clock::now() >= *deadline_) return Cut::TimedOut;
    if (max_output_ != 0 && kept + adding > max_output_) return Cut::OutputCap;
    return Cut::None;
  }

  // Milliseconds until the deadline (rounded up), or -1 without one. Without the wake-up pipe
  // (it could not be made) a stop request is noticed within a tenth of a second.
  int poll_timeout() const {
    long long left = -1;
    if (deadline_) {
      left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
      left = std::clamp<long long>(left, 0, std::numeric_limits<int>::max());
    }
    if (stop_.stop_possible() && !wake_.read) left = left < 0 ? 100 : std::min(left, 100LL);
    return static_cast<int>(left);
  }

 private:
  struct Wake {
    int fd;
    void operator()() const noexcept {
      const char byte = 1;
      (void)!::write(fd, &byte, 1);
    }
  };

  std::stop_token stop_;
  std::size_t max_output_;
  std::optional<Clock::time_point> deadline_;
  Pipe wake_;
  // Declared after the pipe it writes to, so that it is gone before the pipe closes.
  std::optional<std::stop_callback<Wake>> callback_;
};

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

constexpr std::string_view STOPPED = "stopped";
constexpr std::string_view TIMED_OUT = "timed out after ";
constexpr std::string_view OUTPUT_CAP = "output exceeded ";

std::string cut_text(Cut cut, const ProcessOptions& options) {
  switch (cut) {
    case Cut::Stopped:
      return std::string(STOPPED);
    case Cut::TimedOut:
      return std::string(TIMED_OUT) +
             duration_text(options.timeout.value_or(std::chrono::seconds(0)));
    case Cut::OutputCap:
      return std::string(OUTPUT_CAP) + std::to_string(options.max_output) + " bytes";
    case Cut::None:
      break;
  }
  return "";
}

// Waits for the child, retrying when a signal interrupts the wait.
Result<int> wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(errno_text(errno));
  }
  return status;
}

// Waits for the child unless a limit ends the run first. Where the system has process
// descriptors the exit wakes the poll; elsewhere the wait checks back with a growing pause.
struct WaitOutcome {
  Cut cut = Cut::None;
  int status = 0;
};
Result<WaitOutcome> wait_child_within(pid_t pid, const Limits& limits) {
#if defined(__linux__) && defined(SYS_pidfd_open)
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  Fd pidfd;
#endif
  int pause_ms = 1;
  for (;;) {
    WaitOutcome outcome;
    const pid_t r = ::waitpid(pid, &outcome.status, WNOHANG);
    if (r == pid) return outcome;
    if (r < 0 && errno != EINTR) return fail(errno_text(errno));
    outcome.cut = limits.check();
    if (outcome.cut != Cut::None) return outcome;
    pollfd fds[2];
    nfds_t n = 0;
    if (pidfd) fds[n++] = {pidfd.get(), POLLIN, 0};
    if (limits.wake_fd() >= 0) fds[n++] = {limits.wake_fd(), POLLIN, 0};
    int wait_ms = limits.poll_timeout();
    if (!pidfd) {
      wait_ms = wait_ms < 0 ? pause_ms : std::min(wait_ms, pause_ms);
      pause_ms = std::min(pause_ms * 2, 50);
    }
    if (::poll(fds, n, wait_ms) < 0 && errno != EINTR) return fail(errno_text(errno));
  }
}

// The bytes still to be written to the child: views of buffers that outlive the run.
class InputQueue {
 public:
  void push(std::string_view bytes) {
    if (!bytes.empty()) chunks_.push_back(bytes);
  }
  bool empty() const { return chunks_.empty(); }
  std::string_view front() const { return chunks_.front().substr(offset_); }
  void consume(std::size_t n) {
    offset_ += n;
    if (offset_ == chunks_.front().size()) {
      chunks_.pop_front();
      offset_ = 0;
    }
  }

 private:
  std::deque<std::string_view> chunks_;
  std::size_t offset_ = 0;
};

// How the exchange with the child ended.
struct Exchanged {
  int io_error = 0;  // errno of a failed read or poll
  Cut cut = Cut::None;
  bool ended_by_responder = false;
};

// Moves bytes between us and the child until its output ends, a limit cuts the run short or
// the responder ends it.
Exchanged exchange(Fd& in, Fd& out, Fd& err, std::string_view input, const Responder& respond,
                   const Limits& limits, ProcessResult& result) {
  std::optional<SigpipeBlock> sigpipe;
  if (in) {
    set_nonblocking(in);
#ifdef F_SETNOSIGPIPE
    ::fcntl(in.get(), F_SETNOSIGPIPE, 1);
#endif
    sigpipe.emplace();
  }
  InputQueue pending;
  pending.push(input);
  // Without a responder the input is all there is.
  bool close_when_written = !respond;
  if (in && pending.empty() && close_when_written) in.reset();
  Exchanged ended;
  char buf[CHUNK];
  while ((in && !pending.empty()) || out || err) {
    ended.cut = limits.check(result.out.size() + result.err.size());
    if (ended.cut != Cut::None) return ended;
    pollfd fds[4];
    Fd* owners[4];
    nfds_t n = 0;
    const auto watch = [&](Fd& fd, short events) {
      if (!fd) return;
      fds[n] = {fd.get(), events, 0};
      owners[n++] = &fd;
    };
    if (!pending.empty()) watch(in, POLLOUT);
    watch(out, POLLIN);
    watch(err, POLLIN);
    if (limits.wake_fd() >= 0) {
      fds[n] = {limits.wake_fd(), POLLIN, 0};
      owners[n++] = nullptr;
    }
    if (::poll(fds, n, limits.poll_timeout()) < 0) {
      if (errno == EINTR) continue;
      ended.io_error = errno;
      return ended;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0 || owners[i] == nullptr) continue;
      Fd& fd = *owners[i];
      if (&fd == &in) {
        if (!fd || pending.empty()) continue;
        const std::string_view chunk = pending.front();
        const ssize_t w = ::write(fd.get(), chunk.data(), std::min(CHUNK, chunk.size()));
        if (w > 0) {
          pending.consume(static_cast<std::size_t>(w));
          if (pending.empty() && close_when_written) fd.reset();
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
          continue;
        } else {
          // The child stopped reading (EPIPE): the rest of the input is not wanted.
          if (w < 0 && errno == EPIPE) sigpipe->note_epipe();
          fd.reset();
        }
        continue;
      }
      const ssize_t r = ::read(fd.get(), buf, sizeof buf);
      if (r > 0) {
        ended.cut =
            limits.check(result.out.size() + result.err.size(), static_cast<std::size_t>(r));
        if (ended.cut == Cut::OutputCap) return ended;
        (&fd == &out ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
        if (respond) {
          const Reply reply = respond(result.out, result.err);
          if (reply.end) {
            ended.ended_by_responder = true;
            return ended;
          }
          for (std::string_view bytes : reply.send) pending.push(bytes);
          if (reply.close_input) close_when_written = true;
          if (in && pending.empty() && close_when_written) in.reset();
        }
      } else if (r == 0) {
        fd.reset();
      } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        ended.io_error = errno;
        return ended;
      }
    }
  }
  ended.cut = Cut::None;
  return ended;
}

// A started child, ours to end. Until it is reaped, going out of scope kills it (its whole
// group when it leads a session) and waits for it, so that no early return or exception
// leaves it running or unreaped.
class Child {
 public:
  Child(pid_t pid, bool own_group) : pid_(pid), own_group_(own_group) {}
  ~Child() {
    if (pid_ <= 0) return;
    kill();
    (void)wait();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void kill() const {
    if (own_group_) ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }

  // Waits for the child to end. Even a failed wait leaves nothing to do: the pid may no
  // longer be ours.
  Result<int> wait() {
    auto status = wait_child(pid_);
    pid_ = -1;
    return status;
  }

  // Waits for the child to end unless a limit ends the run first (the child then runs on).
  Result<WaitOutcome> wait_within(const Limits& limits) {
    auto outcome = wait_child_within(pid_, limits);
    if (outcome && outcome->cut == Cut::None) pid_ = -1;
    return outcome;
  }

 private:
  pid_t pid_;
  bool own_group_;
};

}  // namespace

bool cut_short(const Error& error) { return error.kind() == Error::Kind::CutShort; }

Result<ProcessResult> run_process(const std::vector<std::string>& argv, std::string_view input,
                                  const ProcessOptions& options) {
  if (argv.empty()) return fail("no program to run");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  char* const* envp =
      options.envp ? const_cast<char* const*>(options.envp) : inherited_environment();

  // Set up before the child exists: a stop already requested ends the run right after launch.
  const Limits limits(options);
  std::optional<Child> child;
  Fd in_w, out_r, err_r;
  {
#ifdef __APPLE__
    std::lock_guard lock(g_spawn_mutex);
#endif
    SpawnFileActions actions;
    std::optional<Pipe> in_pipe, out_pipe, err_pipe;
    if (!options.inherit_stdin) {
      auto p = make_pipe();
      if (!p) return fail(std::move(p.error()));
      in_pipe = std::move(*p);
      ::posix_spawn_file_actions_adddup2(actions.get(), in_pipe->read.get(), STDIN_FILENO);
    }
    if (options.capture_output) {
      auto o = make_pipe();
      if (!o) return fail(std::move(o.error()));
      out_pipe = std::move(*o);
      auto e = make_pipe();
      if (!e) return fail(std::move(e.error()));
      err_pipe = std::move(*e);
      ::posix_spawn_file_actions_adddup2(actions.get(), out_pipe->write.get(), STDOUT_FILENO);
      ::posix_spawn_file_actions_adddup2(actions.get(), err_pipe->write.get(), STDERR_FILENO);
    }

    // The child starts with no blocked signals and SIGPIPE at its default, whatever this
    // thread or process has set for itself.
    SpawnAttr attr;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigmask(attr.get(), &none);
    ::posix_spawnattr_setsigdefault(attr.get(), &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    bool own_group = false;
#ifdef POSIX_SPAWN_SETSID
    if (options.new_session) flags |= POSIX_SPAWN_SETSID;
    own_group = options.new_session;
#endif
    ::posix_spawnattr_setflags(attr.get(), flags);

    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], actions.get(), attr.get(), args.data(), envp);
    if (rc != 0) return fail(errno_text(rc));
    child.emplace(pid, own_group);
    // Our copies of the child's ends are closed as the pipes go out of scope, so that EOF
    // arrives when the child closes its own.
    if (in_pipe) in_w = std::move(in_pipe->write);
    if (out_pipe) out_r = std::move(out_pipe->read);
    if (err_pipe) err_r = std::move(err_pipe->read);
  }

  ProcessResult result;
  const Exchanged ended = exchange(in_w, out_r, err_r, input, options.respond, limits, result);
  in_w.reset();
  out_r.reset();
  err_r.reset();
  if (ended.io_error != 0 || ended.cut != Cut::None || ended.ended_by_responder) {
    // We can no longer serve the child or must not wait for it: stop it rather than leave it
    // blocked on a pipe or running on.
    child->kill();
    auto status = child->wait();
    if (ended.io_error != 0) return fail(errno_text(ended.io_error));
    if (ended.cut != Cut::None)
      return std::unexpected(Error(cut_text(ended.cut, options), Error::Kind::CutShort));
    if (!status) return fail(std::move(status.error()));
    result.term_signal = WIFSIGNALED(*status) ? WTERMSIG(*status) : 0;
    result.exit_code = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    return result;
  }

  auto waited = child->wait_within(limits);
  if (!waited || waited->cut != Cut::None) {
    child->kill();
    (void)child->wait();
    if (!waited) return fail(std::move(waited.error()));
    return std::unexpected(Error(cut_text(waited->cut, options), Error::Kind::CutShort));
  }
  const int status = waited->status;
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace tarnwick::util
