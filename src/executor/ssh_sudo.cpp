#include "executor/ssh_sudo.hpp"

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <string_view>

namespace tarnwick::executor {
namespace {

// Neither text holds a "%", which sudo would expand in its prompt, nor anything a shell treats
// specially inside single quotes.
constexpr std::string_view PROMPT_PREFIX = "TARNWICK_SUDO_PROMPT_";
constexpr std::string_view READY_PREFIX = "TARNWICK_SUDO_READY_";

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
    : prompt_(std::string(PROMPT_PREFIX) + std::string(token) + ":"),
      ready_marker_(std::string(READY_PREFIX) + std::string(token)),
      script_(script) {
  remote_command_ =
      "sudo -S -p '" + prompt_ + "' bash -c 'echo " + ready_marker_ + " >&2; exec bash -s'";
  if (password != nullptr) {
    has_password_ = true;
    password_line_.append(password->view());
    password_line_.push_back('\n');
  }
}

util::Reply SudoDialogue::reply(std::string_view /*out*/, std::string_view err) {
  util::Reply reply;
  while (!ready_ && !refused_) {
    const std::size_t prompt_at = err.find(prompt_, scanned_);
    const std::size_t ready_at = err.find(ready_marker_, scanned_);
    if (ready_at != std::string_view::npos && ready_at < prompt_at) {
      scanned_ = ready_at + ready_marker_.size();
      ready_ = true;
      reply.send.push_back(script_);
      reply.close_input = true;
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
  remove_all(text, prompt_, false);
  remove_all(text, ready_marker_, true);
  return text;
}

}  // namespace tarnwick::executor
