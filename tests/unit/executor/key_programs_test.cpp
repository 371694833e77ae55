/*
 * Runs the shell and perl programs from key_file_scripts directly against temporary files owned by
 * this user. The remove program must take out exactly the lines holding a key body and leave every
 * other byte as it was. It refuses, changing no file, when any file holds a NUL byte or is not a
 * regular file. The add program appends the key as a line of its own unless an identical line
 * already exists in one of the files it is given. The two readers answer each path with ok and its
 * bytes, absent or bad, and close with end. Shell cases repeat under three locale settings, so
 * byte handling cannot depend on the locale.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "executor/key_file_scripts.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

// The programs that change key files, run here in bash on files of this user, under the C and a
// UTF-8 locale. The fleet tests run them inside the whole scripts, as the account, on servers.
namespace tarnwick::executor::key_files {
namespace {

namespace fs = std::filesystem;

// The body is what removal searches for. KEY is a whole line: type, body and a comment.
constexpr const char* BODY = "AAAAC3NzaC1lZDI1NTE5AAAAIBody";
const std::string KEY = std::string("ssh-ed25519 ") + BODY + " me@host";
// The C locale plus two ways of asking for UTF-8, one through LC_ALL and one through LANG.
const std::vector<std::string> LOCALES = {"LC_ALL=C", "LC_ALL=C.UTF-8", "LANG=C.UTF-8"};

// status stays -1 when the process could not be run at all.
struct Outcome {
  int status = -1;
  std::string err;
};

// env sets the locale for this run only. "prog" fills $0, so args start at $1. stdin is empty.
Outcome bash(const std::string& locale, std::string_view program, std::vector<std::string> args) {
  std::vector<std::string> argv = {"env", locale, "bash", "-c", std::string(program), "prog"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = util::run_process(argv, "");
  EXPECT_TRUE(run) << run.error().chain();
  if (!run) return {};
  return {run->exit_code, run->err};
}

// A file that was rewritten gets a new inode, so comparing inodes tells a rewrite from an
// untouched file.
ino_t inode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_ino;
}

// A single quote inside a program would end the shell quoting around it.
TEST(KeyPrograms, HoldNoSingleQuote) {
  // Each sits between single quotes in the scripts.
  for (std::string_view program :
       {ADD_PROGRAM, REMOVE_PROGRAM, READER_PROGRAM, PERL_READER_PROGRAM}) {
    EXPECT_EQ(program.find('\''), std::string_view::npos);
  }
}

// Removal cases. Latin-1 and invalid UTF-8 bytes around the key survive. A CRLF key line goes
// whole, while other lines keep their carriage returns. Lines holding the body behind options or
// after a comment sign are removed too. A body short by one character is left in place. A NUL
// anywhere, even on the key's own line, refuses the whole file.
TEST(KeyPrograms, RemovalTakesExactlyTheLinesHoldingTheBody) {
  const std::string latin1 = "ssh-rsa AAAAB3Nza Ren\xe9 \xabold\xbb\n";
  const struct {
    const char* name;
    std::string before;
    std::optional<std::string> after;  // none: refused, the file as it was
    const char* reason = "";
  } cases[] = {
      {"latin-1 kept", latin1 + KEY + "\n" + latin1, latin1 + latin1},
      {"crlf", "a\r\n" + KEY + "\r\nb", std::string("a\r\nb")},
      {"last line without line feed", "a\n" + KEY, std::string("a\n")},
      {"only line", KEY, std::string("")},
      {"every copy, options and comments too",
       KEY + "\n" + "from=\"a,b\" " + KEY + "\nkeep\n# " + KEY + "\n", std::string("keep\n")},
      {"near miss stays", std::string("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBod x\n"),
       std::string("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBod x\n")},
      {"invalid utf-8 around", "\xff\xfe\n" + KEY + "\n\xc0\xaf",
       std::string("\xff\xfe\n\xc0\xaf")},
      {"nul byte", KEY + "\n" + std::string("x\0y\n", 4), std::nullopt, "holds a NUL byte"},
      {"nul byte in the key's line", KEY + std::string("\0\n", 2), std::nullopt,
       "holds a NUL byte"},
  };
  // Each case runs in each locale, in a fresh folder.
  for (const std::string& locale : LOCALES) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + locale);
      testing::TempDir dir;
      const fs::path file = dir / "authorized_keys";
      testing::write_file(file, c.before);
      // The mode is set before the run and checked after it, so a rewrite must carry the mode
      // over.
      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
      const ino_t inode = inode_of(file);
      // Arguments are the body, the word apply, then the files.
      const Outcome run = bash(locale, REMOVE_PROGRAM, {BODY, "apply", file.string()});
      if (c.after) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(testing::read_file(file), *c.after);
        // When nothing matched, the inode is unchanged, so the file was not rewritten.
        if (*c.after == c.before) {
          EXPECT_EQ(inode_of(file), inode);
        }
        EXPECT_EQ(fs::status(file).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
      } else {
        // A refusal exits with 1, names its reason on stderr, and leaves content and inode as they
        // were.
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(testing::read_file(file), c.before);
        EXPECT_EQ(inode_of(file), inode);
      }
      // Nothing left beside it.
      EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
  }
}

// A file that cannot be rewritten stops the removal before any file changes.
TEST(KeyPrograms, RemovalChecksEveryFileFirst) {
  // "one" would lose its key, "two" holds a NUL and "three" is a fifo. With either of the last two
  // as the second file, the run exits 1 and "one" still holds its key.
  testing::TempDir dir;
  testing::write_file(dir / "one", KEY + "\n");
  testing::write_file(dir / "two", KEY + std::string("\n\0", 2));
  ASSERT_EQ(::mkfifo((dir / "three").c_str(), 0600), 0);
  for (const char* second : {"two", "three"}) {
    const Outcome run = bash("LC_ALL=C", REMOVE_PROGRAM,
                             {BODY, "apply", (dir / "one").string(), (dir / second).string()});
    EXPECT_EQ(run.status, 1) << second;
    EXPECT_EQ(testing::read_file(dir / "one"), KEY + "\n") << second;
  }
  // Missing files and dangling links are not there: nothing to remove from them.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  // A missing file and a dangling link are skipped rather than refused, so "one" is emptied and
  // the run exits 0.
  const Outcome run = bash("LC_ALL=C", REMOVE_PROGRAM,
                           {BODY, "apply", (dir / "one").string(), (dir / "missing").string(),
                            (dir / "dangling").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(testing::read_file(dir / "one"), "");
}

// Add cases: KEY, then "1", "640" and "0", then the files. A missing first file is created with
// mode 640. A file without a final line feed gets one before the key, while a CRLF ending gets
// none. KEY followed by a carriage return, or inside a comment line, is a different line, so the
// key is still added. A copy in the second file means nothing is appended. Latin-1 and NUL bytes
// are kept.
TEST(KeyPrograms, AddAppendsOneLineOfItsOwnOrNothing) {
  const struct {
    const char* name;
    std::optional<std::string> first;  // none: not there yet
    std::string second;
    std::string after;
  } cases[] = {
      {"new file", std::nullopt, "", KEY + "\n"},
      {"empty file", std::string(""), "", KEY + "\n"},
      {"no final line feed", std::string("a"), "", "a\n" + KEY + "\n"},
      {"crlf end", std::string("a\r\n"), "", "a\r\n" + KEY + "\n"},
      {"already there", "a\n" + KEY + "\nb", "", "a\n" + KEY + "\nb"},
      {"already there, last line", "a\n" + KEY, "", "a\n" + KEY},
      {"in the second file", std::string("a\n"), KEY + "\n", "a\n"},
      {"with a carriage return it is another line", KEY + "\r\n", "", KEY + "\r\n" + KEY + "\n"},
      {"as part of a line only", "# " + KEY + "\n", "", "# " + KEY + "\n" + KEY + "\n"},
      {"nul byte, no final line feed", std::string("x\0y", 3), "",
       std::string("x\0y\n", 4) + KEY + "\n"},
      {"nul byte, already there", std::string("x\0y\n", 4) + KEY + "\n", "",
       std::string("x\0y\n", 4) + KEY + "\n"},
      {"latin-1", std::string("Ren\xe9\n"), "", "Ren\xe9\n" + KEY + "\n"},
  };
  for (const std::string& locale : LOCALES) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + locale);
      testing::TempDir dir;
      const fs::path first = dir / "first";
      const fs::path second = dir / "second";
      // Without a value the first file is not created, to test the new-file path.
      if (c.first) testing::write_file(first, *c.first);
      testing::write_file(second, c.second);
      const Outcome run =
          bash(locale, ADD_PROGRAM, {KEY, "1", "640", "0", first.string(), second.string()});
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(testing::read_file(first), c.after);
      // The second file is only read and never changes.
      EXPECT_EQ(testing::read_file(second), c.second);
      if (!c.first) {
        // A new file gets exactly the mode passed as the third argument.
        EXPECT_EQ(fs::status(first).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
      }
    }
  }
}

// A fifo or a folder ends the add with status 2 and a "not a regular file" message.
TEST(KeyPrograms, AddRefusesWhatIsNotARegularFile) {
  testing::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  for (const char* name : {"fifo", "folder"}) {
    const Outcome run =
        bash("LC_ALL=C", ADD_PROGRAM, {KEY, "1", "600", "0", (dir / name).string()});
    EXPECT_EQ(run.status, 2) << name;
    EXPECT_NE(run.err.find("is not a regular file"), std::string::npos) << run.err;
  }
  // Checking only: absent is 1, present is 0.
  testing::write_file(dir / "keys", "a\n");
  // With "0" as the second argument the program only checks: it exits 1 when the key is absent and
  // 0 when present, and writes nothing.
  EXPECT_EQ(bash("LC_ALL=C", ADD_PROGRAM, {KEY, "0", "600", "0", (dir / "keys").string()}).status,
            1);
  testing::write_file(dir / "keys", KEY + "\n");
  EXPECT_EQ(bash("LC_ALL=C", ADD_PROGRAM, {KEY, "0", "600", "0", (dir / "keys").string()}).status,
            0);
}

// The first argument is 11, and an 11-byte file is reported bad. A NUL byte, a fifo and a link to
// a fifo are bad too.
TEST(KeyPrograms, ReaderReportsBytesOrWhyNot) {
  testing::TempDir dir;
  testing::write_file(dir / "keys", "a\nb");
  testing::write_file(dir / "nul", std::string("a\0b", 3));
  testing::write_file(dir / "big", std::string(11, 'x'));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "fifo", dir / "link");
  std::vector<std::string> argv = {
      "env", "LC_ALL=C.UTF-8", "bash", "-c", std::string(READER_PROGRAM), "reader", "11"};
  for (const char* name : {"keys", "missing", "nul", "big", "fifo", "link"}) {
    argv.push_back((dir / name).string());
  }
  auto run = util::run_process(argv, "");
  ASSERT_TRUE(run);
  using namespace std::string_literals;
  // NUL-separated records: "keys" gives ok and its bytes, "missing" gives absent, then one bad for
  // each of the last four paths, then end.
  EXPECT_EQ(run->out, "ok\0a\nb\0absent\0bad\0bad\0bad\0bad\0end\0"s);
}

// The one-process reader: requests in, the same records out, each account's files read with its
// identity when run as root. Here first without changing identity (as a login user's scan does).
TEST(KeyPrograms, PerlReaderReportsBytesOrWhyNot) {
  using namespace std::string_literals;
  testing::TempDir dir;
  testing::write_file(dir / "keys", "a\nb");
  testing::write_file(dir / "nul", "a\0b"s);
  testing::write_file(dir / "big", std::string(11, 'x'));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "fifo", dir / "link");
  fs::create_directory(dir / "folder");
  // Each request is NUL-separated fields: two numbers (the same here), a name, a count, then that
  // many paths. A second request for a different account follows.
  std::string request =
      "1000\0"
      "1000\0"
      "someone\0"
      "7\0"s;
  for (const char* name : {"keys", "missing", "nul", "big", "fifo", "link", "folder"}) {
    request += (dir / name).string() + '\0';
  }
  request +=
      "1001\0"
      "1001\0"
      "other\0"
      "1\0"s +
      (dir / "keys").string() + '\0';
  // Arguments 11, 5 and 1000. The same 11-byte file as before is reported bad.
  auto run = util::run_process({"perl", "-e", std::string(PERL_READER_PROGRAM), "11", "5", "1000"},
                               request);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->err, "");
  // Records in request order, with end after each account's paths. A folder is bad as well.
  EXPECT_EQ(run->out, "ok\0a\nb\0absent\0bad\0bad\0bad\0bad\0bad\0end\0ok\0a\nb\0end\0"s);
}

// As root it reads each account's files as that account, and itself again afterwards.
TEST(KeyPrograms, PerlReaderTakesOnEachAccount) {
  // Changing identity needs root, so this test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change identity";
  using namespace std::string_literals;
  testing::TempDir dir;
  // Others may pass through the folder, so the account 65534 can reach the files inside.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
  testing::write_file(dir / "theirs", "ssh-ed25519 AAAAX them\n");
  testing::write_file(dir / "roots", "secret\n");
  // "theirs" belongs to 65534 and is readable only by its owner. "roots" stays root's, owner-read
  // only.
  ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
  fs::permissions(dir / "theirs", fs::perms::owner_read);
  fs::permissions(dir / "roots", fs::perms::owner_read);
  std::string request;
  const auto field = [&](const std::string& value) { request += value + '\0'; };
  // Both requests list both files. As nobody, "theirs" reads and "roots" is bad. As root again,
  // both read, so the reader regained root after the first account.
  for (const std::string name : {"nobody", "root"}) {
    const std::string uid = name == "root" ? "0" : "65534";
    for (const std::string& value :
         {uid, uid, name, std::string("2"), (dir / "theirs").string(), (dir / "roots").string()}) {
      field(value);
    }
  }
  auto run =
      util::run_process({"perl", "-e", std::string(PERL_READER_PROGRAM), "100", "5", "0"}, request);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->err, "");
  // The first account's two records and end, then the second account's two records and end.
  EXPECT_EQ(run->out,
            "ok\0ssh-ed25519 AAAAX them\n\0bad\0end\0"
            "ok\0ssh-ed25519 AAAAX them\n\0ok\0secret\n\0end\0"s);
}

}  // namespace
}  // namespace tarnwick::executor::key_files
