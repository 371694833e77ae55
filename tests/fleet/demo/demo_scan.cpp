#include "fleet/demo/demo_scan.hpp"

#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/jobs/ingest_scan.hpp"
#include "executor/jobs.hpp"
#include "executor/ssh_control.hpp"
#include "store/ingest.hpp"
#include "store/key_body.hpp"
#include "store/queries.hpp"
#include "util/process.hpp"

namespace tarnwick::demo {
namespace {

void must(const util::Status& done, const std::string& what) {
  if (!done) throw std::runtime_error(what + ": " + done.error().chain());
}

void record_scan(store::Store& store, std::int64_t id, const executor::ScanReport& report) {
  const app::ScanColumns columns = app::scan_columns(report);
  must(store::set_server_scan_error(store, id, std::nullopt), "record a scan");
  must(store::set_server_facts(store, id, columns.facts), "record a scan");
  std::vector<store::ScannedAccount> accounts;
  for (const executor::ReportedUser& user : report.users) {
    accounts.push_back({user.name, {}});
    for (const std::string& line : user.key_lines) {
      accounts.back().keys.push_back({store::key_body_of(line), line});
    }
  }
  const std::vector<std::string_view> unreadable(report.unreadable.begin(),
                                                 report.unreadable.end());
  auto replaced = store::replace_accounts(store, id, accounts, unreadable);
  if (!replaced) throw std::runtime_error("record a scan: " + replaced.error().chain());
}

}  // namespace

void scan_all(store::Store& store) {
  auto servers = store::load_all_servers(store);
  if (!servers) throw std::runtime_error("read the servers: " + servers.error().chain());
  for (const store::Server& server : *servers) {
    executor::ScanJob job{{server.id, server.ip, "root", {}}, false, std::nullopt};
    executor::JobEvent event = executor::run_scan_job(std::move(job));
    if (const auto* scanned = std::get_if<executor::Scanned>(&event)) {
      record_scan(store, server.id, scanned->report);
    } else if (const auto* failed = std::get_if<executor::ScanFailed>(&event)) {
      must(store::set_server_scan_error(store, server.id, failed->message), "record a scan");
    }
    // The interface opens its own shared connection; this one would outlive the demo's need.
    auto stopped = util::run_process(executor::control_command("exit", "root", server.ip), "");
    if (!stopped) throw std::runtime_error("stop a shared connection: " + stopped.error().chain());
  }
}

}  // namespace tarnwick::demo
