/*
 * Renders an error and its causes either on one line for chain or as a multi-line report, with
 * each cause indented on its own line, for error_report.
 */
#include "util/error.hpp"

namespace tarnwick::util {

std::string Error::chain() const {
  std::string text = message_;
  for (const Error* cause = this->cause(); cause != nullptr; cause = cause->cause()) {
    text += ": ";
    text += cause->message();
  }
  return text;
}

std::string error_report(const Error& error) {
  std::string text = "Error: " + error.message() + "\n";
  if (error.cause() != nullptr) {
    text += "\nCaused by:\n";
    for (const Error* cause = error.cause(); cause != nullptr; cause = cause->cause()) {
      text += "    " + cause->message() + "\n";
    }
  }
  return text;
}

}  // namespace tarnwick::util
