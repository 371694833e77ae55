// `tarnwick scan`: the interface's scan, with the same jobs, store writes and limits, and no
// interface. The JSON document, whose key names stay as they are:
//   {"tabs": [{"name", "servers": [{"host", "address", "outcome": "ok"|"failed"|"skipped",
//   "error" (null when ok)}]}]}
// CSV: one record per server under the header line below.
#include <fmt/core.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/cli/ending_signals.hpp"
#include "app/cli/master_password_input.hpp"
#include "app/cli/script_commands.hpp"
#include "app/cli/script_output.hpp"
#include "app/core/app.hpp"
#include "app/jobs/ingest.hpp"
#include "app/jobs/ingest_scan.hpp"
#include "app/jobs/remote_jobs.hpp"
#include "executor/parallel.hpp"
#include "executor/shared_connections.hpp"
#include "store/key_body.hpp"
#include "store/store_lock.hpp"
#include "vault/vault.hpp"

namespace tarnwick::app {
namespace {

// How often the loop looks for results and signals.
constexpr std::chrono::milliseconds POLL{50};
// What a server of a sudo tab without a stored sudo password is, as the interface greys it out.
constexpr std::string_view NO_SUDO_PASSWORD = "no sudo password is stored (set it with p)";

enum class Outcome { Ok, Failed, Skipped };

struct ServerOutcome {
  std::int64_t id = 0;
  std::string host;
  std::string address;
  Outcome outcome = Outcome::Skipped;
  std::string error;
  // Its scan job was started: the outcome is its result's.
  bool awaiting = false;
};

struct TabOutcome {
  std::string name;
  std::vector<ServerOutcome> servers;
};

std::string_view outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok:
      return "ok";
    case Outcome::Failed:
      return "failed";
    case Outcome::Skipped:
      break;
  }
  return "skipped";
}

// The interface scans exactly these: it greys out the others.
bool can_reach(const store::Tab& tab, const store::Server& server) {
  return !tab.sudo || server.login_user == "root" || server.has_sudo_password ||
         tab.has_sudo_password;
}

bool needs_master_key(const store::Tab& tab, const store::Server& server) {
  return can_reach(tab, server) && tab.sudo && server.login_user != "root";
}

std::string text_outcomes(const std::vector<TabOutcome>& tabs) {
  std::string out;
  for (const TabOutcome& tab : tabs) {
    if (tab.servers.empty()) out += fmt::format("{}: no servers\n", text_safe(tab.name));
    for (const ServerOutcome& server : tab.servers) {
      out += fmt::format("{}/{} ({}): {}", text_safe(tab.name), text_safe(server.host),
                         text_safe(server.address), outcome_name(server.outcome));
      if (server.outcome != Outcome::Ok) out += ": " + text_safe(server.error);
      out.push_back('\n');
    }
  }
  return out;
}

std::string csv_outcomes(const std::vector<TabOutcome>& tabs) {
  std::string out = csv_record({"tab", "server", "address", "outcome", "error"});
  for (const TabOutcome& tab : tabs) {
    for (const ServerOutcome& server : tab.servers) {
      out += csv_record(
          {tab.name, server.host, server.address, outcome_name(server.outcome), server.error});
    }
  }
  return out;
}

std::string json_outcomes(const std::vector<TabOutcome>& tabs) {
  std::string out = "{\"tabs\":[";
  for (std::size_t t = 0; t < tabs.size(); ++t) {
    out +=
        fmt::format("{}{{\"name\":{},\"servers\":[", t > 0 ? "," : "", json_string(tabs[t].name));
    for (std::size_t s = 0; s < tabs[t].servers.size(); ++s) {
      const ServerOutcome& server = tabs[t].servers[s];
      out += fmt::format(
          "{}{{\"host\":{},\"address\":{},\"outcome\":\"{}\",\"error\":{}}}", s > 0 ? "," : "",
          json_string(server.host), json_string(server.address), outcome_name(server.outcome),
          server.outcome == Outcome::Ok ? std::string("null") : json_string(server.error));
    }
    out += "]}";
  }
  out += "]}\n";
  return out;
}

std::string formatted(Format format, const std::vector<TabOutcome>& tabs) {
  switch (format) {
    case Format::Json:
      return json_outcomes(tabs);
    case Format::Csv:
      return csv_outcomes(tabs);
    case Format::Text:
      break;
  }
  return text_outcomes(tabs);
}

// Opens the vault when a server in scope needs its sealed sudo password; on failure, the exit
// status and the error.
std::optional<ScriptOutcome> open_vault(App& app, const ScriptArgs& args) {
  util::Result<util::SecretBytes> password =
      args.password_file ? read_password_file(*args.password_file)
                         : ask_password_on_terminal("tarnwick master password: ");
  if (const int sig = CaughtEndingSignals::caught(); sig != 0) {
    return ScriptOutcome{128 + sig, "", ""};
  }
  if (!password) return script_failure(EXIT_USAGE, password.error().chain());
  auto key = vault::unlock_vault(app.store, password->view());
  // Which check failed is not told, as in the interface.
  if (!key) return script_failure(1, "wrong master password");
  app.state.master_key.emplace(*key);
  if (auto loaded = model::load_snapshot(app.state, app.store); !loaded) {
    return script_failure(EXIT_STORE,
                          "reading " + app.store.path().string() + ": " + loaded.error().chain());
  }
  return std::nullopt;
}

class ProgressLine {
 public:
  explicit ProgressLine(std::size_t total) : total_(total), shown_(::isatty(STDERR_FILENO) != 0) {}
  void step() {
    ++done_;
    if (shown_) std::fprintf(stderr, "\rScanning: %zu of %zu servers", done_, total_);
  }
  void end() {
    if (shown_ && done_ > 0) std::fputs("\n", stderr);
  }

 private:
  std::size_t total_;
  std::size_t done_ = 0;
  bool shown_;
};

// Applies results until every scan has reported, or a signal ends the jobs; the outcome of each
// server that reported goes into `reported`. Returns the first failed store write, if any.
std::optional<std::string> follow_scans(App& app, std::map<std::int64_t, ServerOutcome*>& reported,
                                        ProgressLine& progress) {
  std::optional<std::string> write_failure;
  bool stopped = false;
  while (true) {
    if (!stopped && CaughtEndingSignals::caught() != 0) {
      // Ends every ssh; what reported before is still applied below.
      app.jobs.stop_all();
      stopped = true;
    }
    const bool running = app.jobs.running();
    std::vector<executor::JobReport> reports = app.jobs.drain();
    for (const executor::JobReport& report : reports) {
      if (const auto* scanned = std::get_if<executor::Scanned>(&report.event)) {
        if (auto found = reported.find(scanned->server_id); found != reported.end()) {
          found->second->outcome = Outcome::Ok;
          found->second->error.clear();
          progress.step();
        }
      } else if (const auto* failed = std::get_if<executor::ScanFailed>(&report.event)) {
        if (auto found = reported.find(failed->server_id); found != reported.end()) {
          found->second->outcome = Outcome::Failed;
          found->second->error = failed->message;
          progress.step();
        }
      }
    }
    if (auto failure = apply_reports(app, std::move(reports)); failure && !write_failure) {
      write_failure = std::move(failure);
    }
    if (!running) return write_failure;
    std::this_thread::sleep_for(POLL);
  }
}

}  // namespace

ScriptOutcome run_scan(const std::vector<std::string>& args) {
  std::string error;
  const auto parsed = parse_script_args(
      args, ScriptOptions{.tab = true, .full = true, .password_file = true}, error);
  if (!parsed) return script_failure(EXIT_USAGE, error);
  if (!parsed->words.empty()) {
    return script_failure(EXIT_USAGE, "unexpected argument " + parsed->words.front());
  }
  const CaughtEndingSignals signals;
  auto store = store::open_store();
  if (!store) return script_failure(EXIT_STORE, store.error().chain());
  auto dir = store::data_dir();
  if (!dir) return script_failure(EXIT_STORE, dir.error().chain());
  // An interface holds the store for as long as it runs, and would not see the scan's writes
  // until its next look; two scans would race on the same servers.
  auto lock = store::StoreLock::exclusive(*dir);
  if (!lock) return script_failure(EXIT_STORE, lock.error().chain());

  App app(std::move(*store));
  const std::string file = app.store.path().string();
  const executor::ParallelSetting parallel = executor::parallel_from_environment();
  app.jobs.set_workers(parallel.workers);
  std::string notes;
  if (parallel.ignored) notes += executor::parallel_ignored_note() + "\n";
  if (auto refreshed = store::refresh_key_bodies(app.store); !refreshed) {
    return script_failure(EXIT_STORE, "writing " + file + ": " + refreshed.error().chain());
  }
  if (auto loaded = model::load_snapshot(app.state, app.store); !loaded) {
    return script_failure(EXIT_STORE, "reading " + file + ": " + loaded.error().chain());
  }

  std::vector<std::size_t> in_scope;
  for (std::size_t t = 0; t < app.state.tabs.size(); ++t) {
    if (!parsed->tab || app.state.tabs[t].name == *parsed->tab) in_scope.push_back(t);
  }
  if (in_scope.empty()) return script_failure(EXIT_USAGE, "unknown tab " + *parsed->tab);

  bool key_needed = false;
  for (std::size_t t : in_scope) {
    for (const store::Server& server : app.state.tabs[t].servers) {
      key_needed = key_needed || needs_master_key(app.state.tabs[t], server);
    }
  }
  if (key_needed) {
    if (auto refused = open_vault(app, *parsed)) return *refused;
  }

  std::vector<TabOutcome> outcomes;
  std::vector<executor::ScanJob> jobs;
  std::vector<std::pair<std::int64_t, std::string>> unscannable;
  for (std::size_t t : in_scope) {
    app.state.current_tab = t;
    const store::Tab& tab = app.state.tabs[t];
    TabOutcome& shown = outcomes.emplace_back(TabOutcome{tab.name, {}});
    for (const store::Server& server : tab.servers) {
      ServerOutcome outcome{server.id, server.ssh_hostname, server.ip, Outcome::Skipped, "", false};
      if (!can_reach(tab, server)) {
        outcome.error = NO_SUDO_PASSWORD;
      } else if (auto job = scan_job_for(app, server, parsed->full); job) {
        jobs.push_back(std::move(*job));
        // Stays failed unless its result arrives.
        outcome.outcome = Outcome::Failed;
        outcome.error = "no result (stopped)";
        outcome.awaiting = true;
      } else {
        outcome.outcome = Outcome::Failed;
        outcome.error = unscannable_reason(job.error());
        unscannable.emplace_back(server.id, outcome.error);
      }
      shown.servers.push_back(std::move(outcome));
    }
  }
  // Their scan error is stored as a failed scan's would be, as the interface does.
  const std::string unrecorded = note_unscannable(app, unscannable);
  if (!unrecorded.empty()) notes += "Scan errors" + unrecorded + "\n";

  std::map<std::int64_t, ServerOutcome*> reported;
  for (TabOutcome& tab : outcomes) {
    for (ServerOutcome& server : tab.servers) {
      if (server.awaiting) reported[server.id] = &server;
    }
  }
  std::optional<std::string> write_failure;
  if (!jobs.empty()) {
    ProgressLine progress(jobs.size());
    std::vector<std::int64_t> busy;
    for (const executor::ScanJob& job : jobs) busy.push_back(job.endpoint.server_id);
    const std::size_t count = jobs.size();
    auto tag = app.jobs.start_scans(std::move(jobs));
    if (!tag) return script_failure(1, tag.error().chain());
    app.state.busy_servers.insert(busy.begin(), busy.end());
    note_scan_started(app, tag->job, count);
    write_failure = follow_scans(app, reported, progress);
    progress.end();
  }
  executor::stop_shared_connections();
  app.state.wipe_secrets();

  ScriptOutcome result{0, formatted(parsed->format, outcomes), notes};
  if (write_failure)
    result.err += fmt::format("Error: the store did not take every result: {}\n", *write_failure);
  for (const TabOutcome& tab : outcomes) {
    for (const ServerOutcome& server : tab.servers) {
      if (server.outcome == Outcome::Failed) result.status = 1;
    }
  }
  if (write_failure) result.status = 1;
  if (const int sig = CaughtEndingSignals::caught(); sig != 0) result.status = 128 + sig;
  return result;
}

}  // namespace tarnwick::app
