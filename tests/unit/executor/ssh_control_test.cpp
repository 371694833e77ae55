/*
 * Checks control_options_for, which chooses ssh's connection-sharing options: the usual socket
 * under ~/.ssh when the home is short enough, else the first usable folder from a list, else no
 * sharing. A chosen folder is created or tightened to mode 0700 for the current user, and unusable
 * candidates are skipped without being created.
 */
#include "executor/ssh_control.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace tarnwick::executor {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> DEFAULT = {"-o", "ControlMaster=auto",
                                          "-o", "ControlPath=~/.ssh/tarnwick-cm-%C",
                                          "-o", "ControlPersist=60s"};
// Turns sharing off entirely, with no socket path at all.
const std::vector<std::string> NO_SHARING = {"-o", "ControlMaster=no", "-o", "ControlPath=none"};

// Options for a socket named cm-%C inside the given folder.
std::vector<std::string> in_folder(const std::string& folder) {
  return {"-o", "ControlMaster=auto", "-o", "ControlPath=" + folder + "/cm-%C",
          "-o", "ControlPersist=60s"};
}

// A master's socket is home + "/.ssh/tarnwick-cm-" + 40 hex + 17 bytes: at most 107 in all.
TEST(ControlOptions, HomesUpToThirtyTwoBytesKeepTheUsualPath) {
  EXPECT_EQ(control_options_for("/home/alice", {}), DEFAULT);
  // 32 bytes of home, 18 for "/.ssh/tarnwick-cm-", 40 and 17 make 107, the limit; the 33-byte home
  // makes 108, so with no folders given sharing is off.
  EXPECT_EQ(control_options_for("/" + std::string(31, 'h'), {}), DEFAULT);
  EXPECT_EQ(control_options_for("/" + std::string(32, 'h'), {}), NO_SHARING);
  // With no known home there is no usual path to try.
  EXPECT_EQ(control_options_for(std::nullopt, {}), NO_SHARING);
}

TEST(ControlOptions, LongHomeUsesTheFirstPrivateFolder) {
  testing::TempDir dir;
  const std::string home = "/" + std::string(79, 'h');
  const std::string missing = (dir.path() / "no-such-parent" / "tarnwick").string();
  const std::string fresh = (dir.path() / "tarnwick").string();
  // A candidate whose parent does not exist is passed over and not created; the next one is made
  // and used.
  EXPECT_EQ(control_options_for(home, {missing, fresh}), in_folder(fresh));
  struct stat st {};
  ASSERT_EQ(::lstat(fresh.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The new folder must be a real directory, mode 0700, owned by the effective user.
  EXPECT_EQ(st.st_uid, ::geteuid());
  // Once made, it is used again; a folder of ours that others could enter is closed first.
  fs::permissions(fresh, fs::perms::owner_all | fs::perms::group_all);
  EXPECT_EQ(control_options_for(home, {fresh}), in_folder(fresh));
  ASSERT_EQ(::lstat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A symlink to a private folder, a regular file, a path with a space, a path too long for the
// socket name and a relative path are all rejected, leaving no sharing.
TEST(ControlOptions, FoldersThatCannotBeTrustedOrDoNotFitAreSkipped) {
  testing::TempDir dir;
  const std::string home = "/" + std::string(79, 'h');
  const fs::path target = dir.path() / "target";
  fs::create_directory(target);
  fs::permissions(target, fs::perms::owner_all);
  const fs::path link = dir.path() / "link";
  fs::create_directory_symlink(target, link);
  const fs::path file = dir.path() / "file";
  testing::write_file(file, "x");
  const fs::path spaced = dir.path() / "with space";
  const std::string deep = (dir.path() / std::string(60, 'd')).string();
  EXPECT_EQ(control_options_for(
                home, {link.string(), file.string(), spaced.string(), deep, "relative/tarnwick"}),
            NO_SHARING);
  // Rejected candidates are not created as a side effect.
  EXPECT_FALSE(fs::exists(spaced));
  EXPECT_FALSE(fs::exists(deep));
  // Only root can hand a folder to uid 65534, so the foreign-owner case runs only then; a private
  // folder owned by someone else is still rejected.
  if (::geteuid() == 0) {
    const fs::path foreign = dir.path() / "foreign";
    fs::create_directory(foreign);
    fs::permissions(foreign, fs::perms::owner_all);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(control_options_for(home, {foreign.string()}), NO_SHARING);
  }
}

}  // namespace
}  // namespace tarnwick::executor
