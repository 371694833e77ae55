#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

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

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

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

// Waits for the child, retrying when a signal interrupts the wait.
Result<int> wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(errno_text(errno));
  }
  return status;
}

// Moves bytes between us and the child until its output ends. Returns the errno of a
// failed read or poll, 0 on success.
int exchange(Fd& in, Fd& out, Fd& err, std::string_view input, ProcessResult& result) {
  std::optional<SigpipeBlock> sigpipe;
  if (in) {
    set_nonblocking(in);
#ifdef F_SETNOSIGPIPE
    ::fcntl(in.get(), F_SETNOSIGPIPE, 1);
#endif
    sigpipe.emplace();
  }
  std::size_t written = 0;
  char buf[CHUNK];
  while (in || out || err) {
    pollfd fds[3];
    Fd* owners[3];
    nfds_t n = 0;
    const auto watch = [&](Fd& fd, short events) {
      if (!fd) return;
      fds[n] = {fd.get(), events, 0};
      owners[n++] = &fd;
    };
    watch(in, POLLOUT);
    watch(out, POLLIN);
    watch(err, POLLIN);
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      Fd& fd = *owners[i];
      if (&fd == &in) {
        const std::size_t len = std::min(CHUNK, input.size() - written);
        const ssize_t w = ::write(fd.get(), input.data() + written, len);
        if (w > 0) {
          written += static_cast<std::size_t>(w);
          if (written == input.size()) fd.reset();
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
        (&fd == &out ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
      } else if (r == 0) {
        fd.reset();
      } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        return errno;
      }
    }
  }
  return 0;
}

}  // namespace

Result<ProcessResult> run_process(const std::vector<std::string>& argv, std::string_view input,
                                  const ProcessOptions& options) {
  if (argv.empty()) return fail("no program to run");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  char* const* envp =
      options.envp ? const_cast<char* const*>(options.envp) : inherited_environment();

  Fd in_w, out_r, err_r;
  pid_t pid = -1;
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
#ifdef POSIX_SPAWN_SETSID
    if (options.new_session) flags |= POSIX_SPAWN_SETSID;
#endif
    ::posix_spawnattr_setflags(attr.get(), flags);

    const int rc = ::posix_spawnp(&pid, args[0], actions.get(), attr.get(), args.data(), envp);
    if (rc != 0) return fail(errno_text(rc));
    // Our copies of the child's ends are closed as the pipes go out of scope, so that EOF
    // arrives when the child closes its own.
    if (in_pipe) in_w = std::move(in_pipe->write);
    if (out_pipe) out_r = std::move(out_pipe->read);
    if (err_pipe) err_r = std::move(err_pipe->read);
  }

  ProcessResult result;
  if (in_w && input.empty()) in_w.reset();
  const int io_error = exchange(in_w, out_r, err_r, input, result);
  if (io_error != 0) {
    // We can no longer serve the child; stop it rather than leave it blocked on a pipe.
    in_w.reset();
    out_r.reset();
    err_r.reset();
    ::kill(pid, SIGKILL);
    (void)wait_child(pid);
    return fail(errno_text(io_error));
  }

  auto status = wait_child(pid);
  if (!status) return fail(std::move(status.error()));
  if (WIFEXITED(*status)) {
    result.exit_code = WEXITSTATUS(*status);
  } else if (WIFSIGNALED(*status)) {
    result.term_signal = WTERMSIG(*status);
  }
  return result;
}

}  // namespace tarnwick::util
