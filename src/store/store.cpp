/*
 * Locates the data folder, checks that it belongs to the user, and opens the SQLite store in it.
 * The writable path runs migrations; the read-only path only checks the schema version. A Store
 * owns the connection, caches one compiled statement per SQL text for prepared, and remembers the
 * file's device and inode so check_file can notice the file being swapped. MappedReads raises the
 * memory-map size while a load runs and may lower it after, and Transaction wraps a deferred
 * SQLiteCpp transaction behind calls that return a Result.
 */
#include "store/store.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/migrations.hpp"
#include "util/file.hpp"

namespace tarnwick::store {
namespace fs = std::filesystem;

namespace {

// A statement waits up to this long for another connection's lock before it fails as busy.
constexpr int BUSY_TIMEOUT_MS = 5000;

// Creates a missing database file readable and writable by its owner only; SQLite would
// create it readable by everyone. A file that cannot be created is left to SQLite to report.
void create_private_file(const fs::path& path) {
  const std::string name = path.string();
  // An empty name, ":memory:" and a URI name do not map to a plain file at that path, so there is
  // nothing to create.
  if (name.empty() || name == ":memory:" || name.starts_with("file:")) return;
  // O_EXCL leaves an existing file and its mode alone, and O_NOFOLLOW refuses to create through a
  // link. The umask can narrow 0600 further.
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
}

// SQLite follows a link to a missing file and creates that file, wherever it points and
// readable by everyone.
util::Status refuse_dangling_link(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return {};
  // If the link resolves, or fails for a reason other than a missing target, the open is left to
  // report it.
  if (::stat(path.c_str(), &info) == 0 || errno != ENOENT) return {};
  std::error_code ec;
  const fs::path target = fs::read_symlink(path, ec);
  return util::fail("it is a symbolic link to " + target.string() + ", which does not exist");
}

// The file's device and inode; none when the path is no file of its own (in memory, a URI) or
// names nothing.
std::optional<std::pair<std::uint64_t, std::uint64_t>> identity_of(const fs::path& path) {
  const std::string name = path.string();
  if (name.empty() || name == ":memory:" || name.starts_with("file:")) return std::nullopt;
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) return std::nullopt;
  return std::pair<std::uint64_t, std::uint64_t>(info.st_dev, info.st_ino);
}

// Sets the size of the file's map (0: none); it is a hint SQLite may lower.
void set_map_size(SQLite::Database& db, std::uintmax_t size) noexcept {
  try {
    db.exec("PRAGMA mmap_size = " + std::to_string(size) + ";");
  } catch (const std::exception&) {
    // Without the map SQLite reads as before.
  }
}

util::Error os_error(int code) { return util::Error(std::generic_category().message(code)); }

// Takes the group's and others' bits from the file's mode; the mode before, when it had any.
util::Result<std::optional<unsigned>> drop_others(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    // A missing path has nothing to tighten.
    if (errno == ENOENT) return std::optional<unsigned>();
    return util::fail(path.string(), os_error(errno));
  }
  // Keeps the permission, setuid, setgid and sticky bits. Example: 0644 becomes 0600 and 0644 is
  // returned; 0600 needs no change and gives an empty optional.
  const auto mode = static_cast<unsigned>(info.st_mode & 07777);
  if ((mode & 077) == 0) return std::optional<unsigned>();
  if (::chmod(path.c_str(), static_cast<mode_t>(mode & ~077u)) != 0) {
    return util::fail(path.string(), os_error(errno));
  }
  return std::optional<unsigned>(mode);
}

// Whoever may write the folder may replace the store in it, or the lock beside it; whoever
// owns it may change that at any time.
util::Status check_folder_is_yours(const fs::path& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return util::fail(dir.string(), os_error(errno));
  // Compared with the effective uid, which is the owner files are created with.
  if (info.st_uid != ::geteuid()) {
    return util::fail("the data folder " + dir.string() + " is owned by uid " +
                      std::to_string(info.st_uid) + ", not you (uid " +
                      std::to_string(::geteuid()) + ")");
  }
  // 022 means write permission for group or others; read bits alone pass this check.
  if ((info.st_mode & 022) != 0) {
    return util::fail("the data folder " + dir.string() + " is writable by others: run chmod 700 " +
                      dir.string());
  }
  return {};
}

}  // namespace

util::Result<fs::path> home_dir() {
  // An empty HOME counts as unset.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return fs::path(home);
  }
  if (auto home = util::user_database_home()) return *home;
  return util::fail("could not determine a home directory for config/state");
}

util::Result<fs::path> data_dir() {
#ifdef __APPLE__
  auto home = home_dir();
  if (!home) return home;
  return *home / "Library" / "Application Support" / "qv.nolo.tarnwick";
#else
  // Only an absolute XDG_DATA_HOME is used; a relative one falls through to the home folder.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return fs::path(xdg) / "tarnwick";
  }
  auto home = home_dir();
  if (!home) return home;
  return *home / ".local" / "share" / "tarnwick";
#endif
}

// The statements that prepared keeps, one per distinct SQL text, each with an in_use flag that is
// passed to the Prepared handed out.
struct Store::KeptStatements {
  struct Kept {
    std::unique_ptr<SQLite::Statement> statement;
    bool in_use = false;
  };
  // Looked up by a string_view without making a string of it.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_map<std::string, Kept, TextHash, std::equal_to<>> by_text;
};

Store::Store(std::unique_ptr<SQLite::Database> db, fs::path path)
    : db_(std::move(db)), kept_(std::make_unique<KeptStatements>()), path_(std::move(path)) {}
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&& other) noexcept {
  kept_.reset();  // before the connection they belong to closes
  db_ = std::move(other.db_);
  kept_ = std::move(other.kept_);
  path_ = std::move(other.path_);
  identity_ = other.identity_;
  return *this;
}
Store::~Store() = default;

// The first use of a text compiles and keeps its statement. While that statement's in_use flag is
// set, a fresh statement is compiled and owned by the returned Prepared, so nested uses of one
// text do not share a cursor or its bindings.
Prepared Store::prepared(std::string_view sql) {
  auto found = kept_->by_text.find(sql);
  if (found == kept_->by_text.end()) {
    auto statement = std::make_unique<SQLite::Statement>(*db_, std::string(sql));
    found =
        kept_->by_text.emplace(std::string(sql), KeptStatements::Kept{std::move(statement)}).first;
  }
  KeptStatements::Kept& kept = found->second;
  if (kept.in_use) return Prepared(std::make_unique<SQLite::Statement>(*db_, std::string(sql)));
  return Prepared(*kept.statement, kept.in_use);
}

util::Result<Store> Store::open_file(const fs::path& path) {
  // This check runs before create_private_file. There, O_NOFOLLOW would only fail, and SQLite
  // would then create the link's target.
  if (auto followed = refuse_dangling_link(path); !followed) {
    return util::fail("opening " + path.string(), std::move(followed).error());
  }
  create_private_file(path);
  std::unique_ptr<SQLite::Database> db;
  try {
    db = std::make_unique<SQLite::Database>(
        path.string(),
        SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI | SQLite::OPEN_NOMUTEX);
    // Extended codes keep the finer error code in exceptions and messages instead of only the
    // primary one.
    if (const int rc = sqlite3_extended_result_codes(db->getHandle(), 1); rc != SQLITE_OK) {
      throw SQLite::Exception(db->getHandle(), rc);
    }
    db->setBusyTimeout(BUSY_TIMEOUT_MS);
  } catch (const std::exception& e) {
    return util::fail("opening " + path.string(), util::Error(e.what()));
  }
  // Migrations run before the Store exists. On failure the connection closes when db goes out of
  // scope.
  if (auto migrated = migrations::migrate(*db); !migrated) {
    return util::fail("opening " + path.string(), std::move(migrated).error());
  }
  Store store(std::move(db), path);
  store.identity_ = identity_of(path);
  return store;
}

util::Result<Store> Store::open_read_only(const fs::path& path) {
  const std::string opening = "opening " + path.string();
  std::unique_ptr<SQLite::Database> db;
  try {
    db = std::make_unique<SQLite::Database>(
        path.string(), SQLite::OPEN_READONLY | SQLite::OPEN_URI | SQLite::OPEN_NOMUTEX);
    if (const int rc = sqlite3_extended_result_codes(db->getHandle(), 1); rc != SQLITE_OK) {
      throw SQLite::Exception(db->getHandle(), rc);
    }
    db->setBusyTimeout(BUSY_TIMEOUT_MS);
    auto version = migrations::read_version(*db);
    if (!version) return util::fail(opening, std::move(version).error());
    // A read-only connection cannot migrate, so an older schema is refused with a hint. A newer
    // one still goes through check_schema.
    if (*version < SCHEMA_VERSION) {
      return util::fail(opening,
                        util::Error("the store is at schema version " + std::to_string(*version) +
                                    ", this program reads " + std::to_string(SCHEMA_VERSION) +
                                    "; start tarnwick once to update it"));
    }
    if (auto checked = migrations::check_schema(*db, *version); !checked) {
      return util::fail(opening, std::move(checked).error());
    }
  } catch (const std::exception& e) {
    return util::fail(opening, util::Error(e.what()));
  }
  Store store(std::move(db), path);
  store.identity_ = identity_of(path);
  return store;
}

util::Status Store::check_file() const {
  // No identity (in memory, a URI, or a file that stat could not read at open) means nothing to
  // check. A removed file now gives no identity and a replaced one gives a different inode; both
  // differ from the recorded value.
  if (!identity_ || identity_of(path_) == identity_) return {};
  return util::fail("The store file " + path_.string() +
                    " was removed or replaced under this program; quit and restart it");
}

util::Status Store::execute(std::string_view sql) {
  try {
    db_->exec(std::string(sql));
    return {};
  } catch (const std::exception& e) {
    return util::fail(e.what());
  }
}

util::Result<Store> open_store() {
  auto dir = data_dir();
  if (!dir) return std::unexpected(std::move(dir).error());
  // Every failure names the folder: a bare "Permission denied" tells nothing to fix.
  const std::string creating = "creating " + dir->string();
  std::error_code ec;
  // Parents get the default mode; only the data folder itself is made 0700.
  if (dir->has_parent_path()) fs::create_directories(dir->parent_path(), ec);
  if (ec) return util::fail(creating, util::Error(ec.message()));
  // EEXIST is accepted here. The is_directory check below catches a file of that name, and
  // check_folder_is_yours catches a folder made by someone else.
  if (::mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST) {
    return util::fail(creating, os_error(errno));
  }
  if (!fs::is_directory(*dir, ec)) return util::fail(creating, os_error(ENOTDIR));
  if (auto yours = check_folder_is_yours(*dir); !yours) return std::unexpected(yours.error());
  return Store::open_file(*dir / DATABASE_FILE);
}

util::Result<Store> open_store_read_only() {
  auto dir = data_dir();
  if (!dir) return std::unexpected(std::move(dir).error());
  std::error_code ec;
  // The read-only path creates nothing: a missing folder or file is reported instead.
  if (!fs::is_directory(*dir, ec)) {
    return util::fail("no store: the data folder " + dir->string() + " does not exist");
  }
  if (auto yours = check_folder_is_yours(*dir); !yours) return std::unexpected(yours.error());
  const fs::path file = *dir / DATABASE_FILE;
  if (!fs::exists(file, ec)) return util::fail("no store: " + file.string() + " does not exist");
  return Store::open_read_only(file);
}

// Tightens the folder before the file and returns the mode each had before. An empty optional
// means that one was left as it was.
util::Result<Tightened> make_private(const fs::path& dir) {
  Tightened tightened;
  auto directory = drop_others(dir);
  if (!directory) return std::unexpected(directory.error());
  tightened.directory_was = *directory;
  auto database = drop_others(dir / DATABASE_FILE);
  if (!database) return std::unexpected(database.error());
  tightened.database_was = *database;
  return tightened;
}

MappedReads::MappedReads(Store& store) : store_(store) {
  // The file with room to grow, up to 1 GiB. Setting the size it has already costs nothing.
  constexpr std::uintmax_t MOST = std::uintmax_t{1} << 30;
  constexpr std::uintmax_t LEAST = std::uintmax_t{64} << 20;
  std::error_code ec;
  std::uintmax_t size = fs::file_size(store.path(), ec);
  if (ec) size = 0;
  // Example: a 10 MiB file maps 64 MiB, a 300 MiB file maps 600 MiB, and a 700 MiB file maps the 1
  // GiB cap. A size that cannot be read counts as 0 and maps 64 MiB.
  set_map_size(store.db(), std::min(MOST, std::max(LEAST, size * 2)));
  // A small file stays mapped, which saves mapping it again for the next load.
  unmap_after_ = ec || size > KEPT_MAPPED;
}

MappedReads::~MappedReads() {
  // Size 0 turns the map off for later reads on this connection.
  if (unmap_after_) set_map_size(store_.db(), 0);
}

Transaction::Transaction(std::unique_ptr<SQLite::Transaction> tx) : tx_(std::move(tx)) {}
Transaction::Transaction(Transaction&&) noexcept = default;
Transaction& Transaction::operator=(Transaction&&) noexcept = default;
Transaction::~Transaction() = default;

util::Result<Transaction> Transaction::begin(Store& store) {
  try {
    // DEFERRED takes no lock until the first read or write. SQLiteCpp's Transaction rolls back in
    // its destructor unless it was committed.
    return Transaction(
        std::make_unique<SQLite::Transaction>(store.db(), SQLite::TransactionBehavior::DEFERRED));
  } catch (const std::exception& e) {
    return util::fail(e.what());
  }
}

util::Status Transaction::commit() {
  if (!tx_) return util::fail("no transaction is open");
  try {
    tx_->commit();
    return {};
  } catch (const std::exception& e) {
    return util::fail(e.what());
  }
}

}  // namespace tarnwick::store
