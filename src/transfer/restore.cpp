/*
 * Reads an export file into a Dump and replaces the store's contents with it. read_export_file
 * caps the size, requires valid UTF-8 and parses through parse_dump, touching no store.
 * replace_everything first runs check_dump over every hex value and sealed cell. Then, inside one
 * transaction, write_dump deletes everything and inserts the meta values, the keyring, the tabs in
 * file order, and each tab's servers with their users, keys and history. Any error returns before
 * the commit.
 */
#include <fmt/core.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/key_body.hpp"
#include "store/queries.hpp"
#include "transfer/hex.hpp"
#include "transfer/transfer.hpp"
#include "util/file.hpp"
#include "util/utf8.hpp"
#include "vault/crypto.hpp"

namespace tarnwick::transfer {
namespace {

namespace fs = std::filesystem;

util::Result<std::string> read_whole_file(const fs::path& path) {
  auto failed = [&](util::Error cause) {
    return util::fail(fmt::format("reading {}", path.string()), std::move(cause));
  };
  // util::read_file is handed the MAX_EXPORT_FILE cap.
  auto text = util::read_file(path, MAX_EXPORT_FILE);
  if (!text) return failed(std::move(text.error()));
  if (!util::is_valid_utf8(*text)) return failed(util::Error("the file is not valid UTF-8"));
  return text;
}

// Keeps an absent value apart from a bad one: no text gives an empty optional, and bad hex gives
// the error from from_hex.
util::Result<std::optional<store::Blob>> decode(const std::optional<std::string>& hex) {
  if (!hex) return std::nullopt;
  auto bytes = from_hex(*hex);
  if (!bytes) return std::unexpected(bytes.error());
  return std::optional<store::Blob>(std::move(*bytes));
}

// A sealed cell holds at least its nonce and tag: a shorter one can never be opened, and the
// server would be skipped without a word whenever its password is needed.
util::Status check_sealed(const std::optional<store::Blob>& cell, std::string_view whose) {
  // An absent cell passes; only a present cell shorter than the vault's overhead fails.
  if (!cell || cell->size() >= vault::CELL_OVERHEAD) return {};
  return util::fail(fmt::format("the sealed sudo password of {} is cut short ({} bytes)", whose,
                                cell->size()));
}

// A salt and a verifier of other lengths than the vault writes let no password unlock.
util::Status check_vault_fields(const store::Blob& salt, const store::Blob& verifier) {
  if (salt.size() != vault::SALT_BYTES) {
    return util::fail(fmt::format("kdf_salt is {} bytes, not the {} of a master password's salt",
                                  salt.size(), vault::SALT_BYTES));
  }
  // The verifier is the fixed verification text sealed, so its size is that text's length plus the
  // cell overhead.
  const std::size_t sealed = vault::CELL_OVERHEAD + vault::VERIFICATION_TEXT.size();
  if (verifier.size() != sealed) {
    return util::fail(fmt::format("verifier is {} bytes, not the {} the vault writes",
                                  verifier.size(), sealed));
  }
  return {};
}

util::Status restore_server(store::Store& store, std::int64_t tab_id, const ServerDump& s) {
  auto sudo_password = decode(s.sudo_password);
  if (!sudo_password) return std::unexpected(sudo_password.error());
  // The password is checked before the server row exists, so a cut-short cell stops the restore
  // before anything of this server is written.
  if (auto whole = check_sealed(*sudo_password, "server " + s.ssh_hostname); !whole) return whole;
  store::ServerRow row;
  // Copies the shared columns through the common base, as dump_server does in the other direction.
  static_cast<store::ServerColumns&>(row) = s;
  row.ssh_hostname = s.ssh_hostname;
  row.ip = s.ip;
  row.sudo_password = std::move(*sudo_password);
  auto server_id = store::restore_server(store, tab_id, row);
  if (!server_id) return std::unexpected(server_id.error());
  for (const UserDump& user : s.users) {
    auto user_id = store::insert_user(store, *server_id, user.name);
    if (!user_id) return std::unexpected(user_id.error());
    for (const std::string& line : user.keys) {
      // The stored key keeps both the body taken from the line and the full line.
      auto inserted = store::insert_authorized_key(store, *user_id, store::key_body_of(line), line);
      // The first failed insert ends the restore of this server. Rows already written remain until
      // the caller's transaction is dropped.
      if (!inserted) return inserted;
    }
  }
  for (const HistoryDump& sample : s.history) {
    auto inserted = store::restore_history(store, {.server_id = *server_id,
                                                   .date = sample.date,
                                                   .security = sample.security,
                                                   .updates = sample.updates,
                                                   .reboot = sample.reboot});
    if (!inserted) return inserted;
  }
  return {};
}

// Every hex value and sealed cell of the file, in the order a restore writes them: checked
// before the store is touched, so that a failed write is the store's own.
util::Status check_dump(const Dump& dump) {
  // The vault fields are checked only when both are present. With just one of them, neither is
  // checked, and write_dump writes neither.
  if (dump.kdf_salt && dump.verifier) {
    auto salt = from_hex(*dump.kdf_salt);
    if (!salt) return std::unexpected(salt.error());
    auto verifier = from_hex(*dump.verifier);
    if (!verifier) return std::unexpected(verifier.error());
    if (auto shaped = check_vault_fields(*salt, *verifier); !shaped) return shaped;
  }
  for (const TabDump& tab : dump.tabs) {
    auto sudo_password = decode(tab.sudo_password);
    if (!sudo_password) return std::unexpected(sudo_password.error());
    if (auto whole = check_sealed(*sudo_password, "tab " + tab.name); !whole) return whole;
    for (const ServerDump& s : tab.servers) {
      auto server_password = decode(s.sudo_password);
      if (!server_password) return std::unexpected(server_password.error());
      if (auto whole = check_sealed(*server_password, "server " + s.ssh_hostname); !whole) {
        return whole;
      }
    }
  }
  return {};
}

// Everything but the transaction itself; an error leaves the rollback to the caller.
util::Status write_dump(store::Store& store, const Dump& dump) {
  // Clearing comes first, so the rows inserted below are all that remain after the commit.
  if (auto deleted = store::delete_everything(store); !deleted) return deleted;

  if (dump.kdf_salt && dump.verifier) {
    auto salt = from_hex(*dump.kdf_salt);
    if (!salt) return std::unexpected(salt.error());
    if (auto s = store::meta_insert(store, "kdf_salt", *salt); !s) return s;
    auto verifier = from_hex(*dump.verifier);
    if (!verifier) return std::unexpected(verifier.error());
    if (auto shaped = check_vault_fields(*salt, *verifier); !shaped) return shaped;
    if (auto s = store::meta_insert(store, "verifier", *verifier); !s) return s;
  }
  // Always written, as the single byte '1' or '0', which dump_store reads back.
  const store::Blob mark{static_cast<unsigned char>(dump.mark_missing ? '1' : '0')};
  if (auto s = store::meta_insert(store, "mark_missing", mark); !s) return s;

  for (const KeyDump& key : dump.keyring) {
    auto id = store::insert_key(store, key.name, key.algo, key.body, key.comment);
    if (!id) return std::unexpected(id.error());
  }

  // Tabs get ordinals 0, 1, 2 and so on, in the order of the file.
  std::int64_t ordinal = 0;
  for (const TabDump& tab : dump.tabs) {
    auto sudo_password = decode(tab.sudo_password);
    if (!sudo_password) return std::unexpected(sudo_password.error());
    if (auto whole = check_sealed(*sudo_password, "tab " + tab.name); !whole) return whole;
    const store::TabRow row{.id = 0,
                            .name = tab.name,
                            .ssh_user = tab.ssh_user,
                            .sudo = tab.sudo,
                            .sudo_password = std::move(*sudo_password),
                            .self_key = tab.self_key};
    auto tab_id = store::restore_tab(store, ordinal++, row);
    if (!tab_id) return std::unexpected(tab_id.error());
    for (const ServerDump& server : tab.servers) {
      if (auto s = restore_server(store, *tab_id, server); !s) return s;
    }
  }
  return {};
}

}  // namespace

util::Result<Dump> read_export_file(const fs::path& path) {
  // A default ReadWatch has a stop token that never stops and no report callback.
  return read_export_file(path, ReadWatch{});
}

util::Result<Dump> read_export_file(const fs::path& path, const ReadWatch& watch) {
  auto text = read_whole_file(path);
  if (!text) return std::unexpected(text.error());
  return parse_dump(*text, watch);
}

util::Status replace_everything(store::Store& store, const Dump& dump) {
  // Runs before the transaction, so a fault in the file is reported without the store's path and
  // with the store untouched.
  if (auto checked = check_dump(dump); !checked) return checked;
  const auto failed = [&](util::Error cause) {
    return util::fail("writing " + store.path().string(), std::move(cause));
  };
  auto transaction = store::Transaction::begin(store);
  if (!transaction) return failed(std::move(transaction.error()));
  // Returning on an error skips the commit, so the transaction goes out of scope uncommitted.
  if (auto written = write_dump(store, dump); !written) return failed(std::move(written.error()));
  if (auto committed = transaction->commit(); !committed) {
    return failed(std::move(committed.error()));
  }
  return {};
}

util::Result<bool> store_is_empty(store::Store& store) {
  // Only tabs are counted, so a store holding keyring keys or meta values but no tab counts as
  // empty.
  auto count = store::count_all_tabs(store);
  if (!count) return std::unexpected(count.error());
  return *count == 0;
}

}  // namespace tarnwick::transfer
