/*
 * Runs run_remote end to end with fake ssh and sudo scripts put first on PATH, to check how the
 * sudo password exchange behaves. The fake ssh logs the first word of each remote command to a
 * sessions file, and the fake sudo logs each password line it reads to an attempts file. Each test
 * then checks the captured output, whether the script ran by the file it touches, and those two
 * logs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "executor/ssh.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

// run_remote against stand-ins at its edge: an ssh that runs the remote command right here and
// a sudo that asks as the real one does (prompt on standard error, one line read from standard
// input per attempt, three attempts). The fleet tests do the same against real servers.
namespace tarnwick::executor {
namespace {

namespace fs = std::filesystem;

// The empty loop leaves the last argument, the remote command, in last; only its first word is
// logged, so a sudo run logs "bash" and a kill session logs "kill".
constexpr const char* FAKE_SSH = R"(#!/bin/bash
for last; do :; done
printf '%s\n' "${last%% *}" >> "$FAKE_SSH_LOG"
exec bash -c "$last"
)";

// Only the "-S -p PROMPT" form is accepted, otherwise it exits 2. FAKE_SUDO_NOPASSWD skips asking
// entirely; otherwise end of input exits 1 with the no-password text and the third wrong line
// exits 1 with the incorrect-attempts text.
constexpr const char* FAKE_SUDO = R"(#!/bin/bash
[ "$1" = -S ] && [ "$2" = -p ] || { echo "fake sudo: unexpected $*" >&2; exit 2; }
prompt=$3; shift 3
if [ -z "${FAKE_SUDO_NOPASSWD:-}" ]; then
  tries=0
  while :; do
    printf '%s' "$prompt" >&2
    IFS= read -r pw || { echo "sudo: no password was provided" >&2; exit 1; }
    echo attempt >> "$FAKE_SUDO_LOG"
    [ "$pw" = "$FAKE_SUDO_PASSWORD" ] && break
    tries=$((tries + 1))
    if [ "$tries" -ge 3 ]; then echo "sudo: 3 incorrect password attempts" >&2; exit 1; fi
    echo "Sorry, try again." >&2
  done
fi
exec "$@"
)";

class StandInRemote : public ::testing::Test {
 protected:
  // Each fake gets owner read, write and execute so the PATH lookup can run it.
  void SetUp() override {
    fs::create_directory(dir_ / "bin");
    for (const auto& [name, text] : {std::pair{"ssh", FAKE_SSH}, std::pair{"sudo", FAKE_SUDO}}) {
      testing::write_file(dir_ / "bin" / name, text);
      fs::permissions(dir_ / "bin" / name, fs::perms::owner_all);
    }
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Each password line the fake sudo reads appends one line, so the line count is the number of
  // attempts.
  std::size_t attempts() const {
    const std::string log = testing::read_file(dir_ / "attempts");
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
  }

  // The script touches "ran" and prints the marker, so the file shows the script really ran; the
  // password field starts empty and is filled only when a password is given.
  util::Result<RemoteOutput> run(bool use_sudo, std::optional<std::string> password) {
    RemoteCommand command{"server", "deploy", use_sudo, std::nullopt,
                          "touch '" + path("ran") + "'\necho TARNWICK_OK\n"};
    if (password) command.sudo_password.emplace(*password);
    return run_remote(command);
  }

  testing::TempDir dir_;
  // Members are built in declaration order, so dir_ already exists here; the fake bin comes before
  // the system folders so ssh and sudo resolve to the fakes.
  testing::ScopedEnv path_{"PATH", (dir_.path() / "bin").string() + ":/usr/bin:/bin"};
  std::string sessions() const { return testing::read_file(dir_ / "sessions"); }

  testing::ScopedEnv log_{"FAKE_SUDO_LOG", (dir_.path() / "attempts").string()};
  testing::ScopedEnv ssh_log_{"FAKE_SSH_LOG", (dir_.path() / "sessions").string()};
  testing::ScopedEnv expected_{"FAKE_SUDO_PASSWORD", "right"};
};

TEST_F(StandInRemote, WithoutSudoTheScriptGoesStraightIn) {
  // Without sudo the fake sudo is never started, so no attempt is logged even though a password is
  // given.
  auto out = run(false, "right");
  ASSERT_TRUE(out) << out.error().chain();
  EXPECT_EQ(out->out, "TARNWICK_OK\n");
  EXPECT_EQ(out->err, "");
  EXPECT_FALSE(out->sudo_rejected);
  EXPECT_TRUE(fs::exists(path("ran")));
  EXPECT_EQ(attempts(), 0u);
}

TEST_F(StandInRemote, RightPasswordOneAttemptAndACleanStderr) {
  // One attempt, no prompt or marker text left on standard error, and a single session whose
  // command starts with bash.
  auto out = run(true, "right");
  ASSERT_TRUE(out) << out.error().chain();
  EXPECT_EQ(out->out, "TARNWICK_OK\n");
  EXPECT_EQ(out->err, "");
  EXPECT_FALSE(out->sudo_rejected);
  EXPECT_TRUE(fs::exists(path("ran")));
  EXPECT_EQ(attempts(), 1u);
  EXPECT_EQ(sessions(), "bash\n");
}

// sudo does not ask: the stored password must reach no one, least of all the root shell.
TEST_F(StandInRemote, NoPromptMeansThePasswordIsNeverWritten) {
  testing::ScopedEnv nopasswd("FAKE_SUDO_NOPASSWD", "1");
  const std::string password = "touch '" + path("pwned") + "'";
  // The password here would create "pwned" if it were ever run as a command.
  auto out = run(true, password);
  ASSERT_TRUE(out) << out.error().chain();
  EXPECT_EQ(out->out, "TARNWICK_OK\n");
  EXPECT_EQ(out->err, "");
  EXPECT_TRUE(fs::exists(path("ran")));
  EXPECT_FALSE(fs::exists(path("pwned")));
}

TEST_F(StandInRemote, WrongPasswordIsTriedOnceAndTheScriptNeverRuns) {
  // Sending the wrong password once and then seeing the second prompt ends the run as rejected, so
  // the fake's second and third attempts never happen.
  auto out = run(true, "wrong");
  ASSERT_TRUE(out) << out.error().chain();
  EXPECT_TRUE(out->sudo_rejected);
  EXPECT_EQ(out->out, "");
  EXPECT_EQ(out->err.find("TARNWICK_SUDO"), std::string::npos) << out->err;
  EXPECT_FALSE(fs::exists(path("ran")));
  EXPECT_EQ(attempts(), 1u);
  // sudo was killed by a second session while it waited.
  EXPECT_EQ(sessions(), "bash\nkill\n");
}

TEST_F(StandInRemote, APromptWithoutAPasswordIsARefusal) {
  // With no password the prompt alone makes the run rejected and nothing is written to sudo.
  auto out = run(true, std::nullopt);
  ASSERT_TRUE(out) << out.error().chain();
  EXPECT_TRUE(out->sudo_rejected);
  EXPECT_FALSE(fs::exists(path("ran")));
  EXPECT_EQ(attempts(), 0u);
}

TEST_F(StandInRemote, APasswordWithALineBreakIsNeverSent) {
  // Both a line feed and a lone carriage return are refused before any session starts, which the
  // attempt count of zero confirms.
  for (const char* password : {"right\ntouch /tmp/x", "right\r"}) {
    auto out = run(true, password);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().chain(), "sudo password contains a line break");
  }
  EXPECT_FALSE(fs::exists(path("ran")));
  EXPECT_EQ(attempts(), 0u);
}

}  // namespace
}  // namespace tarnwick::executor
