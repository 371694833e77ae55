// Seals sudo passwords into a store from a process of its own:
//   vault_seal_helper DB MASTER_PASSWORD TAB_PASSWORD SERVER_PASSWORD
// sets the master password, then creates a tab and a server holding the two passwords.
#include <cstdio>

#include "store/queries.hpp"
#include "vault/vault.hpp"

namespace {

int report(const tarnwick::util::Error& error) {
  std::fprintf(stderr, "%s\n", error.chain().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarnwick;
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s DB MASTER TAB_PASSWORD SERVER_PASSWORD\n", argv[0]);
    return 2;
  }
  auto store = store::Store::open_file(argv[1]);
  if (!store) return report(store.error());
  auto key = vault::set_master_password(*store, argv[2]);
  if (!key) return report(key.error());
  auto tab = store::create_tab(*store, "sealed elsewhere");
  if (!tab) return report(tab.error());
  auto server = store::insert_server(*store, *tab, "host", "192.0.2.7");
  if (!server) return report(server.error());
  auto tab_cell = vault::seal_secret(*key, argv[3]);
  if (!tab_cell) return report(tab_cell.error());
  auto server_cell = vault::seal_secret(*key, argv[4]);
  if (!server_cell) return report(server_cell.error());
  if (auto s = store::set_tab_sudo_password(*store, *tab, *tab_cell); !s) return report(s.error());
  if (auto s = store::set_server_sudo_password(*store, *server, *server_cell); !s) {
    return report(s.error());
  }
  return 0;
}
