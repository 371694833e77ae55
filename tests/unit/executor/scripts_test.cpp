/*
 * Checks the shell script builders against fixture files byte for byte, then a few properties of
 * the text: the light scan has no update block, group values that look like template slots arrive
 * intact, shell_quote's quoting rule, and the key line built from a stored key.
 */
#include "executor/scripts.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"

namespace tarnwick::executor {
namespace {

// A fixture that reads as empty is reported by name as missing, but its text is still returned so
// the comparison also fails.
std::string fixture(const std::string& name) {
  const std::string text = testing::read_file(std::string(EXECUTOR_FIXTURES) + "/" + name);
  EXPECT_FALSE(text.empty()) << "missing fixture " << name;
  return text;
}

// Each builder against the script text kept under fixtures/, byte for byte.
TEST(Scripts, EveryBuilderMatchesItsTextExactly) {
  const struct {
    const char* file;
    std::string built;
  } cases[] = {
      {"scan_light.sh", scan_script(false)},
      {"scan_full.sh", scan_script(true)},
      {"add_key.sh", add_key_script("o'neil", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIK0 it's me")},
      {"remove_key.sh", remove_key_script("deploy", "AAAAC3NzaC1lZDI1NTE5AAAAIK0")},
      {"create_account.sh",
       create_account_script("new user", "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQ")},
      {"delete_account.sh", delete_account_script("olduser")},
      {"group_add.sh", group_script("deploy", "docker", true)},
      {"group_remove.sh", group_script("deploy", "docker", false)},
      {"reboot.sh", reboot_script()},
      {"homes.sh", homes_script()},
      {"collector_install.sh", collector_install_script()},
      {"spool_clear.sh", spool_clear_script()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.built, fixture(c.file)) << c.file;
    // Every script must end with a newline.
    EXPECT_TRUE(c.built.ends_with("\n")) << c.file;
  }
}

TEST(Scripts, LightScanHasNoUpdateBlock) {
  // The light scan leaves out both the package update and the history lines that the full scan
  // has.
  const std::string light = scan_script(false);
  EXPECT_EQ(light.find("apt-get"), std::string::npos);
  EXPECT_EQ(light.find("TARNWICK_HIST"), std::string::npos);
  const std::string full = scan_script(true);
  EXPECT_NE(full.find("apt-get update"), std::string::npos);
  EXPECT_NE(full.find("TARNWICK_HIST"), std::string::npos);
}

TEST(Scripts, GroupSlotsTakeValuesThatLookLikeSlots) {
  // Values shaped like slot markers must appear once, verbatim and single-quoted, in the ACCT and
  // GRP assignments rather than being filled in again.
  const std::string script = group_script("<quoted group>", "<flag>", true);
  EXPECT_NE(script.find("ACCT='<quoted group>'\nGRP='<flag>'\ngpasswd -a \"$ACCT\""),
            std::string::npos);
}

// Each single quote becomes close-quote, backslash-quote, reopen, so "'" gives ''\'''; newlines,
// $(), backticks, double quotes and backslashes stay literal inside the single quotes.
TEST(ShellQuote, WrapsInSingleQuotesAndEscapesOnlyQuotes) {
  const struct {
    std::string value;
    std::string quoted;
  } cases[] = {
      {"it's", std::string{'\'', 'i', 't', '\'', '\\', '\'', '\'', 's', '\''}},
      {"", "''"},
      {"plain", "'plain'"},
      {"'", "''\\'''"},
      {"a b\nc$(x)`y`\"z\\", "'a b\nc$(x)`y`\"z\\'"},
      {"''", "''\\'''\\'''"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_quote(c.value), c.quoted) << c.value;
}

// Algorithm, body and comment are joined with single spaces; an empty comment leaves no trailing
// space and a comment with spaces is kept whole.
TEST(KeyLine, AlgoBodyAndCommentWhenPresent) {
  store::KeyringKey key{1, "ops", "ssh-ed25519", "AAAAC3", "ops@example"};
  EXPECT_EQ(key_line_of(key), "ssh-ed25519 AAAAC3 ops@example");
  key.comment = "";
  EXPECT_EQ(key_line_of(key), "ssh-ed25519 AAAAC3");
  key.comment = "two words";
  EXPECT_EQ(key_line_of(key), "ssh-ed25519 AAAAC3 two words");
}

}  // namespace
}  // namespace tarnwick::executor
