#include "util/file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"

namespace tarnwick::util {
namespace {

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
  EXPECT_EQ(missing.error().chain(), "No such file or directory");
  auto directory = read_file(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().chain(), "Is a directory");
}

}  // namespace
}  // namespace tarnwick::util
