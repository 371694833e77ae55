#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/core/event_loop.hpp"
#include "app/jobs/ingest.hpp"
#include "executor/jobs.hpp"
#include "executor/supervisor.hpp"
#include "store/queries.hpp"
#include "unit/app/prompt_fixture.hpp"

namespace tarnwick::app::testing {

// Every job these tests start really runs, but finds neither ssh nor ping on the search path:
// scans and actions fail with "failed to launch ssh: ...", pings answer unreachable. Set once
// for the whole program, before any runner thread reads it.
class NoRemotePrograms : public ::testing::Environment {
 public:
  void SetUp() override { ::setenv("PATH", empty_.path().c_str(), 1); }

 private:
  tarnwick::testing::TempDir empty_;
};

// The application over a real store, fed results as the runners of one job would send them.
class RemoteFixture : public PromptFixture {
 protected:
  // The job the results below come from unless a test names another.
  static constexpr std::uint64_t JOB = 1001;

  executor::JobTag tag_of(std::uint64_t job = JOB) { return {app().jobs.generation(), job}; }
  void send(executor::JobEvent event) { send_as(tag_of(), std::move(event)); }
  void send_as(executor::JobTag tag, executor::JobEvent event) {
    pending_.push_back({tag, std::move(event)});
  }
  template <class... E>
  void send_all(E... events) {
    (send(std::move(events)), ...);
  }
  // Applies what was sent as one drained batch.
  void drain() { apply_reports(app(), std::exchange(pending_, {})); }

  // Drains what the runners send until `done` holds. The deadline only bounds a hang.
  bool settle(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      drain_events(app());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // Until nothing is busy, no scan reports progress and no runner is left: a runner's last
  // report (a scan's end) may come after its servers' results, and must not arrive during
  // what the test does next.
  bool settle_jobs() {
    if (!settle([&] {
          return state().busy_servers.empty() && !state().scan_progress && !app().jobs.running();
        })) {
      return false;
    }
    // Once no runner is left, every report is in the channel.
    drain_events(app());
    return true;
  }

  store::ServerRow server_row(std::int64_t tab_id, std::int64_t server_id) {
    for (store::ServerRow& row : must(store::export_servers(db(), tab_id))) {
      if (row.id == server_id) return row;
    }
    ADD_FAILURE() << "no server " << server_id;
    return {};
  }

  // Each stored account with its key lines and bodies, "name: body=line | ...".
  std::vector<std::string> stored_accounts(std::int64_t server_id) {
    std::vector<std::string> out;
    for (const store::User& user : must(store::load_users(db(), server_id))) {
      std::string text = user.name + ":";
      for (const store::AuthorizedKey& key : must(store::load_authorized_keys(db(), user.id))) {
        text += " [" + std::string(key.body()) + "]=" + std::string(key.line());
      }
      out.push_back(text);
    }
    return out;
  }

 private:
  std::vector<executor::JobReport> pending_;
};

}  // namespace tarnwick::app::testing
