/*
 * Tests read_file: whole reads of binary content past one read's size, the system's reason as the
 * bare error text, the refusal of anything but a regular file, and an optional byte limit. The
 * sparse-file case shows that the limit is checked against the file's size before any data is
 * read.
 */
#include "util/file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/temp_dir.hpp"

namespace tarnwick::util {
namespace {

// 200,000 bytes take more than one read; the NUL at index 7 and the 0xff at the end show that
// every byte comes back unchanged.
TEST(ReadFile, ReadsEveryByteOfAFileLargerThanOneRead) {
  testing::TempDir dir;
  std::string content(200'000, 'x');
  content[7] = '\0';
  content.back() = '\xff';
  testing::write_file(dir / "big", content);
  auto read = read_file(dir / "big");
  ASSERT_TRUE(read) << read.error().chain();
  EXPECT_EQ(*read, content);
}

TEST(ReadFile, ReportsTheSystemsReason) {
  testing::TempDir dir;
  auto missing = read_file(dir / "missing");
  ASSERT_FALSE(missing);
  // The error text is the system's message alone, with no path in front of it.
  EXPECT_EQ(missing.error().chain(), "No such file or directory");
  auto directory = read_file(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().chain(), "Is a directory");
}

// What is not a regular file is refused at once: a FIFO without a writer would block the
// reader, a device would never end.
TEST(ReadFile, OnlyRegularFilesAreRead) {
  testing::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  for (const std::filesystem::path& path : {dir / "fifo", std::filesystem::path("/dev/zero")}) {
    auto read = read_file(path);
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.error().chain(), "not a regular file") << path;
  }
  // Both refusals have to come back promptly; five seconds is a wide bound for a check that reads
  // no data.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(ReadFile, AFileLargerThanTheLimitIsRefused) {
  testing::TempDir dir;
  testing::write_file(dir / "ten", "0123456789");
  // The limit is inclusive: 10 bytes pass at a limit of 10 and are refused at 9.
  EXPECT_EQ(read_file(dir / "ten", 10).value(), "0123456789");
  auto over = read_file(dir / "ten", 9);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().chain(), "larger than 9 bytes");
  // A sparse file: its size is refused before anything is read.
  testing::write_file(dir / "sparse", "");
  // The file gets 2^30 + 1 bytes of holes, one byte over a 1 GiB limit, and the message gives that
  // limit in MiB (2^30 bytes = 1024 MiB), while the 9-byte limit above was given in bytes.
  ASSERT_EQ(::truncate((dir / "sparse").c_str(), (off_t{1} << 30) + 1), 0);
  auto sparse = read_file(dir / "sparse", std::size_t{1} << 30);
  ASSERT_FALSE(sparse);
  EXPECT_EQ(sparse.error().chain(), "larger than 1024 MiB");
}

}  // namespace
}  // namespace tarnwick::util
