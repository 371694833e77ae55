#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/event_loop.hpp"
#include "app/ingest.hpp"
#include "executor/jobs.hpp"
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

// A state over a real store with the result channel, fed events as the runners send them.
class RemoteFixture : public PromptFixture {
 protected:
  void send(executor::JobEvent event) { state().event_sender.send(std::move(event)); }
  template <class... E>
  void send_all(E... events) {
    (send(std::move(events)), ...);
  }
  void drain() { drain_events(state()); }

  // Drains what the runners send until `done` holds. The deadline only bounds a hang.
  bool settle(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      if (auto event = state().event_receiver.recv_for(std::chrono::milliseconds(50))) {
        std::vector<executor::JobEvent> batch;
        batch.push_back(std::move(*event));
        for (auto& more : state().event_receiver.drain()) batch.push_back(std::move(more));
        apply_events(state(), std::move(batch));
      }
    }
    return true;
  }
  // Until nothing is busy and no scan reports progress.
  bool settle_jobs() {
    return settle([&] { return state().busy_servers.empty() && !state().scan_progress; });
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
        text += " [" + key.key_body + "]=" + key.key_line;
      }
      out.push_back(text);
    }
    return out;
  }
};

}  // namespace tarnwick::app::testing
