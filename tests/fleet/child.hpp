#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::fleet {

// A long-lived child of the test process (an ssh-agent, a server's `unshare`). It runs in its
// own process group, reads /dev/null, writes to a log file, and is killed by the kernel if
// the test process dies first. Dropping it kills the whole group and reaps the child.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::filesystem::path& log);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Reaps the child if it has ended; true once it has.
  bool exited();
  // Waits up to the timeout for the child to end; true when it has.
  bool wait_for(std::chrono::milliseconds timeout);
  // SIGKILL to the child and its process group, then reaps it.
  void kill_now();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// A process that is not our child, held by a pidfd so that a signal never reaches another
// process that later got the same number.
class ProcessHandle {
 public:
  ProcessHandle() = default;
  explicit ProcessHandle(pid_t pid);
  ~ProcessHandle();
  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&& other) noexcept;

  pid_t pid() const { return pid_; }
  bool valid() const { return fd_ >= 0; }
  // False when the process is gone.
  bool signal(int sig) const;
  bool alive() const;

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

// The children of a process as the kernel lists them (its first thread's).
std::vector<pid_t> children_of(pid_t pid);

// The program's full path from PATH (plus the sbin directories), or nothing.
std::optional<std::filesystem::path> find_program(const std::string& name);

}  // namespace tarnwick::fleet
