#include "app/startup.hpp"

#include <unistd.h>

#include "store/queries.hpp"

namespace tarnwick::app {

util::Status ensure_default_tab(store::Store& store) {
  auto tabs = store::load_tabs(store);
  if (!tabs) return util::fail(tabs.error());
  if (!tabs->empty()) return {};
  auto created = store::create_tab(store, "default");
  if (!created) return util::fail(created.error());
  return {};
}

util::Status run_interactive(bool /*incognito*/) {
  if (isatty(STDOUT_FILENO) == 0) return util::fail(NOT_A_TERMINAL);
  auto store = store::open_store();
  if (!store) return util::fail(store.error());
  auto salt = store::meta_get(*store, "kdf_salt");
  if (!salt) return util::fail(salt.error());
  auto mark_missing = store::meta_get(*store, "mark_missing");
  if (!mark_missing) return util::fail(mark_missing.error());
  return ensure_default_tab(*store);
}

}  // namespace tarnwick::app
