#include "store/store_lock.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.hpp"

namespace tarnwick::store {
namespace {

// Every interface holds the store shared; a restore needs it alone, from the command line or
// from inside an interface, and is refused at once while another interface holds it.
TEST(StoreLock, ARestoreNeedsTheStoreAlone) {
  testing::TempDir dir;
  auto mine = StoreLock::shared(dir.path());
  ASSERT_TRUE(mine) << mine.error().chain();
  // Alone: the interface's restore may go on, and nothing else gets in meanwhile.
  ASSERT_TRUE(mine->make_exclusive());
  EXPECT_FALSE(StoreLock::exclusive(dir.path()));
  ASSERT_TRUE(mine->make_shared());

  {
    auto other = StoreLock::shared(dir.path());
    ASSERT_TRUE(other) << other.error().chain();
    // The file names the interface that started last: here this process, which is not named.
    auto refused = mine->make_exclusive();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain(), "another tarnwick is running on this store; quit it first");
    auto command_line = StoreLock::exclusive(dir.path());
    ASSERT_FALSE(command_line);
    EXPECT_EQ(command_line.error().chain(), "tarnwick is running on this store (process " +
                                                std::to_string(::getpid()) + "); quit it first");
  }
  // The refused conversion kept the shared hold.
  EXPECT_FALSE(StoreLock::exclusive(dir.path()));
  ASSERT_TRUE(mine->make_exclusive());
}

}  // namespace
}  // namespace tarnwick::store
