#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "store/store.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"
#include "vault/crypto.hpp"

// The master password: setting, checking and changing it, and opening the sudo passwords
// sealed under its key. Meta "kdf_salt" holds the salt; meta "verifier" the sealed
// verification text.
namespace tarnwick::vault {

// Sets a master password on a store that has none: a new salt and verifier. Returns its key.
[[nodiscard]] util::Result<MasterKey> set_master_password(store::Store& store,
                                                          std::string_view password);

// The key of the typed password if it matches the stored verifier. Fails with "no master
// password is set", "missing verifier" or "wrong master password".
[[nodiscard]] util::Result<MasterKey> unlock_vault(store::Store& store, std::string_view password);

// Whether the store's verifier is one the key does not open: another program changed the
// master password since the key was made.
[[nodiscard]] util::Result<bool> master_password_changed(store::Store& store,
                                                         const MasterKey& key);

// The server's own sudo password, else its tab's default, else none (not an error).
[[nodiscard]] util::Result<std::optional<util::SecretBytes>> effective_sudo_password(
    store::Store& store, const MasterKey& key, std::int64_t server_id);

// The tabs and servers (by id, deleted rows included) whose sealed sudo password the key does
// not open as a password: sealed under another key, altered, or not UTF-8 once opened.
struct UnopenableCells {
  std::vector<std::int64_t> tabs;
  std::vector<std::int64_t> servers;

  bool empty() const { return tabs.empty() && servers.empty(); }
  bool operator==(const UnopenableCells&) const = default;
};
[[nodiscard]] util::Result<UnopenableCells> unopenable_cells(store::Store& store,
                                                            const MasterKey& key);

// Re-seals every stored sudo password (deleted tabs and servers included) under the key of
// the new password, with a new salt and verifier, in one transaction: on any error nothing
// in the store changes. Returns the new key.
[[nodiscard]] util::Result<MasterKey> change_master_password(store::Store& store,
                                                             const MasterKey& old_key,
                                                             std::string_view new_password);

}  // namespace tarnwick::vault
