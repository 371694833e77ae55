#include "executor/ssh_sudo.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace tarnwick::executor {
namespace {

// Neither text holds a "%", which sudo would expand in its prompt, nor anything a shell treats
// specially inside single quotes.
constexpr std::string_view PID_PREFIX = "TARNWICK_SUDO_PID_";
constexpr std::string_view PROMPT_PREFIX = "TARNWICK_SUDO_PROMPT_";
constexpr std::string_view READY_PREFIX = "TARNWICK_SUDO_READY_";

// What the login shell runs; it holds no single quote and no backslash, so that any login
// shell passes it on unchanged. `exec` keeps the process id the shell printed for sudo.
constexpr std::string_view WRAPPER =
    R"(bash -c 'echo @PID@:$$ >&2; exec sudo -S -p "@PROMPT@:" bash -c "echo @READY@: >&2; exec bash -s"')";

void replace_all(std::string& text, std::string_view slot, std::string_view value) {
  for (std::size_t at = 0; (at = text.find(slot, at)) != std::string::npos; at += value.size()) {
    text.replace(at, slot.size(), value);
  }
}

// Every occurrence of `needle` removed, and with it one line feed that follows when `line`.
void remove_all(std::string& text, std::string_view needle, bool line) {
  std::size_t at = 0;
  while ((at = text.find(needle, at)) != std::string::npos) {
    std::size_t len = needle.size();
    if (line && at + len < text.size() && text[at + len] == '\n') ++len;
    text.erase(at, len);
  }
}

}  // namespace

std::string sudo_token() {
  std::random_device random;
  constexpr char HEX[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = random();
    for (int j = 0; j < 8; ++j, word >>= 4) token.push_back(HEX[word & 0xF]);
  }
  return token;
}

SudoDialogue::SudoDialogue(std::string_view token, const util::SecretBytes* password,
                           std::string_view script)
    : pid_marker_(std::string(PID_PREFIX) + std::string(token) + ":"),
      prompt_(std::string(PROMPT_PREFIX) + std::string(token) + ":"),
      ready_marker_(std::string(READY_PREFIX) + std::string(token) + ":"),
      script_(script) {
  remote_command_ = std::string(WRAPPER);
  replace_all(remote_command_, "@PID@", pid_marker_.substr(0, pid_marker_.size() - 1));
  replace_all(remote_command_, "@PROMPT@", prompt_.substr(0, prompt_.size() - 1));
  replace_all(remote_command_, "@READY@", ready_marker_.substr(0, ready_marker_.size() - 1));
  if (password != nullptr) {
    has_password_ = true;
    password_line_.append(password->view());
    password_line_.push_back('\n');
  }
}

util::Reply SudoDialogue::reply(std::string_view /*out*/, std::string_view err) {
  util::Reply reply;
  if (!sudo_pid_) {
    // Printed before sudo starts, so before any prompt; only a complete line counts.
    const std::size_t at = err.find(pid_marker_);
    const std::size_t end = at == std::string_view::npos ? at : err.find('\n', at);
    if (end != std::string_view::npos) {
      const std::string_view digits =
          err.substr(at + pid_marker_.size(), end - at - pid_marker_.size());
      if (!digits.empty() && digits.size() < 12 &&
          digits.find_first_not_of("0123456789") == std::string_view::npos) {
        sudo_pid_ = std::string(digits);
      }
    }
  }
  while (!ready_ && !refused_) {
    const std::size_t prompt_at = err.find(prompt_, scanned_);
    const std::size_t ready_at = err.find(ready_marker_, scanned_);
    if (ready_at != std::string_view::npos && ready_at < prompt_at) {
      scanned_ = ready_at + ready_marker_.size();
      ready_ = true;
      // The input stays open: the script's watchdog ends it when ssh ends.
      reply.send.push_back(script_);
      break;
    }
    if (prompt_at == std::string_view::npos) {
      // A prompt or marker may be cut across two reads: look at its start again next time.
      const std::size_t keep = std::max(prompt_.size(), ready_marker_.size());
      if (err.size() > keep) scanned_ = std::max(scanned_, err.size() - keep);
      break;
    }
    scanned_ = prompt_at + prompt_.size();
    if (++prompts_ > 1 || !has_password_) {
      refused_ = true;
      reply.end = true;
      break;
    }
    reply.send.push_back(password_line_.view());
  }
  return reply;
}

std::string SudoDialogue::clean_stderr(std::string_view err) const {
  std::string text(err);
  if (sudo_pid_) remove_all(text, pid_marker_ + *sudo_pid_, true);
  remove_all(text, prompt_, false);
  remove_all(text, ready_marker_, true);
  return text;
}

}  // namespace tarnwick::executor
