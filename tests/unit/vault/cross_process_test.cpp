/*
 * Runs the seal helper as a separate process. The helper sets a master password and seals a tab
 * and a server sudo password into the fixture's store file; this process then unlocks the same
 * file and checks that both secrets open to the same bytes. Non-ASCII bytes in the master and
 * server passwords make both processes derive keys from identical input.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "store/queries.hpp"
#include "support/store_reads.hpp"
#include "unit/vault/store_fixture.hpp"
#include "vault/vault.hpp"

// posix_spawn takes the environment explicitly; passing environ gives the helper this process's
// environment.
extern char** environ;

namespace tarnwick::vault {
namespace {

using CrossProcess = testing::StoreFile;

// A store written by another process is read here: nothing of the sealing may depend on
// state that lives only in the process that sealed.
TEST_F(CrossProcess, CellsSealedByAnotherProcessOpenHere) {
  const std::string db = path().string();
  const std::string master = "master \xc3\xa9";
  const std::string tab_password = "tab sudo";
  const std::string server_password = "server sudo \xe2\x9c\x93";
  // The helper path also serves as argv[0]. argv must end with a null pointer, and data() gives
  // the mutable char pointers posix_spawn expects, valid while args stays alive.
  std::vector<std::string> args = {VAULT_SEAL_HELPER, db, master, tab_password, server_password};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, VAULT_SEAL_HELPER, nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  auto key = unlock_vault(store(), master);
  ASSERT_TRUE(key) << key.error().chain();
  auto tabs = store::load_tabs(store());
  ASSERT_TRUE(tabs);
  ASSERT_EQ(tabs->size(), 1u);
  auto servers = tarnwick::testing::load_servers(store(), tabs->front().id);
  ASSERT_TRUE(servers);
  ASSERT_EQ(servers->size(), 1u);

  auto password = effective_sudo_password(store(), *key, servers->front().id);
  ASSERT_TRUE(password) << password.error().chain();
  ASSERT_TRUE(password->has_value());
  EXPECT_EQ((*password)->view(), server_password);

  auto tab_cells = store::sealed_tab_cells(store());
  ASSERT_TRUE(tab_cells);
  ASSERT_EQ(tab_cells->size(), 1u);
  auto tab_opened = open_secret_text(*key, tab_cells->front().cell);
  ASSERT_TRUE(tab_opened) << tab_opened.error().chain();
  EXPECT_EQ(tab_opened->view(), tab_password);
}

}  // namespace
}  // namespace tarnwick::vault
