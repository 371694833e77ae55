#include "app/servers/hosts_import.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "app/input/prompts.hpp"
#include "store/queries.hpp"
#include "store/store.hpp"
#include "util/text.hpp"

namespace tarnwick::app {
namespace {

// All hosts in one transaction: one commit, and so one sync of the file, for the whole paste
// instead of one per line. The first failing insert ends it; the servers before it are kept,
// as they would be inserted one by one. Nothing when everything was stored.
std::optional<util::Error> insert_hosts(store::Store& store, std::int64_t tab_id,
                                        const std::vector<HostLine>& hosts) {
  if (hosts.empty()) return std::nullopt;
  auto transaction = store::Transaction::begin(store);
  if (!transaction) return transaction.error();
  std::optional<util::Error> failure;
  for (const HostLine& host : hosts) {
    if (auto inserted = store::insert_server(store, tab_id, host.ssh_hostname, host.ip);
        !inserted) {
      failure = inserted.error();
      break;
    }
  }
  if (auto committed = transaction->commit(); !committed && !failure) failure = committed.error();
  return failure;
}

}  // namespace

ParsedHosts parse_host_lines(std::string_view text) {
  ParsedHosts parsed;
  for (std::string_view raw : util::split_lines(text)) {
    const std::string_view trimmed = util::trim(raw);
    if (trimmed.empty() || trimmed.starts_with('#')) continue;
    std::string line(trimmed);
    std::replace(line.begin(), line.end(), ',', ' ');
    const std::vector<std::string_view> fields = util::split_whitespace(line);
    if (fields.empty()) continue;  // a line of commas only
    HostLine host{std::string(fields[0]), std::string(fields.size() > 1 ? fields[1] : fields[0])};
    if (host.ip.starts_with('-') || host.ssh_hostname.starts_with('-')) {
      ++parsed.refused;
      continue;
    }
    parsed.hosts.push_back(std::move(host));
  }
  return parsed;
}

void import_pasted_hosts(App& app, std::string_view text) {
  app.state.mode.reset();
  const store::Tab* tab = app.state.tab();
  if (tab == nullptr) return;
  const std::int64_t tab_id = tab->id;
  const ParsedHosts parsed = parse_host_lines(text);
  if (const std::optional<util::Error> failure = insert_hosts(app.store, tab_id, parsed.hosts)) {
    app.state.status = "Import failed: " + failure->chain();
  } else if (parsed.refused == 0) {
    app.state.status = fmt::format("Imported {} servers.", parsed.hosts.size());
  } else {
    app.state.status =
        fmt::format("Imported {} servers; skipped {} whose address or name starts with \"-\".",
                    parsed.hosts.size(), parsed.refused);
  }
  reload(app);
}

void open_paste_hosts(App& app) { open_text_prompt(app, Mode::PasteHosts); }

void submit_paste_hosts(App& app) { import_pasted_hosts(app, app.state.input.text()); }

}  // namespace tarnwick::app
