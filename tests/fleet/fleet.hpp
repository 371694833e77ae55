#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fleet/child.hpp"

// Real OpenSSH servers for tests. Each server is `sshd` in its own mount, PID and UTS
// namespace, chrooted into a copy-on-write overlay of this machine's root, listening on
// port 22 of its own loopback address (127.0.0.10 and up). Whatever a test does inside a
// server (accounts, keys, reboots) stays in the overlay and vanishes with it. Needs root.
namespace tarnwick::fleet {

// Call first thing in main, before any thread exists. As root it moves the process into a
// private mount namespace with a tmpfs on /tmp and a user database in which the invoking user's
// home is an empty directory there, so that ssh's known hosts and control sockets never touch
// the machine's own ~/.ssh. Records why fleet servers cannot run when they cannot.
void prepare_process();

// While it lives, the user database gives the invoking user `home` (created 0700 with an empty
// .ssh) and HOME points there: the home ssh expands "~" to. Not for use by two at once.
class ScopedUserHome {
 public:
  explicit ScopedUserHome(const std::string& home);
  ~ScopedUserHome();
  ScopedUserHome(const ScopedUserHome&) = delete;
  ScopedUserHome& operator=(const ScopedUserHome&) = delete;

 private:
  std::optional<std::string> old_home_;
};

// The private scratch folder of this process (a tmpfs), with a short path.
const std::string& scratch_dir();

// Why fleet servers cannot run here; empty when they can.
const std::string& unavailable_reason();

// Under CI=true a fleet test must run: skipping is a failure there.
bool skipping_fails();

// The directory every server sees at this path, shared by all servers of a fleet.
inline constexpr std::string_view SHARED_MOUNT = "/var/lib/fleet-shared";
// Where the stand-ins for systemctl, shutdown, reboot, service and apt-get record their calls.
inline constexpr std::string_view CALLS_FILE = "/var/log/fleet-calls";
// The `Inst` lines the apt-get stand-in prints for an upgrade simulation.
inline constexpr std::string_view APT_FIXTURE = "/etc/fleet/apt-inst";

struct AccountSpec {
  std::string name;
  // The harness client key may log in as this account.
  bool login = false;
  // A sudoers drop-in grants every command, asking for the account's password.
  bool sudo = false;
  // ... without asking for any password (NOPASSWD).
  bool nopasswd = false;
  // Set with chpasswd; without one the account has no usable password (yet can log in by key).
  std::optional<std::string> password = std::nullopt;
  // Further lines of its authorized_keys.
  std::vector<std::string> authorized_keys = {};
};

class Server {
 public:
  // `dir` is the server's folder on this machine, where its namespace mounts the overlay.
  Server(std::string address, std::string hostname, std::filesystem::path dir,
         std::unique_ptr<Child> unshare);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const std::string& address() const { return address_; }
  const std::string& hostname() const { return hostname_; }
  bool running() const;

  // Stops sshd, which ends every process of the server and the overlay with it, and waits
  // for it; request_stop only asks.
  void stop();
  void request_stop();

  // Runs a bash script inside the server as root (its namespaces and root directory), with
  // the arguments as $1... and the input on standard input. Returns standard output; throws
  // with standard error when the script fails.
  std::string run(const std::string& script, const std::vector<std::string>& args = {},
                  std::string_view input = {}) const;

  // Has sshd read its configuration (/etc/ssh/fleet_sshd_config) and host key
  // (/etc/ssh/fleet_host_key) again: on SIGHUP it executes itself anew, keeping its process.
  // Returns once the new sshd accepts connections.
  void reload_sshd() const;

  void add_account(const AccountSpec& spec) const;
  void write_file(const std::string& path, std::string_view content,
                  const std::string& mode = "644") const;
  std::string read_file(const std::string& path) const;
  bool exists(const std::string& path) const;
  // The calls recorded by the stand-ins, one line each ("reboot", "systemctl reboot", ...).
  std::vector<std::string> recorded_calls() const;
  // Every file created or changed inside the server (its overlay's upper layer, /tmp and /run)
  // that holds the text, by its path as the server sees it.
  std::vector<std::string> changed_files_containing(const std::string& text) const;

 private:
  std::string address_;
  std::string hostname_;
  std::filesystem::path dir_;
  std::unique_ptr<Child> unshare_;
  ProcessHandle sshd_;
};

// Held while a fleet lives: only one runs on a machine at a time.
class FleetLock {
 public:
  FleetLock();
  ~FleetLock();
  FleetLock(const FleetLock&) = delete;
  FleetLock& operator=(const FleetLock&) = delete;

 private:
  int fd_;
};

class Fleet {
 public:
  // Starts `count` servers on 127.0.0.10 and up and waits until each accepts connections.
  explicit Fleet(std::size_t count);
  ~Fleet();
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  std::size_t size() const { return servers_.size(); }
  Server& operator[](std::size_t i) { return *servers_.at(i); }
  const Server& operator[](std::size_t i) const { return *servers_.at(i); }

  // This machine's side of SHARED_MOUNT.
  const std::filesystem::path& shared_dir() const { return shared_; }

  // The public key line the servers' root (and every login account) accepts; its private
  // half is held by the harness's ssh-agent.
  static std::string client_public_key();

  // The login user all harness servers accept by key.
  static constexpr std::string_view ROOT = "root";

 private:
  // First taken, last given back.
  FleetLock lock_;
  std::filesystem::path dir_;
  std::filesystem::path shared_;
  std::vector<std::unique_ptr<Server>> servers_;
};

}  // namespace tarnwick::fleet
