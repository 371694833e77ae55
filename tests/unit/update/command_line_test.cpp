// `tarnwick --update` end to end: the real program, and a test build of it whose release
// address and key come from the environment, updating a copy of itself from a local site.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "release_fixture.hpp"
#include "support/temp_dir.hpp"
#include "update/update.hpp"
#include "util/process.hpp"

namespace tarnwick::update {
namespace {

namespace fs = std::filesystem;
using tarnwick::testing::read_file;
using ::testing::HasSubstr;
using testing::KeyPair;
using testing::ReleaseSite;

// Our environment with some variables replaced.
class Environment {
 public:
  // Copies environ, dropping any entry whose "NAME=" prefix matches an override, then appends the
  // overrides, so each overridden variable carries only its new value. pointers_ is filled only
  // after entries_ is complete, because growing entries_ could move the strings that c_str()
  // points into. The trailing nullptr ends the list as an envp array must.
  explicit Environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      bool replaced = false;
      for (const auto& [name, value] : overrides) replaced |= entry.starts_with(name + "=");
      if (!replaced) entries_.push_back(entry);
    }
    for (const auto& [name, value] : overrides) entries_.push_back(name + "=" + value);
    for (const std::string& entry : entries_) pointers_.push_back(entry.c_str());
    pointers_.push_back(nullptr);
  }
  // The pointers refer into entries_, so the array is valid only while this Environment is alive
  // and unchanged.
  const char* const* envp() const { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<const char*> pointers_;
};

// Runs argv with empty standard input and the given environment. A failure to start the process
// fails the test, and a default ProcessResult is returned, so the caller's checks fail instead of
// dereferencing an error.
util::ProcessResult run(const std::vector<std::string>& argv, const Environment& env) {
  auto result = util::run_process(argv, "", {.envp = env.envp()});
  EXPECT_TRUE(result) << result.error().chain();
  return result ? *result : util::ProcessResult{};
}

// This only applies to a build without a release address. Both option spellings exit with code 1,
// print nothing on standard output, and print exactly one error line.
TEST(UpdateCommand, ProgramWithoutReleaseAddressRefuses) {
  if (!release_base().empty()) GTEST_SKIP() << "this build has a release address";
  const Environment env({});
  for (const char* option : {"--update", "--upgrade"}) {
    auto result = run({TARNWICK_BINARY, option}, env);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: this build has no release address\n");
  }
}

class SelfUpdate : public ::testing::Test {
 protected:
  // Copies the test build into scratch/bin, so the update replaces a copy and not the build
  // output, and keeps its bytes in original_ for later comparison. The published archive holds a
  // shell script that reports version 9.9.9.
  void SetUp() override {
    fs::create_directories(site_.scratch() / "bin");
    fs::create_directories(site_.scratch() / "tmp");
    fs::copy_file(TARNWICK_TEST_RELEASE_BINARY, program());
    original_ = read_file(program());
    site_.publish_archive("#!/bin/sh\necho 'tarnwick 9.9.9'\n");
  }

  fs::path program() const { return site_.scratch() / "bin" / "tarnwick"; }
  // Points the test build at the local site and at key_'s public key, and sets TMPDIR to
  // scratch/tmp so the update's work directory lands inside the scratch directory.
  Environment environment() const {
    return Environment({{"TARNWICK_TEST_RELEASE_BASE", site_.base()},
                        {"TARNWICK_TEST_RELEASE_PUBKEY", key_.public_hex()},
                        {"TMPDIR", (site_.scratch() / "tmp").string()}});
  }
  // Runs whatever is now installed at program(), so after an update it runs the unpacked script.
  std::string version_line() { return run({program().string(), "--version"}, environment()).out; }

  ReleaseSite site_;
  KeyPair key_;
  std::string original_;
};

// The output names the archive URL and the old version. Afterwards --version reports 9.9.9, and
// tarnwick-update is left under TMPDIR.
TEST_F(SelfUpdate, GoodSignatureInstallsOverTheRunningCopy) {
  site_.sign_with(key_);
  EXPECT_EQ(version_line(), "tarnwick 0.1.17\n");

  auto result = run({program().string(), "--update"}, environment());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "Downloading " + site_.base() + "/tarnwick_" + std::string(platform_key()) +
                            ".tar.gz\nUpdated (tarnwick was 0.1.17).\n");
  EXPECT_EQ(version_line(), "tarnwick 9.9.9\n");
  EXPECT_TRUE(fs::is_directory(site_.scratch() / "tmp" / "tarnwick-update"));
}

TEST_F(SelfUpdate, BadOrMissingSignatureInstallsNothing) {
  const KeyPair stranger;
  struct Case {
    std::string name;
    std::optional<std::string> signature;
  } cases[] = {
      {"signed by another key", stranger.sign(read_file(site_.archive()))},
      {"signature of other bytes", key_.sign("other bytes")},
      {"no signature", std::nullopt},
  };
  // Any .sig left by an earlier case is removed first, so "no signature" really has none. Every
  // case must fail with the same error, leave the copy's bytes unchanged and unpack nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(site_.archive().string() + ".sig");
    if (c.signature) site_.publish_signature(*c.signature);
    auto result = run({program().string(), "--upgrade"}, environment());
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err, HasSubstr("\nError: release signature does not verify\n"));
    EXPECT_THAT(result.out, ::testing::Not(HasSubstr("Updated")));
    EXPECT_TRUE(read_file(program()) == original_);
    EXPECT_FALSE(fs::exists(site_.scratch() / "tmp" / "tarnwick-update" / "tarnwick"));
  }
  EXPECT_EQ(version_line(), "tarnwick 0.1.17\n");
}

}  // namespace
}  // namespace tarnwick::update
