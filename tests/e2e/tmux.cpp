/*
 * Drives a tmux server on a private socket for end-to-end tests. start builds the environment and
 * launches a detached session whose single pane runs the command under /bin/sh, which writes the
 * command's exit status to a file. send_keys, type and paste feed the pane, while capture and
 * query read it. The wait functions poll those captures or the status file. Every tmux command
 * goes through tmux(), which uses the env_ filled by start. The destructor stops the server and
 * turns any sanitizer log files into test failures.
 */
#include "e2e/tmux.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "util/process.hpp"

namespace tarnwick::e2e {
namespace {

// Pause between polls; wait_for_server_end polls at a fifth of it, 10ms.
constexpr auto POLL = 50ms;
constexpr auto SERVER_END = 5s;
constexpr const char* TARGET = "main:0.0";
// Each of these variables gets a log_path appended in start.
constexpr std::array<const char*, 4> SANITIZER_OPTIONS{"ASAN_OPTIONS", "UBSAN_OPTIONS",
                                                       "LSAN_OPTIONS", "TSAN_OPTIONS"};

// Keeps an enclosing tmux's variables and COLORTERM out of the environment given to the inner tmux
// and its pane.
bool removed_variable(std::string_view entry) {
  for (std::string_view name : {"TMUX=", "TMUX_PANE=", "COLORTERM="}) {
    if (entry.starts_with(name)) return true;
  }
  return false;
}

// True while a server accepts connections on the socket. tmux leaves the socket file behind
// when its server ends.
bool server_listening(const std::filesystem::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket.string();
  // A path that does not fit sun_path with its terminating NUL cannot be connected to; false here
  // ends wait_for_server_end at once.
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

// The socket, the status file and the sanitizer reports all live in socket_dir.
TmuxSession::TmuxSession(std::filesystem::path socket_dir)
    : socket_(socket_dir / "tmux.sock"),
      status_file_(socket_dir / "exit-status"),
      report_prefix_(socket_dir / "sanitizer-report") {}

// The server is killed before the reports are read.
TmuxSession::~TmuxSession() {
  kill();
  report_sanitizer_findings();
}

// -S keeps every call on this session's socket, and -f /dev/null loads no user configuration. args
// must not be empty, because its first entry names the command in errors. A nonzero exit becomes a
// failure carrying tmux's standard error; otherwise standard output is returned.
util::Result<std::string> TmuxSession::tmux(std::vector<std::string> args, std::string_view input) {
  std::vector<std::string> argv{"tmux", "-S", socket_.string(), "-f", "/dev/null"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<const char*> envp;
  for (const auto& entry : env_) envp.push_back(entry.c_str());
  envp.push_back(nullptr);
  util::ProcessOptions options;
  options.envp = envp.data();
  auto result = util::run_process(argv, input, options);
  if (!result) return util::fail("tmux " + args.front(), result.error());
  if (!result->success()) return util::fail("tmux " + args.front() + " failed: " + result->err);
  return std::move(result->out);
}

util::Status TmuxSession::start(const SessionOptions& options) {
  // Each sanitizer keeps the options it was given and writes its reports to report_prefix_.<pid>.
  std::map<std::string, std::string> pane_env = options.env;
  for (const char* name : SANITIZER_OPTIONS) {
    std::string value;
    if (auto given = pane_env.find(name); given != pane_env.end()) {
      value = given->second;
    } else if (const char* ours = std::getenv(name)) {
      value = ours;
    }
    // For example, ASAN_OPTIONS=detect_leaks=1 becomes
    // detect_leaks=1:log_path='<socket_dir>/sanitizer-report', and an unset variable gets only the
    // log_path part.
    if (!value.empty()) value += ':';
    pane_env[name] = value + "log_path='" + report_prefix_.string() + "'";
  }

  // Built from the inherited environment minus the removed variables, TERM and any name in
  // pane_env. The pane_env values and TERM=xterm-256color are then added.
  env_.clear();
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (removed_variable(entry)) continue;
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "TERM" || pane_env.contains(name)) continue;
    env_.push_back(entry);
  }
  for (const auto& [name, value] : pane_env) env_.push_back(name + "=" + value);
  env_.push_back("TERM=xterm-256color");

  // One call chains commands with ";". remain-on-exit keeps the pane after the program ends, so
  // pane_dead can be queried. With status off, the pane's lines hold only the program.
  std::vector<std::string> args{"start-server",
                                ";",
                                "set-option",
                                "-g",
                                "default-terminal",
                                "xterm-256color",
                                ";",
                                "set-option",
                                "-g",
                                "remain-on-exit",
                                "on",
                                ";",
                                "set-option",
                                "-g",
                                "status",
                                "off",
                                ";",
                                "new-session",
                                "-d",
                                "-s",
                                "main",
                                "-x",
                                std::to_string(options.width),
                                "-y",
                                std::to_string(options.height)};
  // The pane variables are also passed with -e, so the pane gets them directly.
  for (const auto& [name, value] : pane_env) {
    args.push_back("-e");
    args.push_back(name + "=" + value);
  }
  // A shell between tmux and the program reaps it and records its exit status: under load
  // tmux was seen to leave an ended program unreaped, its pane never reported dead.
  std::error_code ignored;
  // A status file left by an earlier start would be read by wait_for_exit as this run's status.
  std::filesystem::remove(status_file_, ignored);
  // $0 is the status file and "$@" the command; for a command like {"tarnwick"}, sh runs it and
  // then writes its $? followed by a line feed.
  args.insert(args.end(),
              {"--", "/bin/sh", "-c", "\"$@\"; echo $? > \"$0\"", status_file_.string()});
  args.insert(args.end(), options.command.begin(), options.command.end());
  auto started = tmux(std::move(args));
  if (!started) return util::fail(started.error());
  // Set only after the server started, so kill does nothing for a failed start.
  started_ = true;
  return {};
}

void TmuxSession::kill() {
  // started_ is cleared first, so the destructor after an explicit kill does nothing. The wait
  // follows only if kill-server succeeded.
  if (!started_) return;
  started_ = false;
  if (tmux({"kill-server"})) wait_for_server_end();
}

// kill-server returns before the server has gone; a server started on the same socket in the
// meantime would be told "server exited unexpectedly".
void TmuxSession::wait_for_server_end() {
  // Bounded by SERVER_END; on timeout it returns without a sign.
  const auto end = std::chrono::steady_clock::now() + SERVER_END;
  while (server_listening(socket_) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(POLL / 5);
  }
}

void TmuxSession::report_sanitizer_findings() {
  const std::filesystem::path dir = report_prefix_.parent_path();
  const std::string stem = report_prefix_.filename().string() + ".";
  std::vector<std::filesystem::path> reports;
  std::error_code error;
  // Paths are collected before any is removed, because it is unspecified whether removing files
  // during iteration affects the iterator. A directory that cannot be opened yields no reports.
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (entry.path().filename().string().starts_with(stem)) reports.push_back(entry.path());
  }
  for (const auto& report : reports) {
    std::ifstream file(report);
    std::ostringstream text;
    text << file.rdbuf();
    ADD_FAILURE() << "the program in tmux left a sanitizer report, " << report.filename() << ":\n"
                  << text.str();
    // Reported once, also when another session shares the folder.
    std::filesystem::remove(report, error);
  }
}

// Each entry is a tmux key name, such as "Enter" or "Escape", or text that tmux looks up as keys.
util::Status TmuxSession::send_keys(const std::vector<std::string>& keys) {
  std::vector<std::string> args{"send-keys", "-t", TARGET};
  args.insert(args.end(), keys.begin(), keys.end());
  auto sent = tmux(std::move(args));
  if (!sent) return util::fail(sent.error());
  return {};
}

util::Status TmuxSession::type(std::string_view text) {
  // -l sends the text literally, and "--" keeps text that starts with "-" from being read as an
  // option.
  auto sent = tmux({"send-keys", "-t", TARGET, "-l", "--", std::string(text)});
  if (!sent) return util::fail(sent.error());
  return {};
}

util::Status TmuxSession::paste(std::string_view text) {
  // The text reaches tmux on standard input into buffer e2e. -p pastes it bracketed only if the
  // program has asked for bracketed paste, and -d deletes the buffer afterwards.
  auto loaded = tmux({"load-buffer", "-b", "e2e", "-"}, text);
  if (!loaded) return util::fail(loaded.error());
  auto pasted = tmux({"paste-buffer", "-p", "-d", "-b", "e2e", "-t", TARGET});
  if (!pasted) return util::fail(pasted.error());
  return {};
}

util::Result<std::string> TmuxSession::capture(bool with_styles) {
  // -N keeps trailing spaces, so line widths stay comparable; -e adds the escape sequences for
  // styles.
  std::vector<std::string> args{"capture-pane", "-p", "-N", "-t", TARGET};
  if (with_styles) args.push_back("-e");
  return tmux(std::move(args));
}

util::Result<std::string> TmuxSession::query(std::string_view format) {
  // Trailing line feeds are trimmed, so a value like #{pane_dead} compares as "0".
  auto out = tmux({"display-message", "-p", "-t", TARGET, std::string(format)});
  if (!out) return out;
  while (!out->empty() && out->back() == '\n') out->pop_back();
  return out;
}

// Captures at least once, even with a zero deadline. A failed capture is retried until the
// deadline, and last_screen_ keeps the last successful capture for failure messages.
bool TmuxSession::wait_until(const std::function<bool(const std::string&)>& ready,
                             std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (auto screen = capture()) {
      last_screen_ = std::move(*screen);
      if (ready(last_screen_)) return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(POLL);
  }
}

// True only for a successful capture that contains text.
bool TmuxSession::wait_for_text(std::string_view text, std::chrono::milliseconds deadline) {
  return wait_until(
      [&](const std::string& screen) { return screen.find(text) != std::string::npos; }, deadline);
}

// True only for a successful capture without text; a failing capture never counts as gone.
bool TmuxSession::wait_for_text_gone(std::string_view text, std::chrono::milliseconds deadline) {
  return wait_until(
      [&](const std::string& screen) { return screen.find(text) == std::string::npos; }, deadline);
}

// Returns -1 if no complete status line appears before the deadline.
int TmuxSession::wait_for_exit(std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    std::ifstream file(status_file_);
    std::string status;
    // Complete once the shell has written the line feed.
    if (std::getline(file, status) && !file.eof()) return std::atoi(status.c_str());
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(POLL);
  }
}

}  // namespace tarnwick::e2e
