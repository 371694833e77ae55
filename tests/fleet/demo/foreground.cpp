/*
 * Notes the demo's ending signals and runs a program on the terminal. on_signal keeps the first
 * signal in g_signal and forwards process-sent ones to the program whose pid run_in_foreground
 * keeps in g_child while it waits. catch_ending_signals must run before run_in_foreground for
 * signals to be noted or passed on.
 */
#include "fleet/demo/foreground.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace tarnwick::demo {
namespace {

constexpr int ENDING[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::atomic<int> g_signal{0};
std::atomic<pid_t> g_child{0};

void on_signal(int sig, siginfo_t* info, void*) {
  int none = 0;
  // Only the first signal is kept; later ones leave it as it is.
  g_signal.compare_exchange_strong(none, sig);
  // A signal from the terminal reaches the program too; one sent to us alone is passed on.
  const pid_t child = g_child.load();
  // A si_code of zero or below means another process sent the signal; the kernel's, such as the
  // terminal's, have positive codes and already reach the program.
  if (child > 0 && info != nullptr && info->si_code <= 0) ::kill(child, sig);
}

}  // namespace

void catch_ending_signals() {
  struct sigaction action {};
  action.sa_sigaction = on_signal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (int sig : ENDING) ::sigaction(sig, &action, nullptr);
}

int ending_signal() { return g_signal.load(); }

int run_in_foreground(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& env) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // The name runs up to the first '='; entries whose name is being set are dropped so each
    // variable appears once.
    const std::string name = entry.substr(0, entry.find('='));
    if (!env.contains(name)) entries.push_back(entry);
  }
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers point into entries, which must outlive posix_spawn.
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  // The program starts with the signals' default actions and none blocked.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : ENDING) sigaddset(&defaults, sig);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  // posix_spawn searches no PATH, so the first argument must be a path to the program.
  const int spawned = ::posix_spawn(&pid, args[0], nullptr, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) {
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
  }
  g_child = pid;
  // An ending signal that came before the program existed still reaches it.
  if (const int sig = ending_signal(); sig != 0) ::kill(pid, sig);
  int status = 0;
  // EINTR comes from our own handler and only means waiting again.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid: " + std::string(std::strerror(errno)));
  }
  g_child = 0;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace tarnwick::demo
