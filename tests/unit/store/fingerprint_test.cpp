/*
 * Checks the store's SHA-256 key fingerprint against ssh-keygen's own. Keys are generated into a
 * temporary directory and listed with ssh-keygen -l, and sha256_fingerprint of the body taken from
 * the .pub line must equal the second word of that listing. Security-key public keys cannot be
 * generated here, so they are built by rewriting a plain key's blob with small base64 and SSH
 * wire-string helpers, then listed the same way. Text that is not base64 must yield no
 * fingerprint.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/key_parts.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace tarnwick::store {
namespace {

// Reads the whole file as text. A file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every key type ssh-keygen makes here, fingerprinted by ssh-keygen itself.
TEST(Fingerprint, MatchesSshKeygen) {
  testing::TempDir dir;
  // Each type gets its own file in the one directory. -N "" leaves the key unencrypted and -q
  // keeps ssh-keygen quiet, so only its exit status is checked.
  for (const char* type : {"ed25519", "rsa", "ecdsa"}) {
    const std::filesystem::path key = dir / type;
    auto made = util::run_process(
        {"ssh-keygen", "-q", "-t", type, "-N", "", "-C", "a comment", "-f", key.string()}, "");
    ASSERT_TRUE(made && made->success()) << type;
    auto listed =
        util::run_process({"ssh-keygen", "-l", "-E", "sha256", "-f", key.string() + ".pub"}, "");
    ASSERT_TRUE(listed && listed->success()) << type;
    // "256 SHA256:… a comment (ED25519)"
    const auto words = util::split_whitespace(listed->out);
    // At least two words are required because the fingerprint is the second one, and words[1]
    // below would otherwise be out of range.
    ASSERT_GE(words.size(), 2u) << listed->out;
    const std::string line = read_file(key.string() + ".pub");
    EXPECT_EQ(sha256_fingerprint(key_body_of(line)), std::string(words[1])) << type;
  }
}

constexpr std::string_view BASE64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Collects six bits per character and emits a byte whenever eight or more are pending. It stops at
// the first character outside the alphabet, so '=' padding or a newline ends the output without an
// error. For example, "QQ==" yields the byte 65 after its second character and then stops at '='.
std::string decoded(std::string_view text) {
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    const std::size_t value = BASE64.find(c);
    if (value == std::string_view::npos) break;
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

// Packs three bytes into one 24-bit group and writes four characters per group. A short final
// group is zero-filled and contributes only n + 1 alphabet characters, with '=' after them: one
// last byte gives two characters and "==", two give three and "=".
std::string encoded(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned group = 0;
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    for (std::size_t j = 0; j < 3; ++j) {
      group = (group << 8) | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0U);
    }
    for (std::size_t j = 0; j < 4; ++j) {
      out.push_back(j <= n ? BASE64[(group >> (18 - 6 * j)) & 0x3F] : '=');
    }
  }
  return out;
}

// An SSH wire string: its length in four bytes, big-endian, then the bytes.
std::string wire_string(std::string_view text) {
  // The four length bytes are written most significant first, so "ssh:" (length 4) becomes 0, 0,
  // 0, 4 followed by the text.
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((text.size() >> (24 - 8 * i)) & 0xFF);
  return out.append(text);
}

// A security-key public key is a plain key's blob under the sk- type name, with the
// application appended; ssh-keygen fingerprints its line without the device.
TEST(Fingerprint, SecurityKeyTypesMatchSshKeygen) {
  testing::TempDir dir;
  const std::vector<std::pair<const char*, const char*>> cases{
      {"ed25519", "sk-ssh-ed25519@openssh.com"},
      {"ecdsa", "sk-ecdsa-sha2-nistp256@openssh.com"},
  };
  for (const auto& [type, sk_type] : cases) {
    const std::filesystem::path key = dir / type;
    auto made = util::run_process(
        {"ssh-keygen", "-q", "-t", type, "-N", "", "-C", "c", "-f", key.string()}, "");
    ASSERT_TRUE(made && made->success()) << type;
    const std::string blob = decoded(key_body_of(read_file(key.string() + ".pub")));
    const std::string plain_type =
        wire_string(split_key_line(read_file(key.string() + ".pub")).type);
    // The blob must open with the plain type as a wire string, because the substr below cuts
    // exactly that many bytes to put the sk type in their place.
    ASSERT_TRUE(blob.starts_with(plain_type)) << type;
    const std::string sk_blob =
        wire_string(sk_type) + blob.substr(plain_type.size()) + wire_string("ssh:");
    const std::string body = encoded(sk_blob);
    const std::filesystem::path sk_pub = dir / (std::string("sk-") + type + ".pub");
    std::ofstream(sk_pub) << sk_type << ' ' << body << " token@desk\n";
    auto listed =
        util::run_process({"ssh-keygen", "-l", "-E", "sha256", "-f", sk_pub.string()}, "");
    ASSERT_TRUE(listed && listed->success()) << sk_type << ": " << (listed ? listed->err : "");
    const auto words = util::split_whitespace(listed->out);
    ASSERT_GE(words.size(), 2u) << listed->out;
    // The fingerprint is taken from the body exactly as it was written into the file, so both
    // sides hash the same text.
    EXPECT_EQ(sha256_fingerprint(body), std::string(words[1])) << sk_type;
  }
}

TEST(Fingerprint, NothingForWhatIsNotBase64) {
  // Empty text, characters outside the alphabet, data after padding, and a trailing newline must
  // each give std::nullopt.
  for (const char* body : {"", "not base64!", "AAAA====x", "AAAAC3NzaC1lZDI1NTE5AAAA\n"}) {
    EXPECT_EQ(sha256_fingerprint(body), std::nullopt) << body;
  }
}

}  // namespace
}  // namespace tarnwick::store
