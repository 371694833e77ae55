/*
 * Keeps the master password's salt and verifier in the store's meta table and checks typed
 * passwords against them. A key is derived from the password and the stored salt. It is proven by
 * opening the verifier and comparing the plaintext with VERIFICATION_TEXT. set_master_password and
 * change_master_password derive a fresh salt and seal a new verifier before touching the store,
 * then write both inside one transaction. change_master_password also re-seals the tab and server
 * sudo cells through reseal, which reads each table with a store query and writes each row back
 * through that table's setter. The returned MasterKey is what callers pass to the remaining
 * functions.
 */
#include "vault/vault.hpp"

#include <vector>

#include "store/queries.hpp"

namespace tarnwick::vault {
namespace {

// These are the meta key names. A store holding its rows under other names fails unlock_vault with
// "no master password is set" or "missing verifier".
constexpr std::string_view KDF_SALT = "kdf_salt";
constexpr std::string_view VERIFIER = "verifier";

// The verifier opens under the key and holds exactly the verification text.
bool verifier_matches(const MasterKey& key, const store::Blob& verifier) {
  // Any failure to open counts as a mismatch rather than an error, whether the key is wrong or the
  // cell was altered.
  auto text = open_secret(key, verifier);
  if (!text) return false;
  return text->equals(util::SecretBytes(VERIFICATION_TEXT));
}

// Opens every cell with the old key and writes it back sealed under the new one. All cells
// of a table are read before the first is rewritten.
util::Status reseal(store::Store& store, const MasterKey& old_key, const MasterKey& new_key,
                    util::Result<std::vector<store::SealedCell>> (*read)(store::Store&),
                    util::Status (*write)(store::Store&, std::int64_t,
                                          const std::optional<store::Blob>&)) {
  auto cells = read(store);
  if (!cells) return std::unexpected(std::move(cells.error()));
  for (const auto& row : *cells) {
    // The first cell that fails to open or seal stops the loop and returns its error. Rows already
    // rewritten stay changed unless the caller's transaction is dropped uncommitted.
    auto plain = open_secret(old_key, row.cell);
    if (!plain) return std::unexpected(std::move(plain.error()));
    auto sealed = seal_secret(new_key, plain->view());
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    // Each row is written back by its id, with the new cell wrapped in the optional the setter
    // takes.
    if (auto written = write(store, row.id, std::optional<store::Blob>(std::move(*sealed)));
        !written) {
      return written;
    }
  }
  return {};
}

}  // namespace

util::Result<MasterKey> set_master_password(store::Store& store, std::string_view password) {
  // Each call takes a new random salt, so setting the same password twice still gives different
  // keys and verifiers.
  const store::Blob salt = random_salt();
  auto key = derive_vault_key(password, salt);
  if (!key) return key;
  // The verifier is sealed before the transaction begins, so a derivation or sealing failure
  // leaves the store untouched.
  auto verifier = seal_secret(*key, VERIFICATION_TEXT);
  if (!verifier) return std::unexpected(std::move(verifier.error()));
  // A salt stored without its verifier would leave a store that can never be unlocked.
  auto tx = store::Transaction::begin(store);
  if (!tx) return std::unexpected(std::move(tx.error()));
  // An early return here drops tx without commit, which rolls back the salt as well.
  if (auto s = store::meta_upsert(store, KDF_SALT, salt); !s) {
    return std::unexpected(std::move(s.error()));
  }
  if (auto s = store::meta_upsert(store, VERIFIER, *verifier); !s) {
    return std::unexpected(std::move(s.error()));
  }
  if (auto s = tx->commit(); !s) return std::unexpected(std::move(s.error()));
  return key;
}

util::Result<MasterKey> unlock_vault(store::Store& store, std::string_view password) {
  // The salt is looked up first, so a store with neither row reports "no master password is set".
  auto salt = store::meta_get(store, KDF_SALT);
  if (!salt) return std::unexpected(std::move(salt.error()));
  if (!salt->has_value()) return util::fail("no master password is set");
  auto verifier = store::meta_get(store, VERIFIER);
  if (!verifier) return std::unexpected(std::move(verifier.error()));
  if (!verifier->has_value()) return util::fail("missing verifier");
  // The costly derivation runs only after both meta rows are found.
  auto key = derive_vault_key(password, **salt);
  if (!key) return key;
  // A corrupted verifier gives the same message as a wrong password, because verifier_matches
  // cannot tell them apart.
  if (!verifier_matches(*key, **verifier)) return util::fail("wrong master password");
  return key;
}

util::Result<bool> master_password_changed(store::Store& store, const MasterKey& key) {
  auto verifier = store::meta_get(store, VERIFIER);
  if (!verifier) return std::unexpected(std::move(verifier.error()));
  // A missing verifier yields false rather than an error.
  return verifier->has_value() && !verifier_matches(key, **verifier);
}

util::Result<std::optional<util::SecretBytes>> effective_sudo_password(store::Store& store,
                                                                       const MasterKey& key,
                                                                       std::int64_t server_id) {
  // The query chooses between the server's own cell and its tab's. No cell at all is an empty
  // optional, while a cell that does not open as UTF-8 text fails the whole call.
  auto cell = store::effective_sudo_cell(store, server_id);
  if (!cell) return std::unexpected(std::move(cell.error()));
  if (!cell->has_value()) return std::optional<util::SecretBytes>();
  auto password = open_secret_text(key, **cell);
  if (!password) return std::unexpected(std::move(password.error()));
  return std::optional<util::SecretBytes>(std::move(*password));
}

util::Result<UnopenableCells> unopenable_cells(store::Store& store, const MasterKey& key) {
  auto tabs = store::sealed_tab_cells(store);
  if (!tabs) return std::unexpected(std::move(tabs.error()));
  auto servers = store::sealed_server_cells(store);
  if (!servers) return std::unexpected(std::move(servers.error()));
  UnopenableCells found;
  // A failed open only records the id and drops the error, so the scan goes on and one call lists
  // every unopenable cell in both tables.
  for (const store::SealedCell& row : *tabs) {
    if (!open_secret_text(key, row.cell)) found.tabs.push_back(row.id);
  }
  for (const store::SealedCell& row : *servers) {
    if (!open_secret_text(key, row.cell)) found.servers.push_back(row.id);
  }
  return found;
}

util::Result<MasterKey> change_master_password(store::Store& store, const MasterKey& old_key,
                                               std::string_view new_password) {
  const store::Blob salt = random_salt();
  // As in set_master_password, the new key and verifier are made outside the transaction, so their
  // failures change nothing.
  auto new_key = derive_vault_key(new_password, salt);
  if (!new_key) return new_key;
  auto verifier = seal_secret(*new_key, VERIFICATION_TEXT);
  if (!verifier) return std::unexpected(std::move(verifier.error()));

  // Dropping the transaction without commit() rolls every statement below back.
  auto tx = store::Transaction::begin(store);
  if (!tx) return std::unexpected(std::move(tx.error()));
  // Tabs are re-sealed before servers. Any cell that does not open under old_key aborts the whole
  // change, and unopenable_cells lists such cells beforehand.
  if (auto s =
          reseal(store, old_key, *new_key, store::sealed_tab_cells, store::set_tab_sudo_password);
      !s) {
    return std::unexpected(std::move(s.error()));
  }
  if (auto s = reseal(store, old_key, *new_key, store::sealed_server_cells,
                      store::set_server_sudo_password);
      !s) {
    return std::unexpected(std::move(s.error()));
  }
  // The salt and verifier are replaced in the same transaction as the cells, so after commit all
  // of them belong to new_key.
  if (auto s = store::meta_upsert(store, KDF_SALT, salt); !s) {
    return std::unexpected(std::move(s.error()));
  }
  if (auto s = store::meta_upsert(store, VERIFIER, *verifier); !s) {
    return std::unexpected(std::move(s.error()));
  }
  if (auto s = tx->commit(); !s) return std::unexpected(std::move(s.error()));
  return new_key;
}

}  // namespace tarnwick::vault
