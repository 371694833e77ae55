// The release check and the installation of a release, against a release site served on
// 127.0.0.1 by the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "release_fixture.hpp"
#include "support/temp_dir.hpp"
#include "update/signature.hpp"
#include "update/update.hpp"

namespace tarnwick::update {
namespace {

namespace fs = std::filesystem;
using tarnwick::testing::read_file;
using tarnwick::testing::write_file;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::KeyPair;
using testing::ReleaseSite;

// Wraps the body in braces, making a JSON object with one member per line.
std::string versions_document(const std::string& body) { return "{\n" + body + "\n}\n"; }

TEST(ReleaseCheck, AnnouncesOnlyANewerVersionForThisPlatform) {
  ReleaseSite site;
  const std::string platform(platform_key());
  struct Case {
    std::string document;
    std::optional<std::string> notice;
  } cases[] = {
      {versions_document("\"" + platform + "\": {\"version\": \"0.1.18\"}"), "0.1.18"},
      {versions_document("\"" + platform + "\": {\"version\": \"0.1.17\"}"), std::nullopt},
      {versions_document("\"" + platform + "\": {\"version\": \"0.1.9\"}"), std::nullopt},
      {versions_document("\"" + platform + "\": {\"version\": \"1.2.3.4\"}"), std::nullopt},
      // A "version" key before the platform is not used; the first one after it is.
      {versions_document("\"version\": \"9.9.9\", \"" + platform + "\": {\"version\": \"0.1.16\"}"),
       std::nullopt},
      {versions_document("\"version\": \"0.0.1\", \"" + platform +
                         "\": {\"version\": \"0.1.18\"}, \"other\": {\"version\": \"5.0.0\"}"),
       "0.1.18"},
      {versions_document("\"elsewhere\": {\"version\": \"9.9.9\"}"), std::nullopt},
  };
  // Each case overwrites the versions document. Only a version strictly newer than 0.1.17 is
  // announced, and it is compared part by part as numbers: 0.1.9 is older although it sorts higher
  // as text. A four-part version is ignored. The version used is the first "version" key after the
  // platform key, so earlier keys and other platforms do not count.
  for (const Case& c : cases) {
    write_file(site.site() / "tarnwick_versions.json", c.document);
    UpdateNotice notice;
    check_for_release(notice, site.base(), "0.1.17");
    EXPECT_EQ(notice.take(), c.notice) << c.document;
  }
  EXPECT_EQ(site.server().requests().front(), "/tarnwick_versions.json");
}

// A 404 gives no notice after exactly one request. An empty base or an unparsable current version
// returns without contacting the server, so the request count stays at 1.
TEST(ReleaseCheck, StaysSilentWithoutAnAnswerOrAnAddress) {
  ReleaseSite site;  // no versions document: 404
  UpdateNotice notice;
  check_for_release(notice, site.base(), "0.1.17");
  EXPECT_EQ(notice.take(), std::nullopt);
  EXPECT_EQ(site.server().requests().size(), 1u);

  check_for_release(notice, "", "0.1.17");
  check_for_release(notice, site.base(), "unparsable");
  EXPECT_EQ(notice.take(), std::nullopt);
  EXPECT_EQ(site.server().requests().size(), 1u);  // neither asked the server
}

// The overload without arguments uses the build's release base, so this case only applies when
// that base is empty.
TEST(ReleaseCheck, BuildWithoutAddressChecksNothing) {
  if (!release_base().empty()) GTEST_SKIP() << "this build has a release address";
  UpdateNotice notice;
  check_for_release(notice);
  EXPECT_EQ(notice.take(), std::nullopt);
}

constexpr const char* NEW_PROGRAM = "#!/bin/sh\necho 'tarnwick 9.9.9'\n";
constexpr const char* OLD_PROGRAM = "the installed program";

class Install : public ::testing::Test {
 protected:
  // The old program is plain text, compared by its bytes. The new archive is signed with key_, the
  // key the plan trusts. The tmp directory is not created here, so install_release has to make the
  // work directory itself.
  void SetUp() override {
    fs::create_directory(site_.scratch() / "bin");
    write_file(executable(), OLD_PROGRAM);
    site_.publish_archive(NEW_PROGRAM);
    site_.sign_with(key_);
  }

  fs::path executable() const { return site_.scratch() / "bin" / "tarnwick"; }
  fs::path work_dir() const { return site_.scratch() / "tmp" / "tarnwick-update"; }
  UpdatePlan plan() const {
    return {.base = site_.base(),
            .public_key_hex = key_.public_hex(),
            .work_dir = work_dir(),
            .executable = executable()};
  }
  // Nothing was installed and nothing was unpacked.
  void expect_untouched() {
    EXPECT_EQ(read_file(executable()), OLD_PROGRAM);
    EXPECT_FALSE(fs::exists(work_dir() / "tarnwick"));
  }

  ReleaseSite site_;
  KeyPair key_;
};

// After the install the executable holds the new bytes with mode 0755 and the work directory has
// mode 0700. The archive was fetched before its .sig, and each only once.
TEST_F(Install, InstallsASignedRelease) {
  auto installed = install_release(plan());
  ASSERT_TRUE(installed) << installed.error().chain();
  EXPECT_EQ(read_file(executable()), NEW_PROGRAM);
  struct stat info {};
  ASSERT_EQ(::stat(executable().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_EQ(::stat(work_dir().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  const std::string archive = "/tarnwick_" + std::string(platform_key()) + ".tar.gz";
  EXPECT_EQ(site_.server().requests(), (std::vector<std::string>{archive, archive + ".sig"}));

  // A second update overwrites what the first left in the work directory.
  site_.publish_archive("#!/bin/sh\necho second\n");
  site_.sign_with(key_);
  ASSERT_TRUE(install_release(plan()));
  EXPECT_EQ(read_file(executable()), "#!/bin/sh\necho second\n");
}

// A missing .sig fails the download. A signature by another key, over other bytes, or with one bit
// flipped does not match. A signature that is not 64 raw bytes (63 bytes, 128 hex characters, or
// empty) is not taken as a signature at all. Every case reports the same top message and only the
// chain names the reason.
TEST_F(Install, InstallsNothingThatIsNotSignedByTheBuildsKey) {
  const KeyPair stranger;
  const std::string archive = read_file(site_.archive());
  struct Case {
    std::string name;
    std::optional<std::string> signature;  // nothing: no signature file on the site
    std::string reason;
  } cases[] = {
      {"missing", std::nullopt, "the signature could not be downloaded"},
      {"another key", stranger.sign(archive), "the archive does not match its signature"},
      {"another archive", key_.sign(archive + "x"), "the archive does not match its signature"},
      {"flipped bit",
       [&] {
         std::string s = key_.sign(archive);
         s[10] ^= 0x01;
         return s;
       }(),
       "the archive does not match its signature"},
      {"truncated", key_.sign(archive).substr(0, 63), "does not hold a signature"},
      {"hex text", std::string(128, 'a'), "does not hold a signature"},
      {"empty", "", "does not hold a signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(site_.archive().string() + ".sig");
    if (c.signature) site_.publish_signature(*c.signature);
    auto installed = install_release(plan());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message(), "release signature does not verify");
    EXPECT_THAT(installed.error().chain(), HasSubstr(c.reason));
    expect_untouched();
  }
}

// An empty base, an empty key, or a key of the right length that is not hex are all refused before
// any request. The last check confirms the server was never asked.
TEST_F(Install, RefusesBeforeDownloadingWithoutAddressOrKey) {
  UpdatePlan no_base = plan();
  no_base.base.clear();
  EXPECT_EQ(install_release(no_base).error().chain(), "this build has no release address");

  UpdatePlan no_key = plan();
  no_key.public_key_hex.clear();
  EXPECT_EQ(install_release(no_key).error().chain(),
            "release signature does not verify: this build has no release key");

  UpdatePlan bad_key = plan();
  bad_key.public_key_hex = std::string(64, 'z');
  EXPECT_THAT(install_release(bad_key).error().chain(),
              HasSubstr("release signature does not verify"));

  EXPECT_THAT(site_.server().requests(), IsEmpty());
  expect_untouched();
}

// The earlier attempts in this test leave the work directory behind, so it can be opened to mode
// 0777. The install then refuses it before downloading, and the request count stays the same.
TEST_F(Install, ReportsEachFailingStep) {
  // A signed archive without the program.
  site_.publish_archive(NEW_PROGRAM, "something-else");
  site_.sign_with(key_);
  EXPECT_EQ(install_release(plan()).error().chain(), "unpack failed");
  expect_untouched();

  // No archive on the site.
  fs::remove(site_.archive());
  EXPECT_EQ(install_release(plan()).error().chain(), "download failed");
  expect_untouched();

  // A work directory that others can write to is not used.
  fs::permissions(work_dir(), fs::perms(0777));
  const auto asked = site_.server().requests().size();
  auto shared = install_release(plan());
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error().message(), "failed to create a temp dir");
  EXPECT_EQ(site_.server().requests().size(), asked);
}

// This only runs as root. Installing into a directory that does not exist makes the error chain
// exactly "install failed".
TEST_F(Install, FallsBackToSudoAndReportsItsFailure) {
  if (::geteuid() != 0) GTEST_SKIP() << "sudo would ask for a password";
  UpdatePlan plan_into_nowhere = plan();
  plan_into_nowhere.executable = site_.scratch() / "no" / "such" / "dir" / "tarnwick";
  EXPECT_EQ(install_release(plan_into_nowhere).error().chain(), "install failed");
}

// The hex key is accepted in upper case too. One appended byte, a key shortened by one byte (two
// hex digits), or an empty key make verification fail.
TEST(Signature, VerifiesOnlyTheSignedBytesUnderTheKey) {
  const KeyPair key;
  const std::string archive = "archive bytes";
  EXPECT_TRUE(verify_release(archive, key.sign(archive), key.public_hex()));
  std::string upper = key.public_hex();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(verify_release(archive, key.sign(archive), upper));
  EXPECT_FALSE(verify_release(archive + " ", key.sign(archive), key.public_hex()));
  EXPECT_FALSE(verify_release(archive, key.sign(archive), key.public_hex().substr(2)));
  EXPECT_FALSE(verify_release(archive, key.sign(archive), ""));
}

}  // namespace
}  // namespace tarnwick::update
