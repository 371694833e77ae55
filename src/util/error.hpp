#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace tarnwick::util {

// An error message with an optional cause, itself an Error, so that a chain reads
// "message: cause: cause".
class Error {
 public:
  // What a caller may act on without reading the message. Most errors are Other.
  enum class Kind : std::uint8_t {
    Other,
    // A child process was started and then ended early: stopped, out of time, or over its
    // output cap (util/process.hpp).
    CutShort,
    // The command line asks for something that does not exist: the caller points at --help.
    Usage,
  };

  explicit Error(std::string message, Kind kind = Kind::Other)
      : message_(std::move(message)), kind_(kind) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  // This error's own kind; a wrapping error is Other whatever its cause.
  Kind kind() const { return kind_; }

  // The message and every cause, each after ": ".
  std::string chain() const;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  Kind kind_ = Kind::Other;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(std::string message, Error cause) {
  return std::unexpected<Error>(Error(std::move(message), std::move(cause)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// The report printed when an error ends the program: "Error: message", then the causes.
std::string error_report(const Error& error);

}  // namespace tarnwick::util
