/*
 * Tests the reading, comparing and lookup of three-part version strings, the decision whether an
 * announced release is newer than the running one, and the notice that hands such a release over
 * once. parse_version is checked alone, then used to compare; find_platform_version is checked on
 * small JSON texts; newer_release is checked end to end on a document of the same shape with a
 * fixed running version.
 */
#include "update/version.hpp"

#include <gtest/gtest.h>

#include "update/notice.hpp"
#include "update/update.hpp"

namespace tarnwick::update {
namespace {

// Each case pairs text with the expected result: a single leading plus on a part is accepted,
// leading zeros are read as decimal (007 gives 7, 010 gives 10), and UINT64_MAX fits while one
// more overflows to nullopt. Anything other than exactly three non-empty parts, with no spaces,
// signs other than one plus, prefix or suffix, gives nullopt.
TEST(Version, ParsesThreeUnsignedParts) {
  struct Case {
    const char* text;
    std::optional<Version> version;
  } cases[] = {
      {"0.1.17", Version{0, 1, 17}},
      {"1.2.3", Version{1, 2, 3}},
      {"+1.+2.+3", Version{1, 2, 3}},
      {"007.0.010", Version{7, 0, 10}},
      {"18446744073709551615.0.0", Version{UINT64_MAX, 0, 0}},
      {"18446744073709551616.0.0", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2", std::nullopt},
      {"1", std::nullopt},
      {"", std::nullopt},
      {"1..3", std::nullopt},
      {"1.2.", std::nullopt},
      {"-1.2.3", std::nullopt},
      {"+.2.3", std::nullopt},
      {"++1.2.3", std::nullopt},
      {" 1.2.3", std::nullopt},
      {"1.2.3 ", std::nullopt},
      {"1.2.3-beta", std::nullopt},
      {"v1.2.3", std::nullopt},
  };
  // Streaming c.text names the input of a failing case.
  for (const Case& c : cases) EXPECT_EQ(parse_version(c.text), c.version) << c.text;
}

// Parts compare as numbers from the left: "0.1.9" is below "0.1.17" because 9 < 17, though "9"
// sorts after "17" as text, and any rise in a left part outweighs the parts after it.
TEST(Version, ComparesPartsAsNumbersFromTheLeft) {
  EXPECT_LT(*parse_version("0.1.9"), *parse_version("0.1.17"));
  EXPECT_LT(*parse_version("0.1.17"), *parse_version("0.1.18"));
  EXPECT_LT(*parse_version("0.1.99"), *parse_version("0.2.0"));
  EXPECT_LT(*parse_version("0.99.99"), *parse_version("1.0.0"));
  // Plus signs do not change the value, so these two compare equal.
  EXPECT_EQ(*parse_version("0.1.17"), *parse_version("+0.1.+17"));
}

// The lookup is textual: the first "version" key with a string value after the platform key
// counts, even inside a later object, which is why "macos": {} yields linux's 1.0.0. A top-level
// version before the platform is skipped, the key match is case-sensitive, and a number or an
// unterminated string gives nullopt.
TEST(Version, FindsTheFirstVersionKeyAfterThePlatform) {
  struct Case {
    const char* document;
    std::optional<std::string> version;
  } cases[] = {
      {R"({"macos": {"version": "0.1.18"}})", "0.1.18"},
      {R"({"version": "9.9.9", "macos": {"url": "x", "version": "0.1.18"}})", "0.1.18"},
      {R"({"linux": {"version": "1.0.0"}, "macos": {"version": "0.2.0"}})", "0.2.0"},
      {R"({"macos": {}, "linux": {"version": "1.0.0"}})", "1.0.0"},  // the rule is textual
      {R"({"macos":{"version":"0.1.18"}})", "0.1.18"},
      {R"({"version": "0.1.18"})", std::nullopt},
      {R"({"macos": {"build": "0.1.18"}})", std::nullopt},
      {R"({"macos": {"version": 18}})", std::nullopt},
      {R"({"macos": {"version": "0.1.18)", std::nullopt},
      {R"({"macOS": {"version": "0.1.18"}})", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_platform_version(c.document, "macos"), c.version) << c.document;
  }
}

// Against a running 0.1.17, only a strictly newer parseable version is returned, as the announced
// text itself, so "+0.1.+18" comes back with its plus signs; equal, older, four-part, empty or
// non-numeric text gives nullopt.
TEST(Version, AnnouncesOnlyANewerRelease) {
  struct Case {
    const char* announced;
    bool newer;
  } cases[] = {
      {"0.1.18", true},  {"0.2.0", true},   {"1.0.0", true},   {"+0.1.+18", true},
      {"0.1.17", false}, {"0.1.9", false},  {"0.0.99", false}, {"1.2.3.4", false},
      {"", false},       {"latest", false},
  };
  for (const Case& c : cases) {
    const std::string document = std::string(R"({"linux": {"version": ")") + c.announced + "\"}}";
    const auto release = newer_release("0.1.17", document, "linux");
    if (c.newer) {
      EXPECT_EQ(release, c.announced);
    } else {
      EXPECT_EQ(release, std::nullopt) << c.announced;
    }
  }
  // An unparseable running version gives nullopt even though 9.0.0 would be newer than any
  // version.
  EXPECT_EQ(newer_release("not a version", R"({"linux": {"version": "9.0.0"}})", "linux"),
            std::nullopt);
}

// Pins the version string built into the program, so this expectation has to follow every change
// of it.
TEST(Version, RunningVersionIsTheProgramsOwn) { EXPECT_EQ(running_version(), "0.1.17"); }

// take hands the stored version out once and leaves the notice empty; before any put it returns
// nullopt.
TEST(UpdateNotice, HandsTheNoticeOverOnce) {
  UpdateNotice notice;
  EXPECT_EQ(notice.take(), std::nullopt);
  notice.put("0.1.18");
  EXPECT_EQ(notice.take(), "0.1.18");
  EXPECT_EQ(notice.take(), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::update
