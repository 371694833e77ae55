/*
 * Builds a Dump of the whole store and writes it to a file that only its owner can read.
 * dump_store reads the meta values, the keyring and every tab with its servers, users, authorized
 * keys and history, all inside one transaction. It turns sealed passwords, the salt and the
 * verifier into hex, and any failed query ends it with that error. export_everything stamps the
 * dump with local_timestamp, renders it with render_dump and passes the text to
 * write_private_file. That function follows symbolic links to the real target, writes a temporary
 * file beside it and renames it into place.
 */
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "store/queries.hpp"
#include "transfer/hex.hpp"
#include "transfer/transfer.hpp"

namespace tarnwick::transfer {
namespace {

namespace fs = std::filesystem;

// Turns an errno value into an Error carrying the system's message for it.
util::Error os_error(int code) { return util::Error(std::system_category().message(code)); }

std::optional<std::string> hex_of(const std::optional<store::Blob>& bytes) {
  if (!bytes) return std::nullopt;
  return to_hex(*bytes);
}

util::Result<ServerDump> dump_server(store::Store& store, const store::ServerRow& row) {
  ServerDump s;
  // Copies the columns the two types share through their common base; the members set below are
  // not part of that base.
  static_cast<store::ServerColumns&>(s) = row;
  s.ssh_hostname = row.ssh_hostname;
  s.ip = row.ip;
  s.sudo_password = hex_of(row.sudo_password);
  auto users = store::load_users(store, row.id);
  if (!users) return std::unexpected(users.error());
  for (const store::User& user : *users) {
    auto keys = store::load_authorized_keys(store, user.id);
    if (!keys) return std::unexpected(keys.error());
    UserDump u{.name = user.name, .keys = {}};
    // Each key goes out as its single text line.
    for (const store::AuthorizedKey& key : *keys) u.keys.emplace_back(key.line());
    s.users.push_back(std::move(u));
  }
  auto history = store::load_history(store, row.id);
  if (!history) return std::unexpected(history.error());
  for (const store::HistorySample& sample : *history) {
    s.history.push_back({.date = sample.date,
                         .security = sample.security,
                         .updates = sample.updates,
                         .reboot = sample.reboot});
  }
  return s;
}

// The file a path names: symbolic links followed, even to a file that does not exist yet,
// so that the export replaces that file and leaves the link in place.
util::Result<fs::path> followed(fs::path path) {
  // Each hop replaces the path with the link's target, read relative to the link's own directory
  // when it is not absolute, so /a/b pointing to c becomes /a/c. After 40 hops the walk gives up
  // with the message for a loop.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    // The walk ends with the current path at the first entry that is not a link or whose status
    // cannot be read, which covers a target not created yet.
    if (error || !fs::is_symlink(status)) return path;
    fs::path target = fs::read_symlink(path, error);
    if (error) return util::fail(error.message());
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return util::fail(std::system_category().message(ELOOP));
}

// Writes the file under a fresh name of its own next to the target, created with mode 0600 so
// the content is never readable by others, then renames it over the target. Only a regular
// file (or none) is replaced.
util::Status write_private_file(const fs::path& path, std::string_view text) {
  auto failed = [&](util::Error cause) {
    return util::fail(fmt::format("writing {}", path.string()), std::move(cause));
  };
  auto resolved = followed(path);
  if (!resolved) return failed(resolved.error());
  const fs::path target = *resolved;
  struct stat existing {};
  // A failing lstat, as when no file is there yet, is allowed. An existing directory, device or
  // other non-regular file is refused.
  if (::lstat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    return failed(util::Error("not a regular file"));
  }

  const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // The temporary file goes in the target's own directory so the rename below stays within one
  // file system; a target with no directory part uses the current directory.
  std::string temporary = (parent / fmt::format(".{}.XXXXXX", target.filename().string())).string();
  // mkostemp fills in the XXXXXX in place, which is why the name is a writable string.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // O_EXCL, mode 0600
  if (fd < 0) return failed(os_error(errno));

  // Every failure after the temporary file exists closes and removes it, so a failed export leaves
  // no temporary file behind.
  auto abandon = [&](int code) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return failed(os_error(code));
  };
  std::size_t written = 0;
  // write may take fewer bytes than asked. The loop resumes at the first byte not yet written and
  // retries on EINTR.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  // The content reaches the disk before the rename makes it visible under the target's name.
  if (::fsync(fd) != 0) return abandon(errno);
  // A failed close also fails the export, and the descriptor is not closed a second time.
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return failed(os_error(code));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return failed(os_error(code));
  }
  // Make the rename itself durable; an export that is already in place is not undone over it.
  const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

std::string local_timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  // The text is 19 characters, well within the buffer, and strftime's returned count is used as
  // its length.
  const std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, size);
}

util::Result<Dump> dump_store(store::Store& store, std::string exported_at) {
  Dump dump;
  dump.format = FORMAT_VERSION;
  dump.exported_at = std::move(exported_at);
  // Rolled back when it goes out of scope: it only reads.
  auto reading = store::Transaction::begin(store);
  // The transaction object lives to the end of the function, so every read below sees one state of
  // the store.
  if (!reading) return std::unexpected(reading.error());

  auto salt = store::meta_get(store, "kdf_salt");
  if (!salt) return std::unexpected(salt.error());
  auto verifier = store::meta_get(store, "verifier");
  if (!verifier) return std::unexpected(verifier.error());
  auto mark_missing = store::meta_get(store, "mark_missing");
  if (!mark_missing) return std::unexpected(mark_missing.error());
  dump.kdf_salt = hex_of(*salt);
  dump.verifier = hex_of(*verifier);
  // True only when the value exists and is exactly the single byte '1'; a missing or other value
  // gives false. write_dump stores '1' or '0' here.
  dump.mark_missing = *mark_missing && **mark_missing == store::Blob{'1'};

  auto keyring = store::load_keyring(store);
  if (!keyring) return std::unexpected(keyring.error());
  for (const store::KeyringKey& key : *keyring) {
    dump.keyring.push_back(
        {.name = key.name, .algo = key.algo, .body = key.body, .comment = key.comment});
  }

  auto tabs = store::export_tabs(store);
  if (!tabs) return std::unexpected(tabs.error());
  for (const store::TabRow& row : *tabs) {
    // Servers are filled in below, with one dump_server call each.
    TabDump tab{.name = row.name,
                .ssh_user = row.ssh_user,
                .sudo = row.sudo,
                .sudo_password = hex_of(row.sudo_password),
                .self_key = row.self_key,
                .servers = {}};
    auto servers = store::export_servers(store, row.id);
    if (!servers) return std::unexpected(servers.error());
    for (const store::ServerRow& server : *servers) {
      auto s = dump_server(store, server);
      if (!s) return std::unexpected(s.error());
      tab.servers.push_back(std::move(*s));
    }
    dump.tabs.push_back(std::move(tab));
  }
  return dump;
}

util::Status export_everything(store::Store& store, const fs::path& path) {
  auto dump = dump_store(store, local_timestamp());
  // A damaged store ("database disk image is malformed") is named, as the target is.
  if (!dump) return util::fail("reading " + store.path().string(), std::move(dump.error()));
  // Errors from writing carry the target path, which write_private_file adds.
  return write_private_file(path, render_dump(*dump));
}

std::string expand_home(std::string_view text) {
  // Only a leading "~/" is expanded, so "~" alone or "~name/..." comes back as it is. With HOME
  // set to /h, "~/x" becomes /h/x.
  if (text.size() < 2 || !text.starts_with("~/")) return std::string(text);
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::string(text);
  return (fs::path(home) / text.substr(2)).string();
}

}  // namespace tarnwick::transfer
