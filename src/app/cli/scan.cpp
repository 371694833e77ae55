// `tarnwick scan`: the interface's scan, with the same jobs, store writes and limits, and no
// interface. The JSON document, whose key names stay as they are:
//   {"tabs": [{"name", "servers": [{"host", "address", "outcome": "ok"|"failed"|"skipped",
//   "error" (null when ok)}]}]}
// CSV: one record per server under the header line below.
#include <fmt/core.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/cli/ending_signals.hpp"
#include "app/cli/headless.hpp"
#include "app/cli/script_commands.hpp"
#include "app/cli/script_output.hpp"
#include "app/core/app.hpp"
#include "app/jobs/ingest_scan.hpp"
#include "app/jobs/remote_jobs.hpp"

namespace tarnwick::app {
namespace {

// What a server of a sudo tab without a stored sudo password is, as the interface greys it out.
constexpr std::string_view NO_SUDO_PASSWORD = "no sudo password is stored (set it with p)";

// Each server in scope ends in one of these.
enum class Outcome { Ok, Failed, Skipped };

// Holds copies of the server's id, host and address. Outcome starts as Skipped, and only the three
// branches in run_scan change it.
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

// Skipped falls out of the switch to the final return, so every path returns a name.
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

// Only these scans use a sudo password, so the vault is opened, and the master password asked for,
// only when at least one server in scope matches.
bool needs_master_key(const store::Tab& tab, const store::Server& server) {
  return can_reach(tab, server) && tab.sudo && server.login_user != "root";
}

// Writes one line per server, adding ": reason" for failed and skipped servers; a tab without
// servers still gets a line.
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

// The error field is empty for servers scanned ok, because note_result clears it.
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

// The JSON is built by hand: a comma goes before every element but the first, and error is null
// only for servers scanned ok.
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

// Draws only when standard error is a terminal, so redirected error output gets no carriage
// returns. "\r" rewrites the same line; with a total of 5, three steps show "Scanning: 3 of 5
// servers".
class ProgressLine {
 public:
  explicit ProgressLine(std::size_t total) : total_(total), shown_(::isatty(STDERR_FILENO) != 0) {}
  void step() {
    ++done_;
    if (shown_) std::fprintf(stderr, "\rScanning: %zu of %zu servers", done_, total_);
  }
  void end() {
    // The newline is printed only when something was drawn, so the next message starts on its own
    // line without leaving a blank one.
    if (shown_ && done_ > 0) std::fputs("\n", stderr);
  }

 private:
  std::size_t total_;
  std::size_t done_ = 0;
  bool shown_;
};

// Notes the outcome of each server whose result arrives.
void note_result(const executor::JobReport& report, std::map<std::int64_t, ServerOutcome*>& awaited,
                 ProgressLine& progress) {
  // Only servers in awaited are touched, and each matching report advances the progress line once.
  // Events of other kinds are ignored.
  if (const auto* scanned = std::get_if<executor::Scanned>(&report.event)) {
    if (auto found = awaited.find(scanned->server_id); found != awaited.end()) {
      found->second->outcome = Outcome::Ok;
      found->second->error.clear();
      progress.step();
    }
  } else if (const auto* failed = std::get_if<executor::ScanFailed>(&report.event)) {
    if (auto found = awaited.find(failed->server_id); found != awaited.end()) {
      found->second->outcome = Outcome::Failed;
      found->second->error = failed->message;
      progress.step();
    }
  }
}

}  // namespace

// The order is: parse, choose the tabs, open the vault if a scan needs it, build jobs, record the
// unscannable servers, run and follow the jobs, then report. Every return after open_headless goes
// through close_headless.
ScriptOutcome run_scan(const std::vector<std::string>& args) {
  std::string error;
  const auto parsed = parse_script_args(
      args, ScriptOptions{.tab = true, .full = true, .password_file = true}, error);
  if (!parsed) return script_failure(EXIT_USAGE, error);
  if (!parsed->words.empty()) {
    return script_failure(EXIT_USAGE, "unexpected argument " + parsed->words.front());
  }
  const CaughtEndingSignals signals;
  auto headless = open_headless();
  if (!headless) return headless.error();
  App& app = *headless->app;
  std::string& notes = headless->notes;

  // Holds indexes into app.state.tabs. It is empty when --tab names no tab.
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
    if (auto refused = open_vault(app, *parsed)) {
      return close_headless(app, *refused);
    }
  }

  std::vector<TabOutcome> outcomes;
  std::vector<executor::ScanJob> jobs;
  std::vector<std::pair<std::int64_t, std::string>> unscannable;
  for (std::size_t t : in_scope) {
    // Points app.state.current_tab at the tab whose servers are being handled.
    app.state.current_tab = t;
    const store::Tab& tab = app.state.tabs[t];
    TabOutcome& shown = outcomes.emplace_back(TabOutcome{tab.name, {}});
    for (const store::Server& server : tab.servers) {
      // Each server takes exactly one branch: skipped for lacking a sudo password, awaiting a
      // started job, or failed because no job could be built.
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
  // note_unscannable returns the text of the errors it could not store; when that text is
  // non-empty it goes into the notes.
  if (!unrecorded.empty()) notes += "Scan errors" + unrecorded + "\n";

  // Pointers are taken only after outcomes and every servers vector are complete, so no later
  // push_back can move the objects they point at.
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
    // The server ids are copied before jobs is moved into start_scans, because the moved-from
    // vector can't be read afterwards.
    for (const executor::ScanJob& job : jobs) busy.push_back(job.endpoint.server_id);
    const std::size_t count = jobs.size();
    auto tag = app.jobs.start_scans(std::move(jobs));
    if (!tag) {
      return close_headless(app, script_failure(1, tag.error().chain()));
    }
    // Servers are marked busy only after the scans actually started.
    app.state.busy_servers.insert(busy.begin(), busy.end());
    note_scan_started(app, tag->job, count);
    write_failure = follow_jobs(
        app, [&](const executor::JobReport& report) { note_result(report, reported, progress); });
    progress.end();
  }

  // Status 1 when any server failed or the store missed a result; skipped servers alone leave it
  // at 0.
  ScriptOutcome result{0, formatted(parsed->format, outcomes), notes};
  if (write_failure)
    result.err += fmt::format("Error: the store did not take every result: {}\n", *write_failure);
  for (const TabOutcome& tab : outcomes) {
    for (const ServerOutcome& server : tab.servers) {
      if (server.outcome == Outcome::Failed) result.status = 1;
    }
  }
  if (write_failure) result.status = 1;
  result = close_headless(app, std::move(result));
  // Checked after close_headless, so a caught signal gives 128 + n whatever the scans returned.
  if (const int sig = CaughtEndingSignals::caught(); sig != 0) result.status = 128 + sig;
  return result;
}

}  // namespace tarnwick::app
