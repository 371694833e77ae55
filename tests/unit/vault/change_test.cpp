/*
 * Tests changing the master password on a store file. The salt and verifier in the meta table must
 * be replaced, and every sealed tab and server cell, deleted rows included, must be re-sealed
 * under the new key. Any failure must leave the database and its write-ahead log byte for byte as
 * they were. Helpers take snapshots of the store as sorted row strings and as raw file bytes, so
 * the before and after states compare directly. The fixture sets an old password first and seals
 * the test secrets with the key it yields.
 */
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "store/queries.hpp"
#include "unit/vault/store_fixture.hpp"
#include "vault/vault.hpp"

namespace tarnwick::vault {
namespace {

// Writes lower-case hex, two digits per byte with the high nibble first, so the byte 0x3f becomes
// "3f".
std::string hex(const void* data, std::size_t size) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    out += DIGITS[p[i] >> 4];
    out += DIGITS[p[i] & 15];
  }
  return out;
}

// Every row of every table, each column with its storage class, sorted.
std::vector<std::string> all_rows(store::Store& store) {
  // Tables are listed from sqlite_master, skipping SQLite's internal ones, so a new table is
  // covered without editing the test.
  std::vector<std::string> tables;
  SQLite::Statement list(store.db(),
                         "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                         "'sqlite_%'");
  while (list.executeStep()) tables.push_back(list.getColumn(0).getString());
  std::vector<std::string> rows;
  for (const auto& table : tables) {
    SQLite::Statement query(store.db(), "SELECT * FROM \"" + table + "\"");
    while (query.executeStep()) {
      std::string row = table;
      for (int i = 0; i < query.getColumnCount(); ++i) {
        const auto column = query.getColumn(i);
        row += ' ';
        row += std::to_string(column.getType());
        row += ':';
        // Each column is recorded as its type code plus the hex of the bytes SQLite returns for
        // it, so a value that keeps its bytes but changes type still shows up.
        row += hex(column.getBlob(), static_cast<std::size_t>(column.getBytes()));
      }
      rows.push_back(row);
    }
  }
  // Sorting makes the snapshot independent of row and table order, so only the content is
  // compared.
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as bytes; a file that cannot be opened gives an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The database file together with its write-ahead log, if any.
std::string store_files(const std::filesystem::path& path) {
  // When there is no write-ahead log the part after the separator is empty, and the snapshot still
  // compares.
  return file_bytes(path) + "|" + file_bytes(path.string() + "-wal");
}

store::Blob meta(store::Store& store, std::string_view key) {
  auto value = store::meta_get(store, key);
  // A read error or a missing row fails the current test but still returns an empty blob, so the
  // caller compares against that instead of crashing.
  EXPECT_TRUE(value && value->has_value()) << key;
  return value && value->has_value() ? **value : store::Blob{};
}

std::vector<unsigned char> key_bytes(const MasterKey& key) {
  return {key.data(), key.data() + KEY_BYTES};
}

std::map<std::int64_t, store::Blob> cells_by_id(
    const util::Result<std::vector<store::SealedCell>>& cells) {
  EXPECT_TRUE(cells);
  std::map<std::int64_t, store::Blob> out;
  if (cells) {
    // Maps each row id to its sealed cell; a failed read fails the test and gives an empty map.
    for (const auto& c : *cells) out[c.id] = c.cell;
  }
  return out;
}

class ChangeMasterPassword : public testing::StoreFile {
 protected:
  void SetUp() override {
    StoreFile::SetUp();
    // Every test starts with the old password set. old_key_ is the key it yields; it seals the
    // fixture secrets and is used to check that re-sealed cells no longer open with it.
    auto key = set_master_password(store(), "old password");
    ASSERT_TRUE(key) << key.error().chain();
    old_key_ = *key;
  }

  std::int64_t add_tab(std::string_view name, std::optional<std::string_view> sudo_password) {
    auto id = store::create_tab(store(), name);
    EXPECT_TRUE(id);
    if (sudo_password) {
      EXPECT_TRUE(store::set_tab_sudo_password(store(), *id, seal(*sudo_password)));
    }
    // Returns 0 when creation failed, so the test keeps running after the recorded failure.
    return id ? *id : 0;
  }

  std::int64_t add_server(std::int64_t tab, std::string_view host,
                          std::optional<std::string_view> sudo_password) {
    auto id = store::insert_server(store(), tab, host, "192.0.2.1");
    EXPECT_TRUE(id);
    if (sudo_password) {
      EXPECT_TRUE(store::set_server_sudo_password(store(), *id, seal(*sudo_password)));
    }
    return id ? *id : 0;
  }

  store::Blob seal(std::string_view text) {
    auto cell = seal_secret(old_key_, text);
    EXPECT_TRUE(cell);
    return cell ? *cell : store::Blob{};
  }

  MasterKey old_key_;
};

TEST_F(ChangeMasterPassword, WithoutSealedPasswordsOnlySaltAndVerifierChange) {
  add_server(add_tab("plain", std::nullopt), "host", std::nullopt);
  const auto salt = meta(store(), "kdf_salt");
  const auto verifier = meta(store(), "verifier");
  auto rows = all_rows(store());

  auto new_key = change_master_password(store(), old_key_, "new password");
  ASSERT_TRUE(new_key) << new_key.error().chain();

  EXPECT_NE(meta(store(), "kdf_salt"), salt);
  EXPECT_NE(meta(store(), "verifier"), verifier);
  // The meta rows hold the salt and verifier, which must change; removing them from both snapshots
  // checks that nothing else in the store changed.
  std::erase_if(rows, [](const std::string& r) { return r.starts_with("meta"); });
  auto after = all_rows(store());
  std::erase_if(after, [](const std::string& r) { return r.starts_with("meta"); });
  EXPECT_EQ(after, rows);

  auto old_unlock = unlock_vault(store(), "old password");
  ASSERT_FALSE(old_unlock);
  EXPECT_EQ(old_unlock.error().chain(), "wrong master password");
  auto new_unlock = unlock_vault(store(), "new password");
  ASSERT_TRUE(new_unlock) << new_unlock.error().chain();
  // The returned key equals the one a fresh unlock derives, so callers can keep using it without
  // unlocking again.
  EXPECT_EQ(key_bytes(*new_unlock), key_bytes(*new_key));
}

TEST_F(ChangeMasterPassword, ResealsEveryCellDeletedRowsIncluded) {
  const auto live_tab = add_tab("live", "tab secret");
  const auto deleted_tab = add_tab("deleted", "deleted tab secret");
  const auto own = add_server(live_tab, "own", "server secret");
  const auto gone = add_server(live_tab, "gone", "deleted server secret");
  const auto inherits = add_server(live_tab, "inherits", std::nullopt);
  // Plaintexts are re-sealed as bytes, whatever they hold.
  const auto raw = add_server(deleted_tab, "raw", "not \xff utf-8");
  ASSERT_TRUE(store::delete_server(store(), gone));
  ASSERT_TRUE(store::delete_tab(store(), deleted_tab));

  // The counts include the deleted tab and the deleted server. The inheriting server has no cell
  // of its own, so three servers hold cells.
  const auto tabs_before = cells_by_id(store::sealed_tab_cells(store()));
  const auto servers_before = cells_by_id(store::sealed_server_cells(store()));
  ASSERT_EQ(tabs_before.size(), 2u);
  ASSERT_EQ(servers_before.size(), 3u);

  auto new_key = change_master_password(store(), old_key_, "new password");
  ASSERT_TRUE(new_key) << new_key.error().chain();

  const std::map<std::int64_t, std::string> tab_texts = {{live_tab, "tab secret"},
                                                         {deleted_tab, "deleted tab secret"}};
  const std::map<std::int64_t, std::string> server_texts = {
      {own, "server secret"}, {gone, "deleted server secret"}, {raw, "not \xff utf-8"}};
  struct Table {
    std::map<std::int64_t, store::Blob> before;
    std::map<std::int64_t, store::Blob> after;
    std::map<std::int64_t, std::string> texts;
  };
  const Table tables[] = {
      {tabs_before, cells_by_id(store::sealed_tab_cells(store())), tab_texts},
      {servers_before, cells_by_id(store::sealed_server_cells(store())), server_texts},
  };
  for (const auto& table : tables) {
    ASSERT_EQ(table.after.size(), table.before.size());
    for (const auto& [id, cell] : table.after) {
      SCOPED_TRACE("row " + std::to_string(id));
      // A fresh nonce makes each cell differ, while its size (nonce plus plaintext plus tag) stays
      // the same because the plaintext is unchanged.
      EXPECT_NE(cell, table.before.at(id));
      EXPECT_EQ(cell.size(), table.before.at(id).size());
      auto opened = open_secret(*new_key, cell);
      ASSERT_TRUE(opened) << opened.error().chain();
      EXPECT_EQ(opened->view(), table.texts.at(id));
      EXPECT_FALSE(open_secret(old_key_, cell));
    }
  }

  // The inheriting server resolves through its tab, whose cell must now open with the new key.
  auto inherited = effective_sudo_password(store(), *new_key, inherits);
  ASSERT_TRUE(inherited && inherited->has_value());
  EXPECT_EQ((*inherited)->view(), "tab secret");
}

TEST_F(ChangeMasterPassword, SamePasswordStillChangesSaltVerifierAndCells) {
  const auto tab = add_tab("t", "tab secret");
  const auto salt = meta(store(), "kdf_salt");
  const auto verifier = meta(store(), "verifier");
  const auto cells = cells_by_id(store::sealed_tab_cells(store()));

  auto new_key = change_master_password(store(), old_key_, "old password");
  ASSERT_TRUE(new_key) << new_key.error().chain();

  EXPECT_NE(meta(store(), "kdf_salt"), salt);
  EXPECT_NE(meta(store(), "verifier"), verifier);
  // Even with the same password, the new random salt derives a different key, so every cell is
  // re-sealed.
  EXPECT_NE(key_bytes(*new_key), key_bytes(old_key_));
  const auto after = cells_by_id(store::sealed_tab_cells(store()));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after.at(tab), cells.at(tab));
  auto unlocked = unlock_vault(store(), "old password");
  ASSERT_TRUE(unlocked) << unlocked.error().chain();
  EXPECT_EQ(key_bytes(*unlocked), key_bytes(*new_key));
}

// Each case spoils the store so that the change fails after the tab cells (read first) were
// already rewritten inside the transaction.
TEST_F(ChangeMasterPassword, AnyFailureLeavesTheStoreExactlyAsBefore) {
  const auto tab = add_tab("t", "tab secret");
  add_tab("other", "other tab secret");
  const auto good = add_server(tab, "good", "server secret");
  const auto spoiled = add_server(tab, "spoiled", "spoiled secret");

  struct Case {
    std::string name;
    std::function<void()> spoil;
    std::string error;
    bool whole = true;  // the error is exactly this text, not a store error containing it
  };
  store::Blob flipped = seal("spoiled secret");
  // Byte 30 lies past the 24-byte nonce, inside the ciphertext of this 14-byte secret, so the cell
  // keeps its length but fails authentication.
  flipped[30] ^= 0x01;
  // The cases run in order on the same store, and their spoiling is never undone. Each later case
  // overwrites the spoiled server's cell, and the last one reseals it properly so that only the
  // verifier update fails.
  const Case cases[] = {
      {"corrupt server cell",
       [&] { ASSERT_TRUE(store::set_server_sudo_password(store(), spoiled, flipped)); },
       "wrong master password or corrupt cell"},
      {"truncated server cell",
       [&] { ASSERT_TRUE(store::set_server_sudo_password(store(), spoiled, store::Blob(20, 7))); },
       "sealed cell is truncated"},
      {"cell sealed under another key",
       [&] {
         // Sealed under a separately constructed key, the cell does not authenticate under
         // old_key_.
         MasterKey other;
         auto cell = seal_secret(other, "x");
         ASSERT_TRUE(cell);
         ASSERT_TRUE(store::set_server_sudo_password(store(), spoiled, *cell));
       },
       "wrong master password or corrupt cell"},
      {"verifier write refused",
       [&] {
         ASSERT_TRUE(store::set_server_sudo_password(store(), spoiled, seal("spoiled secret")));
         // The trigger aborts the update of the existing verifier row, which comes after the cells
         // were re-sealed. The store reports its own error containing this message, hence the
         // substring check.
         ASSERT_TRUE(store().execute(
             "CREATE TRIGGER refuse_verifier BEFORE UPDATE ON meta WHEN NEW.key = 'verifier' "
             "BEGIN SELECT RAISE(ABORT, 'disk is full'); END;"));
       },
       "disk is full", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    // The snapshots are taken after spoiling, so the comparison covers only what the failed change
    // did.
    const auto rows = all_rows(store());
    const auto files = store_files(path());

    auto result = change_master_password(store(), old_key_, "new password");
    ASSERT_FALSE(result);
    if (c.whole) {
      EXPECT_EQ(result.error().chain(), c.error);
    } else {
      EXPECT_NE(result.error().chain().find(c.error), std::string::npos) << result.error().chain();
    }

    EXPECT_EQ(all_rows(store()), rows);
    // Comparing raw file bytes, the write-ahead log included, checks that the aborted transaction
    // left no trace even on disk.
    EXPECT_EQ(store_files(path()), files);
    auto unlocked = unlock_vault(store(), "old password");
    ASSERT_TRUE(unlocked) << unlocked.error().chain();
    // The old password still unlocks to the same key, and the untouched server's secret still
    // opens with it.
    EXPECT_EQ(key_bytes(*unlocked), key_bytes(old_key_));
    auto kept = effective_sudo_password(store(), old_key_, good);
    ASSERT_TRUE(kept && kept->has_value());
    EXPECT_EQ((*kept)->view(), "server secret");
  }
}

}  // namespace
}  // namespace tarnwick::vault
