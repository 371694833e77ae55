#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::store {

// Whether the word names an OpenSSH public-key type ("ssh-ed25519", "ecdsa-sha2-nistp256",
// "sk-ssh-ed25519@openssh.com", a certificate type, ...).
bool is_key_type(std::string_view word);

// An authorized-key or public-key line taken apart, each part a piece of the line. The key
// type is found also behind options (`from="10.0.0.0/8" ssh-ed25519 AAAA… c`); the options
// field ends at the first blank outside double quotes, as sshd reads it, so quoted commas and
// spaces stay in it. A line with no recognisable key type keeps the plain rule: the first word
// is the type, the second the body, and there are no options.
struct KeyLineParts {
  std::string_view options;  // empty when the line starts with its type
  std::string_view type;
  std::string_view body;  // empty when the line ends before it
  // From the first word after the body to the end of the last; empty when there is none.
  std::string_view comment;
};
KeyLineParts split_key_line(std::string_view line);

// The comment as shown and stored: the words of `comment` joined by single spaces.
std::string joined_comment(std::string_view comment);

// The body stored for an authorized-key line: split_key_line's body.
std::string_view key_body_of(std::string_view key_line);

// The fingerprint as `ssh-keygen -l` prints it: "SHA256:" and the unpadded base64 of the
// SHA-256 of the decoded key blob. Nothing when the body is not base64.
std::optional<std::string> sha256_fingerprint(std::string_view body);

}  // namespace tarnwick::store
