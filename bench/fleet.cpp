#include "bench/fleet.hpp"

#include <fmt/core.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "store/queries.hpp"

namespace tarnwick::bench {
namespace {

template <class T>
T must(util::Result<T> result) {
  if (!result) {
    std::fprintf(stderr, "seeding failed: %s\n", result.error().chain().c_str());
    std::abort();
  }
  return std::move(*result);
}

void must(util::Status status) {
  if (!status) {
    std::fprintf(stderr, "seeding failed: %s\n", status.error().chain().c_str());
    std::abort();
  }
}

std::string body(int n) { return fmt::format("AAAAC3NzaC1lZDI1NTE5AAAAI{:020d}", n); }

}  // namespace

std::filesystem::path seed_fleet() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  const std::filesystem::path path = std::filesystem::path(pattern) / "tarnwick.db";
  store::Store store = must(store::Store::open_file(path));
  store::Transaction tx = must(store::Transaction::begin(store));

  std::vector<std::string> bodies;
  for (int k = 0; k < KEYRING_KEYS; ++k) {
    bodies.push_back(body(k));
    const std::string name =
        k % 4 == 0 ? fmt::format("person{:02d}", k) : fmt::format("team{}::person{:02d}", k % 4, k);
    must(store::insert_key(store, name, "ssh-ed25519", bodies.back(), "bench"));
  }
  const std::int64_t tab = must(store::create_tab(store, "fleet"));
  int unknown = 1000;
  for (int s = 0; s < SERVERS; ++s) {
    const std::int64_t server = must(
        store::insert_server(store, tab, fmt::format("host{:04d}.example.net", (s * 7) % SERVERS),
                             fmt::format("10.{}.{}.{}", s / 65536, (s / 256) % 256, s % 256)));
    for (int a = 0; a < ACCOUNTS; ++a) {
      const std::int64_t user =
          must(store::insert_user(store, server, fmt::format("user{:02d}", a)));
      const int first = (s + a) % KEYRING_KEYS;
      int second = (s * 3 + a) % KEYRING_KEYS;
      if (second == first) second = (first + 1) % KEYRING_KEYS;
      for (int k : {first, second}) {
        must(store::insert_authorized_key(
            store, user, bodies[k],
            fmt::format("ssh-ed25519 {} person{:02d}@laptop", bodies[k], k)));
      }
      const std::string stranger = body(unknown++);
      must(store::insert_authorized_key(store, user, stranger,
                                        fmt::format("ssh-rsa {} someone else", stranger)));
    }
  }
  must(tx.commit());
  return path;
}

namespace {

struct FleetFile {
  std::filesystem::path path = seed_fleet();
  ~FleetFile() {
    std::error_code ignored;
    std::filesystem::remove_all(path.parent_path(), ignored);
  }
};

}  // namespace

const std::filesystem::path& fleet_file() {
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
