/*
 * Builds the seeded fleet the store benchmarks share. seed_servers writes a keyring, one tab
 * "fleet" and its servers, accounts and keys in one transaction; seed_fleet does that into a fresh
 * temporary directory sized by fleet_servers; fleet_file seeds once per process and deletes the
 * directory at exit; open_fleet opens such a file as an application with a master key set and the
 * model loaded. Setup failures end the run instead of returning.
 */
#include "bench/fleet.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/core.h>
#include <stdlib.h>

#include <charconv>
#include <string>
#include <vector>

#include "store/queries.hpp"

namespace tarnwick::bench {
namespace {

// Key bodies are a fixed prefix and n padded to 20 digits, so each n gives its own body; body(7)
// ends in nineteen zeros and a 7.
std::string body(int n) { return fmt::format("AAAAC3NzaC1lZDI1NTE5AAAAI{:020d}", n); }

}  // namespace

int fleet_servers() {
  // Parsed on the first call only; later calls return the cached value.
  static const int servers = [] {
    const char* text = std::getenv("TARNWICK_BENCH_SERVERS");
    if (text == nullptr || *text == '\0') return 2000;
    const std::string_view value(text);
    int parsed = 0;
    // from_chars must consume the whole text, so "12abc" exits with status 2 just as 0 or 2000000
    // do.
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (error != std::errc() || end != value.data() + value.size() || parsed < 1 ||
        parsed > 1'000'000) {
      std::fprintf(stderr, "TARNWICK_BENCH_SERVERS must be a number from 1 to 1000000, not %s\n",
                   text);
      std::exit(2);
    }
    return parsed;
  }();
  return servers;
}

std::filesystem::path temp_store_path(std::string_view prefix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / fmt::format("{}-XXXXXX", prefix)).string();
  // mkdtemp replaces the six X's in place; only the directory is created here.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return std::filesystem::path(pattern) / "tarnwick.db";
}

void seed_servers(store::Store& store, int servers, int accounts) {
  store::Transaction tx = must(store::Transaction::begin(store));
  std::vector<std::string> bodies;
  for (int k = 0; k < KEYRING_KEYS; ++k) {
    bodies.push_back(body(k));
    const std::string name =
        k % 4 == 0 ? fmt::format("person{:02d}", k) : fmt::format("team{}::person{:02d}", k % 4, k);
    must(store::insert_key(store, name, "ssh-ed25519", bodies.back(), "bench"));
  }
  const std::int64_t tab = must(store::create_tab(store, "fleet"));
  // Statements prepared once: a fleet of 20,000 servers is over a million rows.
  SQLite::Database& db = store.db();
  SQLite::Statement server_insert(
      db, "INSERT INTO servers (tab_id, ssh_hostname, ip) VALUES (?, ?, ?)");
  SQLite::Statement user_insert(db, "INSERT INTO users (server_id, name) VALUES (?, ?)");
  SQLite::Statement key_insert(
      db, "INSERT INTO authorized_keys (user_id, key_body, key_line) VALUES (?, ?, ?)");
  auto insert_key = [&](std::int64_t user, const std::string& key, const std::string& line) {
    key_insert.bind(1, user);
    key_insert.bind(2, key);
    key_insert.bind(3, line);
    key_insert.exec();
    key_insert.reset();
  };
  // Stranger bodies count up from 1,000,000, above every keyring index 0..39, so none equals a
  // keyring body and each account gets its own.
  int unknown = 1'000'000;
  for (int s = 0; s < servers; ++s) {
    server_insert.bind(1, tab);
    // Hostnames do not follow insert order: with 2000 servers, server 1 is host00007 and server 2
    // is host00014.
    server_insert.bind(2, fmt::format("host{:05d}.example.net", (s * 7) % servers));
    // Server 300 gets 10.0.1.44.
    server_insert.bind(3, fmt::format("10.{}.{}.{}", s / 65536, (s / 256) % 256, s % 256));
    server_insert.exec();
    server_insert.reset();
    const std::int64_t server = db.getLastInsertRowid();
    for (int a = 0; a < accounts; ++a) {
      user_insert.bind(1, server);
      user_insert.bind(2, fmt::format("user{:02d}", a));
      user_insert.exec();
      user_insert.reset();
      const std::int64_t user = db.getLastInsertRowid();
      const int first = (s + a) % KEYRING_KEYS;
      int second = (s * 3 + a) % KEYRING_KEYS;
      // Keeps the two keyring keys distinct: s=0, a=0 gives 0 and 0, so the second becomes 1.
      if (second == first) second = (first + 1) % KEYRING_KEYS;
      for (int k : {first, second}) {
        insert_key(user, bodies[k],
                   fmt::format("ssh-ed25519 {} person{:02d}@laptop", bodies[k], k));
      }
      const std::string stranger = body(unknown++);
      insert_key(user, stranger, fmt::format("ssh-rsa {} someone else", stranger));
    }
  }
  must(tx.commit());
}

std::filesystem::path seed_fleet() {
  const std::filesystem::path path = temp_store_path("tarnwick-bench");
  store::Store store = must(store::Store::open_file(path));
  seed_servers(store, fleet_servers(), ACCOUNTS);
  return path;
}

namespace {

struct FleetFile {
  std::filesystem::path path = seed_fleet();
  // Removes the whole temporary directory, not just the store file, ignoring errors because this
  // runs at exit.
  ~FleetFile() {
    std::error_code ignored;
    std::filesystem::remove_all(path.parent_path(), ignored);
  }
};

}  // namespace

const std::filesystem::path& fleet_file() {
  // Seeded on the first call and removed when the program exits.
  static const FleetFile file;
  return file.path;
}

std::unique_ptr<app::App> open_fleet(const std::filesystem::path& path) {
  auto opened = std::make_unique<app::App>(must(store::Store::open_file(path)));
  opened->state.master_key.emplace();
  must(model::load_snapshot(opened->state, opened->store));
  return opened;
}

}  // namespace tarnwick::bench
