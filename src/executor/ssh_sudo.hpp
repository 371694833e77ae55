#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/process.hpp"
#include "util/secret.hpp"

// The sudo side of one remote run. sudo asks with a prompt of this run's own; the password is
// written only when that prompt stands on standard error, and the script only after the
// elevated shell has printed this run's ready marker, so neither can reach a shell as the other.
// A second prompt means the password was refused: sudo is then killed by its process id (it
// runs as the login user until it has authenticated) while it still waits for input, and the
// run ends there, after one attempt. Ending its input instead would count a second failure.
namespace tarnwick::executor {

// A fresh random token (hexadecimal) that makes a run's prompt and marker its own.
std::string sudo_token();

class SudoDialogue {
 public:
  // `password` may be null: a prompt then ends the run as a refusal. Both `password` and
  // `script` must outlive the dialogue.
  SudoDialogue(std::string_view token, const util::SecretBytes* password, std::string_view script);

  // What the login shell runs: a shell that prints its process id, then becomes sudo with this
  // run's prompt, which runs a shell that prints the ready marker on standard error before it
  // reads the script.
  const std::string& remote_command() const { return remote_command_; }

  // The responder of the run. A reply that ends the run means sudo is to be killed first.
  util::Reply reply(std::string_view out, std::string_view err);

  // sudo's process id on the server, once announced: decimal digits only.
  const std::optional<std::string>& sudo_pid() const { return sudo_pid_; }

  bool refused() const { return refused_; }
  // Whether the elevated shell announced itself (the script was sent).
  bool ready() const { return ready_; }

  // The standard error without this run's prompts and ready line.
  std::string clean_stderr(std::string_view err) const;

 private:
  std::string pid_marker_;
  std::string prompt_;
  std::string ready_marker_;
  std::string remote_command_;
  util::SecretBytes password_line_;
  bool has_password_ = false;
  std::string_view script_;
  std::size_t scanned_ = 0;
  int prompts_ = 0;
  bool refused_ = false;
  bool ready_ = false;
  std::optional<std::string> sudo_pid_;
};

}  // namespace tarnwick::executor
