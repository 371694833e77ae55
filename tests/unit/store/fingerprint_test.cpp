#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "store/key_parts.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace tarnwick::store {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every key type ssh-keygen makes here, fingerprinted by ssh-keygen itself.
TEST(Fingerprint, MatchesSshKeygen) {
  testing::TempDir dir;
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
    ASSERT_GE(words.size(), 2u) << listed->out;
    const std::string line = read_file(key.string() + ".pub");
    EXPECT_EQ(sha256_fingerprint(key_body_of(line)), std::string(words[1])) << type;
  }
}

TEST(Fingerprint, NothingForWhatIsNotBase64) {
  for (const char* body : {"", "not base64!", "AAAA====x", "AAAAC3NzaC1lZDI1NTE5AAAA\n"}) {
    EXPECT_EQ(sha256_fingerprint(body), std::nullopt) << body;
  }
}

}  // namespace
}  // namespace tarnwick::store
