/*
 * Prepares this test process so fleet tests can run as root without touching the machine. setup
 * checks for root and the needed programs, enters a private mount namespace, mounts a tmpfs
 * scratch folder and binds over /etc/passwd a copy whose entry for the effective user points home
 * into that folder. prepare_process keeps setup's result in g_reason, which unavailable_reason
 * returns; an empty string means the fleet can run. ScopedUserHome writes its database into
 * g_scratch, so it relies on prepare_process having run first.
 */
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fleet/child.hpp"
#include "fleet/fleet.hpp"

namespace tarnwick::fleet {
namespace {

// Until prepare_process replaces it, this non-empty text keeps every fleet test unavailable.
std::string g_reason = "fleet::prepare_process() was not called";

// setup names the first of these that find_program cannot locate.
constexpr const char* PROGRAMS[] = {"sshd",       "ssh",      "ssh-agent", "ssh-add",
                                    "ssh-keygen", "unshare",  "nsenter",   "sudo",
                                    "useradd",    "chpasswd", "bash",      "ping"};

std::string g_scratch;

// The scratch folder's mount goes with the namespace; the empty folder under it is ours.
void remove_scratch() {
  ::umount2(g_scratch.c_str(), MNT_DETACH);
  ::rmdir(g_scratch.c_str());
}

// Call this right after the failing call, before anything else can overwrite errno.
std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The user database with the given user's home replaced.
std::string passwd_with_home(const std::string& passwd, uid_t uid, const std::string& home) {
  std::istringstream in(passwd);
  std::string out;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    std::string field;
    while (std::getline(split, field, ':')) fields.push_back(field);
    // getline drops an empty last field: "u:x:0:0::/root:" splits into six fields, and this adds
    // the seventh so the line still matches.
    if (!line.empty() && line.back() == ':') fields.emplace_back();
    // Lines without seven fields, or with another uid, pass through unchanged.
    if (fields.size() == 7 && fields[2] == std::to_string(uid)) {
      fields[5] = home;
      line.clear();
      for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? ":" : "") + fields[i];
    }
    out += line + "\n";
  }
  return out;
}

std::string setup() {
  if (::geteuid() != 0) {
    return "fleet tests need root: they start sshd servers in their own namespaces";
  }
  for (const char* program : PROGRAMS) {
    if (!find_program(program)) {
      return std::string("fleet tests need the program ") + program +
             " (scripts/setup --test installs it)";
    }
  }
  // From here on, mounts change only this process's namespace.
  if (::unshare(CLONE_NEWNS) != 0) return errno_text("cannot create a mount namespace");
  // Making every mount private keeps the tmpfs and the binds below from propagating back to the
  // machine.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return errno_text("cannot make the mounts private");
  }
  // Everything the fleet writes on this side lives in a tmpfs that vanishes with the
  // namespace. It gets a directory of its own rather than covering /tmp, where the program
  // under test may have been built. Its path stays short (not under TMPDIR): the home inside
  // it holds ssh's control sockets, whose paths must fit a socket address.
  std::string scratch = "/tmp/tw-fleet-XXXXXX";
  if (::mkdtemp(scratch.data()) == nullptr) return errno_text("cannot create a scratch folder");
  g_scratch = scratch;
  // Registered only once mkdtemp has succeeded, so remove_scratch always gets a real path.
  std::atexit(remove_scratch);
  if (::mount("tarnwick-fleet", scratch.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
    return errno_text("cannot mount a tmpfs for the fleet");
  }
  ::setenv("TMPDIR", scratch.c_str(), 1);
  const std::string home = scratch + "/home";
  std::filesystem::create_directories(home + "/.ssh");
  ::chmod(home.c_str(), 0700);
  ::chmod((home + "/.ssh").c_str(), 0700);

  std::ifstream in("/etc/passwd");
  std::stringstream passwd;
  passwd << in.rdbuf();
  {
    std::ofstream out(scratch + "/passwd");
    out << passwd_with_home(passwd.str(), ::geteuid(), home);
  }
  // The bind is seen only inside this namespace; the real user database is left untouched.
  if (::mount((scratch + "/passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) {
    return errno_text("cannot bind a private user database");
  }
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("SSH_AUTH_SOCK");
  ::unsetenv("SSH_AGENT_PID");
  return "";
}

}  // namespace

void prepare_process() { g_reason = setup(); }

const std::string& scratch_dir() { return g_scratch; }

// This bind stacks on top of setup's one. The destructor's single umount2 lifts only this one, so
// setup's database shows again.
ScopedUserHome::ScopedUserHome(const std::string& home) {
  if (const char* old = std::getenv("HOME")) old_home_ = old;
  std::filesystem::create_directories(home + "/.ssh");
  ::chmod(home.c_str(), 0700);
  ::chmod((home + "/.ssh").c_str(), 0700);
  std::ifstream in("/etc/passwd");
  std::stringstream passwd;
  passwd << in.rdbuf();
  const std::string file = g_scratch + "/passwd-scoped";
  {
    std::ofstream out(file);
    out << passwd_with_home(passwd.str(), ::geteuid(), home);
  }
  if (::mount(file.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) {
    throw std::runtime_error(errno_text("cannot bind a user database with another home"));
  }
  ::setenv("HOME", home.c_str(), 1);
}

ScopedUserHome::~ScopedUserHome() {
  ::umount2("/etc/passwd", 0);
  if (old_home_) {
    ::setenv("HOME", old_home_->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

const std::string& unavailable_reason() { return g_reason; }

// Only the exact value "true" counts; any other value, or an unset CI, returns false.
bool skipping_fails() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

}  // namespace tarnwick::fleet
