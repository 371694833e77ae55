/*
 * Finds, after a restore, the sudo passwords the current master key cannot open and offers to
 * clear them. ask_about_unopenable_cells runs once per raised flag, adds the count to the status
 * and opens ClearUnopenable with a question naming servers, then tabs. clear_unopenable_cells sets
 * every listed password to NULL in one transaction and reloads.
 */
#include "app/master/unopenable_cells.hpp"

#include <fmt/core.h>

#include <string>
#include <unordered_map>
#include <utility>

#include "store/queries.hpp"
#include "vault/vault.hpp"

namespace tarnwick::app {
namespace {

// Names by id, looked up once for the whole fleet: every server of it may be named.
model::UnopenableQuestion name_targets(const AppState& state, vault::UnopenableCells cells) {
  // Pointers into state.tabs, used only within this call.
  std::unordered_map<std::int64_t, const std::string*> hosts;
  std::unordered_map<std::int64_t, const std::string*> tabs;
  for (const store::Tab& tab : state.tabs) {
    tabs.emplace(tab.id, &tab.name);
    for (const store::Server& server : tab.servers) hosts.emplace(server.id, &server.ssh_hostname);
  }
  model::UnopenableQuestion question{std::move(cells.tabs), std::move(cells.servers), {}};
  // Servers are named first, then tabs; an id not in the fleet reads e.g. "deleted server #7".
  for (const std::int64_t id : question.server_ids) {
    const auto found = hosts.find(id);
    question.names.push_back(found != hosts.end() ? "server " + *found->second
                                                  : fmt::format("deleted server #{}", id));
  }
  for (const std::int64_t id : question.tab_ids) {
    const auto found = tabs.find(id);
    question.names.push_back(found != tabs.end() ? "tab " + *found->second
                                                 : fmt::format("deleted tab #{}", id));
  }
  return question;
}

util::Status clear_cells(store::Store& store, const model::UnopenableQuestion& question) {
  auto transaction = store::Transaction::begin(store);
  if (!transaction) return std::unexpected(transaction.error());
  for (const std::int64_t id : question.server_ids) {
    // Any failed update returns its error before the commit.
    if (auto s = store::set_server_sudo_password(store, id, std::nullopt); !s) return s;
  }
  for (const std::int64_t id : question.tab_ids) {
    if (auto s = store::set_tab_sudo_password(store, id, std::nullopt); !s) return s;
  }
  return transaction->commit();
}

}  // namespace

void ask_about_unopenable_cells(App& app) {
  if (!app.check_cells_after_restore || !app.state.master_key) return;
  // Cleared before the check, so a failed check is not repeated at the next unlock or password
  // change.
  app.check_cells_after_restore = false;
  auto cells = vault::unopenable_cells(app.store, *app.state.master_key);
  if (!cells) {
    app.state.status += " Could not check the sudo passwords: " + cells.error().chain();
    return;
  }
  // Nothing unopenable: no question and no addition to the status.
  if (cells->empty()) return;
  model::UnopenableQuestion question = name_targets(app.state, std::move(*cells));
  app.state.status += fmt::format(" {} sudo password(s) cannot be opened with this master password.",
                                  question.names.size());
  app.state.question = std::move(question);
  app.state.mode = Mode::ClearUnopenable;
}

void clear_unopenable_cells(App& app) {
  std::optional<model::UnopenableQuestion> question =
      take_question<model::UnopenableQuestion>(app.state);
  // Without the question nothing is cleared.
  if (!question) return;
  save_and_reload(app, clear_cells(app.store, *question),
                  fmt::format("Cleared {} sudo password(s) that could not be opened — set them "
                              "again with p.",
                              question->names.size()));
}

}  // namespace tarnwick::app
