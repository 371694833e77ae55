/*
 * Starts and supervises long-lived child processes for tests, and holds processes that are not our
 * children by pidfd. The Child constructor resolves the program before forking. The new process
 * then gets its own process group, a kernel death signal tied to the test process, /dev/null as
 * input and the log as output, before exec. exited, wait_for, kill_now and the destructor share
 * the reaped_ flag, so the child is waited for once and dropping it kills and reaps it.
 * ProcessHandle sends signals through its pidfd, and children_of and find_program read kernel and
 * PATH data.
 */
#include "fleet/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace tarnwick::fleet {
namespace {

// Reads errno as it is now, so callers must throw before any other call can change it.
[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  if (argv.empty()) throw std::invalid_argument("Child: no program");
  // Resolved before fork so that the child does no PATH search or allocation before execv; the
  // argument pointers point into the caller's strings, which outlive the exec.
  const auto program = find_program(argv[0]);
  if (!program) throw std::runtime_error("program not found: " + argv[0]);
  const std::string path = program->string();
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // O_CLOEXEC keeps other forks from inheriting the log; O_APPEND lets several writers share the
  // file.
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log_fd < 0) throw_errno("open " + log.string());
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) {
    ::close(log_fd);
    throw_errno("open /dev/null");
  }
  // Taken before fork so the child can tell whether this process is still its parent.
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl ran, the death signal was never armed, so the child leaves
    // rather than outlive the test.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(log_fd, STDOUT_FILENO);
    ::dup2(log_fd, STDERR_FILENO);
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    // The signal mask survives fork and exec, so a mask blocked here would otherwise reach the
    // program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(path.c_str(), args.data());
    ::_exit(127);
  }
  // Saved because the close calls below may overwrite errno before a fork failure is reported.
  const int fork_errno = errno;
  ::close(log_fd);
  ::close(null_fd);
  if (pid_ < 0) {
    errno = fork_errno;
    throw_errno("fork");
  }
  // Also from this side, so that a group kill cannot miss a child that has not run yet.
  ::setpgid(pid_, pid_);
}

Child::~Child() {
  if (!reaped_) kill_now();
}

// A return of 0 means the child still runs; ECHILD means it can no longer be waited for, which
// also counts as ended.
bool Child::exited() {
  if (reaped_) return true;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_ || (r < 0 && errno == ECHILD)) reaped_ = true;
  return reaped_;
}

// Polls every 5 ms, so a 100 ms timeout makes about 20 checks; a zero timeout checks once.
bool Child::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!exited()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The group kill reaches what the child started in its group; the second kill reaches the child
// itself even if it is not in that group. Any waitpid error other than EINTR also ends the loop
// and marks it reaped.
void Child::kill_now() {
  if (reaped_) return;
  // The group id is our unreaped child's pid, so it cannot belong to anyone else yet.
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

ProcessHandle::ProcessHandle(pid_t pid) : pid_(pid) {
  // Fails, and throws, when no process has this pid.
  fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd_ < 0) throw_errno("pidfd_open");
}

ProcessHandle::~ProcessHandle() {
  if (fd_ >= 0) ::close(fd_);
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : pid_(other.pid_), fd_(std::exchange(other.fd_, -1)) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    // The old descriptor is closed before taking the other's, which is left at -1 so its
    // destructor closes nothing.
    if (fd_ >= 0) ::close(fd_);
    pid_ = other.pid_;
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool ProcessHandle::signal(int sig) const {
  if (fd_ < 0) return false;
  return ::syscall(SYS_pidfd_send_signal, fd_, sig, nullptr, 0U) == 0;
}

// Signal 0 only checks that the process exists and may be signalled.
bool ProcessHandle::alive() const { return signal(0); }

// Only the first thread's list is read, so children forked by other threads are missed; an
// unreadable file gives an empty list.
std::vector<pid_t> children_of(pid_t pid) {
  const std::string path =
      "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  std::ifstream in(path);
  std::vector<pid_t> children;
  pid_t child = 0;
  while (in >> child) children.push_back(child);
  return children;
}

std::optional<std::filesystem::path> find_program(const std::string& name) {
  // A name with a slash is returned as given, without checking that it exists.
  if (name.find('/') != std::string::npos) return std::filesystem::path(name);
  const char* env = std::getenv("PATH");
  std::string dirs = env != nullptr ? env : "";
  // The sbin folders come after PATH, so they are searched last; empty entries, as from an unset
  // PATH, are skipped below.
  dirs += ":/usr/local/sbin:/usr/sbin:/sbin:/usr/bin:/bin";
  std::stringstream stream(dirs);
  std::string dir;
  while (std::getline(stream, dir, ':')) {
    if (dir.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    // The first executable candidate wins.
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace tarnwick::fleet
