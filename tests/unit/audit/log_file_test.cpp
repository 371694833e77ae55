/*
 * Tests the audit Log, which owns a folder and an audit.log file inside it. Appending one entry or
 * a batch creates the folder with mode 0700 and the file with mode 0600, and narrows looser modes
 * it finds. An append fails when a folder, plain file or symbolic link sits where the log's folder
 * or file goes. Past a size limit the file rotates to numbered older files, KEPT_ROTATIONS of
 * which are kept. newest reads entries back newest first and skips lines that do not parse, and
 * the default folder comes from XDG_STATE_HOME or HOME.
 */
#include "audit/log_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tarnwick::audit {
namespace {

namespace fs = std::filesystem;
using tarnwick::testing::ScopedEnv;
using tarnwick::testing::TempDir;

// Uses lstat, so a link's own mode is seen rather than its target's. Returns 0 when the path
// cannot be read, which never equals an expected mode.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return static_cast<unsigned>(info.st_mode & 0777);
}

// The server name carries n, so lines can be told apart. For n from 10 to 99 every line has the
// same length.
Entry numbered(int n) {
  Entry entry;
  entry.time = "2026-12-14T15:53:08Z";
  entry.action = "reboot";
  entry.server = "web" + std::to_string(n);
  entry.outcome = Outcome::Queued;
  return entry;
}

// Splits a file into lines without their line feeds. A final line feed adds no empty element.
std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::string text = tarnwick::testing::read_file(path);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(AuditLog, CreatesAPrivateFolderAndFileAndAppendsOneLinePerEntry) {
  TempDir tmp;
  // Neither folder exists yet; the append has to create both levels.
  const Log log(tmp / "state" / "tarnwick");
  ASSERT_TRUE(log.append(numbered(1)));
  const std::vector<Entry> two{numbered(2), numbered(3)};
  ASSERT_TRUE(log.append(two));
  EXPECT_EQ(mode_of(tmp / "state" / "tarnwick"), 0700u);
  const fs::path file = tmp / "state" / "tarnwick" / "audit.log";
  EXPECT_EQ(mode_of(file), 0600u);
  const std::vector<std::string> lines = lines_of(file);
  ASSERT_EQ(lines.size(), 3u);
  // entry_line includes the line feed that lines_of strips, so one is added back before comparing.
  EXPECT_EQ(lines[0] + "\n", entry_line(numbered(1)));
  EXPECT_EQ(lines[2] + "\n", entry_line(numbered(3)));
}

// A folder at 0755 and a file at 0644 are narrowed to owner-only by the next append.
TEST(AuditLog, TightensAFolderAndFileOthersCouldRead) {
  TempDir tmp;
  const fs::path dir = tmp / "tarnwick";
  fs::create_directories(dir);
  ::chmod(dir.c_str(), 0755);
  tarnwick::testing::write_file(dir / "audit.log", "");
  ::chmod((dir / "audit.log").c_str(), 0644);
  ASSERT_TRUE(Log(dir).append(numbered(1)));
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "audit.log"), 0600u);
}

// In each case append returns a util::Status that is false.
TEST(AuditLog, RefusesWhatIsNotAFileOfItsOwn) {
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& dir);
  };
  const Case cases[] = {
      {"a folder where the file goes",
       [](const fs::path& dir) { fs::create_directories(dir / "audit.log"); }},
      {"a file where the folder goes",
       [](const fs::path& dir) {
         // The parent is made first, so a plain file can occupy the log folder's own path.
         fs::create_directories(dir.parent_path());
         tarnwick::testing::write_file(dir, "");
       }},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const fs::path dir = tmp / "tarnwick";
    c.prepare(dir);
    const util::Status written = Log(dir).append(numbered(1));
    EXPECT_FALSE(written) << c.name;
  }
  TempDir tmp;
  const fs::path dir = tmp / "tarnwick";
  fs::create_directories(dir);
  tarnwick::testing::write_file(dir / "elsewhere", "");
  // A link in the file's place is refused. Its target stays empty, so the append never wrote
  // through the link.
  fs::create_symlink(dir / "elsewhere", dir / "audit.log");
  ASSERT_FALSE(Log(dir).append(numbered(1)));
  EXPECT_EQ(tarnwick::testing::read_file(dir / "elsewhere"), "") << "the link's target untouched";
}

// Thirty appends (10 to 39) with room for three lines per file. The current file holds 37 to 39,
// .1 holds 34 to 36 and .5 holds 22 to 24. Entries 10 to 21 are gone, since only six files of
// three lines are kept.
TEST(AuditLog, RotatesPastItsSizeKeepingFiveOlderFiles) {
  TempDir tmp;
  // Every numbered line from 10 to 39 has this same length, because the server name always has two
  // digits.
  const std::size_t line = entry_line(numbered(10)).size();
  // Three lines to a file.
  const Log log(tmp.path(), line * 3);
  for (int n = 10; n < 40; ++n) ASSERT_TRUE(log.append(numbered(n)));
  const fs::path file = tmp / "audit.log";
  EXPECT_EQ(lines_of(file).size(), 3u);
  for (int i = 1; i <= KEPT_ROTATIONS; ++i) {
    EXPECT_EQ(lines_of(fs::path(file.string() + "." + std::to_string(i))).size(), 3u) << i;
    EXPECT_EQ(mode_of(fs::path(file.string() + "." + std::to_string(i))), 0600u);
  }
  // KEPT_ROTATIONS is five here, so nothing is kept past .5.
  EXPECT_FALSE(fs::exists(file.string() + ".6"));
  EXPECT_EQ(lines_of(file).back() + "\n", entry_line(numbered(39)));
  EXPECT_EQ(lines_of(file.string() + ".1").back() + "\n", entry_line(numbered(36)));
  EXPECT_EQ(lines_of(file.string() + ".5").front() + "\n", entry_line(numbered(22)));
}

TEST(AuditLog, ReadsTheNewestFirstAndPassesOverLinesThatAreNotEntries) {
  TempDir tmp;
  const Log log(tmp.path());
  // A log file that does not exist yet gives success with an empty list, not an error.
  ASSERT_TRUE(log.newest(10)) << "a missing log holds nothing";
  EXPECT_TRUE(log.newest(10)->empty());
  ASSERT_TRUE(log.append(numbered(1)));
  {
    std::string text = tarnwick::testing::read_file(tmp / "audit.log");
    // Puts an unparsable line between the first and second entries; newest must skip it.
    tarnwick::testing::write_file(tmp / "audit.log", text + "not json\n");
  }
  ASSERT_TRUE(log.append(numbered(2)));
  ASSERT_TRUE(log.append(numbered(3)));
  auto newest = log.newest(10);
  ASSERT_TRUE(newest);
  ASSERT_EQ(newest->size(), 3u);
  EXPECT_EQ((*newest)[0].server, "web3");
  EXPECT_EQ((*newest)[2].server, "web1");
  // A count below what the file holds keeps only the newest entries, newest first.
  auto two = log.newest(2);
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].server, "web2");
}

// An absolute XDG_STATE_HOME is used as it is, with tarnwick/audit.log under it.
TEST(AuditLog, LivesInTheStateFolder) {
  TempDir tmp;
  {
    ScopedEnv state("XDG_STATE_HOME", (tmp / "xdg").string());
    EXPECT_EQ(Log().path(), tmp / "xdg" / "tarnwick" / "audit.log");
  }
  ScopedEnv home("HOME", tmp.path().string());
  // No value, a relative path and an empty string all fall back to .local/state under HOME.
  for (const std::optional<std::string>& unusable :
       {std::optional<std::string>(), std::optional<std::string>("relative/state"),
        std::optional<std::string>("")}) {
    ScopedEnv state("XDG_STATE_HOME", unusable);
    EXPECT_EQ(Log().path(), tmp / ".local" / "state" / "tarnwick" / "audit.log");
  }
}

}  // namespace
}  // namespace tarnwick::audit
