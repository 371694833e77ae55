#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tarnwick::util {

// What a responder has the child read next.
struct Reply {
  // Written after anything still pending; the bytes must outlive the run.
  std::vector<std::string_view> send;
  // Close the child's standard input once everything is written.
  bool close_input = false;
  // Kill the child now; the run returns what it has collected.
  bool end = false;
};

// Called after every read of the child's output, with all of it so far.
using Responder = std::function<Reply(std::string_view out, std::string_view err)>;

struct ProcessOptions {
  // false: the child writes to our standard output and error.
  bool capture_output = true;
  // true: the child reads our standard input and the input text is ignored.
  bool inherit_stdin = false;
  // Null-terminated "NAME=value" list; nullptr inherits our environment.
  const char* const* envp = nullptr;
  // true: the child leads a session of its own, away from our controlling terminal and its
  // signals.
  bool new_session = false;
  // A stop request kills the child (its whole process group when it leads a session) and the
  // run fails with "stopped".
  std::stop_token stop = {};
  // An overall deadline: a child still running then is killed and the run fails with
  // "timed out after N s".
  std::optional<std::chrono::milliseconds> timeout = {};
  // The most bytes of standard output and error kept together; 0 = unlimited. A child that
  // writes more is killed and the run fails with "output exceeded N bytes".
  std::size_t max_output = 0;
  // Talks to the child as it goes: the input given to run_process is written first, then what
  // the replies send, and standard input stays open until a reply closes it (or the output
  // ends). A reply that ends the run kills the child; the run then returns normally.
  Responder respond = {};
};

struct ProcessResult {
  int exit_code = -1;   // -1 when the child was ended by a signal
  int term_signal = 0;  // the signal that ended the child, 0 when it exited
  std::string out;      // raw bytes
  std::string err;      // raw bytes
  bool success() const { return term_signal == 0 && exit_code == 0; }
};

// Runs argv[0] (looked up in PATH) with the arguments, never through a shell. The input is
// written to the child's standard input, which is then closed; standard output and error
// are collected concurrently until both end, and the child is reaped. A child that stops
// reading its input early is not an error. The input is written straight from the view, so
// it may be a secret. Safe to call from many threads at once.
//
// A launch failure yields an error whose message is the system's description of the cause
// (e.g. "No such file or directory"); callers add their context. A run ended by a stop
// request, the deadline or the output cap fails with the texts above, and the child is reaped
// before the call returns.
// Whether a failed run was launched and then cut short by the options' stop token, timeout or
// output cap (as opposed to failing to launch or to talk to the child).
bool cut_short(const Error& error);

[[nodiscard]] Result<ProcessResult> run_process(const std::vector<std::string>& argv,
                                                std::string_view input,
                                                const ProcessOptions& options = {});

}  // namespace tarnwick::util
