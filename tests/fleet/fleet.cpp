#include "fleet/fleet.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "util/process.hpp"

namespace tarnwick::fleet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int FIRST_OCTET = 10;
constexpr std::size_t MAX_SERVERS = 1000;

// 127.0.0.10 and up; beyond 127.0.0.254 the next blocks of 127.0.N.1-254 (all loopback).
std::string server_address(std::size_t i) {
  const std::size_t first_block = 255 - FIRST_OCTET;
  if (i < first_block) return "127.0.0." + std::to_string(FIRST_OCTET + i);
  const std::size_t j = i - first_block;
  return "127.0." + std::to_string(1 + j / 254) + "." + std::to_string(1 + j % 254);
}

// Runs inside the new namespaces as their first process, then becomes sshd.
constexpr const char* SERVER_INIT = R"sh(set -eu
stage=$1 dir=$2 shared=$3 addr=$4 name=$5
mnt=$dir/mnt
mount -t tmpfs -o mode=755 fleet "$mnt"
mkdir "$mnt/upper" "$mnt/work" "$mnt/root"
cp -a "$stage/." "$mnt/upper/"
printf '%s %s\n' "$addr" "$name" >> "$mnt/upper/etc/hosts"
printf '%s\n' "$addr" > "$mnt/upper/etc/fleet-server"
# xino gives every file the overlay's device, as one filesystem has: du -x and find -xdev see
# files written inside the server. Kernels without it get the plain mount.
opts="lowerdir=/,upperdir=$mnt/upper,workdir=$mnt/work"
mount -t overlay overlay -o "$opts,xino=on" "$mnt/root" 2>/dev/null ||
  mount -t overlay overlay -o "$opts" "$mnt/root"
r=$mnt/root
mount --bind /dev "$r/dev"
mount -t proc proc "$r/proc"
mount -t tmpfs -o mode=755 run "$r/run"
mount -t tmpfs -o mode=1777 tmp "$r/tmp"
mkdir -p "$r/run/sshd" "$r/var/lib/fleet-shared"
mount --bind "$shared" "$r/var/lib/fleet-shared"
hostname "$name"
exec chroot "$r" /usr/sbin/sshd -D -e -f /etc/ssh/fleet_sshd_config -o "ListenAddress=$addr:22"
)sh";

constexpr const char* SSHD_CONFIG = R"(HostKey /etc/ssh/fleet_host_key
PermitRootLogin prohibit-password
PubkeyAuthentication yes
AuthorizedKeysFile .ssh/authorized_keys
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PidFile none
LogLevel ERROR
MaxStartups 200
MaxSessions 200
PrintMotd no
)";

// Stands in for a program that could restart or reconfigure the real machine.
constexpr const char* STAND_IN = R"(#!/bin/sh
printf '%s\n' "$(basename "$0") $*" >> /var/log/fleet-calls
exit 0
)";

// Answers an upgrade simulation with the fixture lines; never touches the network.
constexpr const char* APT_STAND_IN = R"(#!/bin/sh
printf '%s\n' "apt-get $*" >> /var/log/fleet-calls
case " $* " in
  *" upgrade "*) cat /etc/fleet/apt-inst 2>/dev/null || true ;;
esac
exit 0
)";

constexpr const char* STANDING_IN_FOR[] = {"systemctl", "shutdown", "reboot", "halt",
                                           "poweroff",  "service",  "apt-get"};

constexpr const char* ADD_ACCOUNT = R"sh(set -eu
name=$1 login=$2 sudo=$3 has_password=$4 password=$5 nopasswd=$6
useradd -m -s /bin/bash -- "$name"
if [ "$has_password" = 1 ]; then
  printf '%s:%s\n' "$name" "$password" | chpasswd
else
  usermod -p '*' -- "$name"
fi
if [ "$sudo" = 1 ]; then
  if [ "$nopasswd" = 1 ]; then rule='NOPASSWD: ALL'; else rule=ALL; fi
  printf '%s ALL=(ALL:ALL) %s\n' "$name" "$rule" > "/etc/sudoers.d/fleet-$name"
  chmod 440 "/etc/sudoers.d/fleet-$name"
fi
home=$(getent passwd "$name" | cut -d: -f6)
install -d -m 700 -o "$name" -g "$name" "$home/.ssh"
cat > "$home/.ssh/authorized_keys"
chown "$name": "$home/.ssh/authorized_keys"
chmod 600 "$home/.ssh/authorized_keys"
)sh";

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void put(const fs::path& path, std::string_view content, fs::perms perms) {
  fs::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
  fs::permissions(path, perms);
}

std::string checked_run(const std::vector<std::string>& argv, std::string_view input = {}) {
  auto run = util::run_process(argv, input);
  if (!run) throw std::runtime_error(argv[0] + ": " + run.error().chain());
  if (!run->success()) {
    throw std::runtime_error(argv[0] + " failed (" + std::to_string(run->exit_code) +
                             "): " + run->err);
  }
  return run->out;
}

fs::path make_temp_dir(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

bool accepts_connections(const std::string& address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(22);
  ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The host key, the client key and the agent holding it, made once per process.
struct Keys {
  fs::path dir;
  fs::path host_key;
  std::string client_public;
  std::unique_ptr<Child> agent;

  Keys() {
    if (!unavailable_reason().empty()) throw std::runtime_error(unavailable_reason());
    dir = make_temp_dir("fleet-keys-");
    host_key = dir / "host_key";
    const fs::path client = dir / "client_key";
    checked_run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "fleet-host", "-f",
                 host_key.string()});
    checked_run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "fleet-client", "-f",
                 client.string()});
    client_public = slurp(client.string() + ".pub");
    while (!client_public.empty() && client_public.back() == '\n') client_public.pop_back();

    // ssh-agent is set-group-id, so exec clears a parent-death signal set for it. Started
    // with a command it forks the agent and becomes that command, which keeps its own such
    // signal (setpriv); the agent ends soon after its parent does.
    const fs::path socket = dir / "agent.sock";
    agent = std::make_unique<Child>(
        std::vector<std::string>{"ssh-agent", "-a", socket.string(), "--", "setpriv", "--pdeathsig",
                                 "KILL", "--", "sleep", "infinity"},
        dir / "agent.log");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(socket)) {
      if (agent->exited() || std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("ssh-agent did not start: " + slurp(dir / "agent.log"));
      }
      std::this_thread::sleep_for(5ms);
    }
    ::setenv("SSH_AUTH_SOCK", socket.c_str(), 1);
    checked_run({"ssh-add", "-q", client.string()});
    // The agent holds the key now; the file is not needed.
    fs::remove(client);
  }

  ~Keys() {
    if (!agent) return;
    for (pid_t pid : children_of(agent->pid())) {
      try {
        ProcessHandle(pid).signal(SIGTERM);
      } catch (const std::exception&) {
        // Already gone.
      }
    }
  }
};

Keys& keys() {
  static Keys instance;
  return instance;
}

// Where a program would be found by name inside a server: every directory of the usual
// search paths that holds it here, with the directory's links resolved (on a merged /usr,
// /sbin is /usr/sbin), plus /usr/local/sbin, which comes first on root's and sudo's path.
std::set<fs::path> stand_in_paths(const std::string& name) {
  std::set<fs::path> paths{fs::path("usr/local/sbin") / name};
  for (const char* dir :
       {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(fs::path(dir) / name, ec))) continue;
    const fs::path real_dir = fs::canonical(dir, ec);
    if (ec) continue;
    paths.insert(real_dir.relative_path() / name);
  }
  return paths;
}

// The files every server starts with on top of this machine's root.
void build_stage(const fs::path& stage) {
  const Keys& k = keys();
  const auto rw = fs::perms::owner_read | fs::perms::owner_write;
  const auto rwx = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                   fs::perms::others_read | fs::perms::others_exec;
  const auto rw_r_r = rw | fs::perms::group_read | fs::perms::others_read;
  put(stage / "etc/ssh/fleet_sshd_config", SSHD_CONFIG, rw_r_r);
  put(stage / "etc/ssh/fleet_host_key", slurp(k.host_key), rw);
  put(stage / "etc/hosts", slurp("/etc/hosts"), rw_r_r);
  // A stock root profile: the machine's own may run a version manager on every command.
  put(stage / "root/.bashrc", slurp("/usr/share/base-files/dot.bashrc"), rw_r_r);
  put(stage / "root/.profile", slurp("/usr/share/base-files/dot.profile"), rw_r_r);
  put(stage / "root/.ssh/authorized_keys", k.client_public + "\n", rw);
  put(stage / "etc/fleet/apt-inst", "", rw_r_r);
  for (const char* name : STANDING_IN_FOR) {
    const std::string text = std::string(name) == "apt-get" ? APT_STAND_IN : STAND_IN;
    for (const fs::path& path : stand_in_paths(name)) put(stage / path, text, rwx);
  }
  // Directories of the upper layer give the merged ones their modes.
  fs::permissions(stage, rwx);
  for (const auto& entry : fs::recursive_directory_iterator(stage)) {
    if (entry.is_directory() && !entry.is_symlink()) fs::permissions(entry.path(), rwx);
  }
  fs::permissions(stage / "root", fs::perms::owner_all);
  fs::permissions(stage / "root/.ssh", fs::perms::owner_all);
}

}  // namespace

Server::Server(std::string address, std::string hostname, fs::path dir,
               std::unique_ptr<Child> unshare)
    : address_(std::move(address)),
      hostname_(std::move(hostname)),
      dir_(std::move(dir)),
      unshare_(std::move(unshare)) {
  // unshare forks once; its child becomes init of the new PID namespace and then sshd.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!sshd_.valid()) {
    const std::vector<pid_t> children = children_of(unshare_->pid());
    if (children.size() == 1) {
      ProcessHandle handle(children[0]);
      // Still unshare's child once held: the handle is the right process.
      if (children_of(unshare_->pid()) == children) sshd_ = std::move(handle);
    }
    if (!sshd_.valid()) {
      if (unshare_->exited() || std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("server " + address_ + " did not start");
      }
      std::this_thread::sleep_for(2ms);
    }
  }
}

Server::~Server() { stop(); }

bool Server::running() const { return unshare_ && !unshare_->exited() && sshd_.alive(); }

void Server::request_stop() {
  // unshare ignores SIGTERM; sshd is init of the namespace, and the kernel ends every other
  // process of it when sshd goes.
  if (unshare_) sshd_.signal(SIGTERM);
}

void Server::stop() {
  if (!unshare_) return;
  request_stop();
  if (!unshare_->wait_for(5s)) {
    sshd_.signal(SIGKILL);
    if (!unshare_->wait_for(5s)) unshare_->kill_now();
  }
  unshare_.reset();
}

std::string Server::run(const std::string& script, const std::vector<std::string>& args,
                        std::string_view input) const {
  if (!sshd_.alive()) throw std::runtime_error("server " + address_ + " is not running");
  // Until the server's first process has become sshd inside its root, entering its root means
  // the machine's own: a script that checks where it landed never touches the machine.
  const std::string guarded = "[ \"$(cat /etc/fleet-server 2>/dev/null)\" = " + address_ +
                              " ] || { echo 'not inside fleet server " + address_ +
                              "' >&2; exit 97; }\n" + script;
  std::vector<std::string> argv{"nsenter",   "--target", std::to_string(sshd_.pid()),
                                "--mount",   "--uts",    "--pid",
                                "--root",    "--wd",     "--",
                                "/bin/bash", "-c",       guarded,
                                "fleet"};
  argv.insert(argv.end(), args.begin(), args.end());
  return checked_run(argv, input);
}

namespace {

// The sockets a process holds, by their inode names ("socket:[123]").
std::set<std::string> sockets_of(pid_t pid) {
  std::set<std::string> sockets;
  std::error_code ec;
  for (const auto& entry :
       fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", ec)) {
    const fs::path target = fs::read_symlink(entry.path(), ec);
    if (!ec && target.string().starts_with("socket:")) sockets.insert(target.string());
  }
  return sockets;
}

}  // namespace

void Server::reload_sshd() const {
  const std::set<std::string> before = sockets_of(sshd_.pid());
  if (!sshd_.signal(SIGHUP)) throw std::runtime_error("cannot signal sshd of " + address_);
  // The new sshd listens on a socket of its own; until then the old one may still answer.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    const std::set<std::string> now = sockets_of(sshd_.pid());
    const bool fresh = std::any_of(now.begin(), now.end(),
                                   [&](const std::string& s) { return !before.contains(s); });
    if (fresh && accepts_connections(address_)) return;
    if (!sshd_.alive() || std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("sshd of " + address_ +
                               " did not come back: " + slurp(dir_ / "log"));
    }
    std::this_thread::sleep_for(10ms);
  }
}

void Server::add_account(const AccountSpec& spec) const {
  std::string keys_text;
  if (spec.login) keys_text += Fleet::client_public_key() + "\n";
  for (const std::string& line : spec.authorized_keys) keys_text += line + "\n";
  run(ADD_ACCOUNT,
      {spec.name, spec.login ? "1" : "0", spec.sudo ? "1" : "0", spec.password ? "1" : "0",
       spec.password.value_or(""), spec.nopasswd ? "1" : "0"},
      keys_text);
}

void Server::write_file(const std::string& path, std::string_view content,
                        const std::string& mode) const {
  run("set -eu; mkdir -p -- \"$(dirname -- \"$1\")\"; cat > \"$1\"; chmod \"$2\" -- \"$1\"",
      {path, mode}, content);
}

std::string Server::read_file(const std::string& path) const {
  return run("cat -- \"$1\"", {path});
}

bool Server::exists(const std::string& path) const {
  return run("if [ -e \"$1\" ]; then echo yes; fi", {path}) == "yes\n";
}

std::vector<std::string> Server::recorded_calls() const {
  std::vector<std::string> calls;
  std::istringstream in(run("cat /var/log/fleet-calls 2>/dev/null || true"));
  std::string line;
  while (std::getline(in, line)) calls.push_back(line);
  return calls;
}

std::vector<std::string> Server::changed_files_containing(const std::string& text) const {
  if (!unshare_ || !sshd_.alive())
    throw std::runtime_error("server " + address_ + " is not running");
  // unshare itself lives in the server's mount namespace, outside its root: through its root
  // the overlay's upper layer can be read as it is.
  const fs::path upper = fs::path("/proc") / std::to_string(unshare_->pid()) / "root" /
                         dir_.relative_path() / "mnt/upper";
  std::vector<std::string> found;
  auto run = util::run_process({"grep", "-rlF", "-e", text, "--", upper.string()}, "");
  if (!run || run->exit_code > 1) throw std::runtime_error("cannot search " + upper.string());
  std::istringstream lines(run->out);
  std::string line;
  while (std::getline(lines, line)) found.push_back(line.substr(upper.string().size()));
  std::istringstream mounted(
      this->run("grep -rlF -e \"$1\" /tmp /run 2>/dev/null || true", {text}));
  while (std::getline(mounted, line)) found.push_back(line);
  return found;
}

// One fleet at a time on this machine: the servers of another would answer on our addresses,
// and a test would then work on a server of ours that is not up yet. Waits for the other one
// to end; the lock goes with the process, however it ends.
FleetLock::FleetLock()
    : fd_(::open("/run/lock/tarnwick-fleet.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
  if (fd_ < 0) throw std::runtime_error(std::string("fleet lock: ") + std::strerror(errno));
  const auto deadline = std::chrono::steady_clock::now() + 20min;
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() > deadline) {
      ::close(fd_);
      throw std::runtime_error("127.0.0.10:22 is already taken (another fleet running?)");
    }
    std::this_thread::sleep_for(200ms);
  }
}

FleetLock::~FleetLock() { ::close(fd_); }

Fleet::Fleet(std::size_t count) {
  if (!unavailable_reason().empty()) throw std::runtime_error(unavailable_reason());
  if (count > MAX_SERVERS) throw std::invalid_argument("too many servers");
  dir_ = make_temp_dir("fleet-");
  shared_ = dir_ / "shared";
  fs::create_directories(shared_);
  const fs::path stage = dir_ / "stage";
  build_stage(stage);

  std::vector<std::string> addresses;
  for (std::size_t i = 0; i < count; ++i) {
    addresses.push_back(server_address(i));
    if (accepts_connections(addresses.back())) {
      throw std::runtime_error(addresses.back() + ":22 is already taken (another fleet running?)");
    }
  }
  // All servers start at once; then each is awaited.
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = "fleet" + std::to_string(FIRST_OCTET + i);
    const fs::path server_dir = dir_ / name;
    fs::create_directories(server_dir / "mnt");
    auto unshare = std::make_unique<Child>(
        std::vector<std::string>{"unshare", "--mount", "--pid", "--fork", "--uts", "--propagation",
                                 "private", "--kill-child=SIGKILL", "--", "/bin/bash", "-c",
                                 SERVER_INIT, "fleet-init", stage.string(), server_dir.string(),
                                 shared_.string(), addresses[i], name},
        server_dir / "log");
    servers_.push_back(
        std::make_unique<Server>(addresses[i], name, server_dir, std::move(unshare)));
  }
  const auto deadline = std::chrono::steady_clock::now() + 30s + count * 100ms;
  for (std::size_t i = 0; i < count; ++i) {
    while (!accepts_connections(addresses[i])) {
      if (!servers_[i]->running() || std::chrono::steady_clock::now() > deadline) {
        const std::string log = slurp(dir_ / servers_[i]->hostname() / "log");
        throw std::runtime_error("server " + addresses[i] + " did not come up: " + log);
      }
      std::this_thread::sleep_for(5ms);
    }
  }
}

Fleet::~Fleet() {
  for (auto& server : servers_) server->request_stop();
  for (auto& server : servers_) server->stop();
  servers_.clear();
  // Control sockets of stopped servers would only mislead the next fleet on these addresses.
  std::error_code ec;
  const char* home = std::getenv("HOME");
  if (home != nullptr) {
    for (const auto& entry : fs::directory_iterator(fs::path(home) / ".ssh", ec)) {
      if (entry.path().filename().string().starts_with("tarnwick-cm-")) fs::remove(entry, ec);
    }
  }
  fs::remove_all(dir_, ec);
}

std::string Fleet::client_public_key() { return keys().client_public; }

}  // namespace tarnwick::fleet
