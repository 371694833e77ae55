// Results applied to the model server by server end where a full reload of the store would.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/jobs/ingest.hpp"
#include "store/key_body.hpp"
#include "unit/app/remote_fixture.hpp"

namespace tarnwick::app {
namespace {

using executor::ActionDone;
using executor::ActionKind;
using executor::KeyOk;
using executor::Pinged;
using executor::ScanFailed;
using executor::Scanned;
using executor::ScanReport;

// The returned pointer is kept only so that registration runs while the file's globals are
// initialized; gtest takes ownership of the environment and sets it up before any test here.
const auto* const no_remote_programs =
    ::testing::AddGlobalTestEnvironment(new testing::NoRemotePrograms);

// Formats an optional field for describe: an empty one gives "-", a string is quoted ('x'), so an
// empty string differs from an absent value, and anything else goes through std::to_string (3
// gives "3").
template <class T>
std::string shown(const std::optional<T>& value) {
  if (!value) return "-";
  if constexpr (std::is_same_v<T, std::string>) {
    return "'" + *value + "'";
  } else {
    return std::to_string(*value);
  }
}

// Everything a load gives the screens, one line per record, for a readable difference.
std::string describe(const AppState& state) {
  std::string out;
  for (const store::KeyringKey& key : state.keyring) out += "keyring " + key.body + "\n";
  for (const store::Tab& tab : state.tabs) {
    out += "tab " + std::to_string(tab.id) + " " + tab.name + "\n";
    for (const store::Server& s : tab.servers) {
      out += " server " + std::to_string(s.id) + " tab=" + std::to_string(s.tab_id) + " " +
             s.ssh_hostname + " " + s.ip + " pw=" + std::to_string(s.has_sudo_password) +
             " login=" + s.login_user + " own=" + std::to_string(s.has_own_user) +
             " active=" + std::to_string(s.active);
      // The visitor hands over each column's name and value: bool columns print as 0 or 1, every
      // other column is taken as an optional and printed through shown.
      store::visit_server_columns(s, [&](std::string_view name, const auto& value) {
        out += " " + std::string(name) + "=";
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, bool>) {
          out += std::to_string(value);
        } else {
          out += shown(value);
        }
      });
      out += "\n";
      for (const store::User& u : s.users) {
        out += "  user " + std::to_string(u.id) + " " + u.name +
               " unknown=" + std::to_string(u.unknown_keys) + " bodies=";
        // Each body index ends with a comma, so {1, 3} prints "1,3," and an empty list prints
        // nothing after "bodies=".
        for (const std::uint32_t b : u.bodies) out += std::to_string(b) + ",";
        out += "\n";
        for (const store::AuthorizedKey& k : u.keys) {
          out += "   key " + std::string(k.body()) + " | " + std::string(k.line()) + " | " +
                 std::string(k.type()) + " | " + std::string(k.comment()) +
                 " | known=" + std::to_string(k.known) + "\n";
        }
      }
    }
  }
  // Rows, cursor, tab and active key are part of the text, so a difference in what the screen
  // lists or selects fails the comparison, not only a difference in stored data.
  for (const Row& row : state.rows) {
    out += "row " + std::to_string(static_cast<int>(row.kind)) + " " + std::to_string(row.server) +
           " " + std::to_string(row.user) + " " + std::to_string(row.server_id) + "\n";
  }
  out += "current_tab " + std::to_string(state.current_tab) + " cursor " +
         std::to_string(state.cursor) + " active_key " + std::to_string(state.active_key) + "\n";
  return out;
}

// key_line indexes this list with picks 0 to 3, so it must hold at least four bodies.
const std::vector<std::string> KEYRING_BODIES = {"AAAAring0", "AAAAring1", "AAAAring2",
                                                 "AAAAring3"};
// Capitals and quote characters in account names keep such names inside the comparison.
const std::vector<std::string> ACCOUNT_NAMES = {"root", "alice", "bob", "Carol", "o'neil", "d\"q"};

class Incremental : public testing::RemoteFixture {
 protected:
  void SetUp() override {
    RemoteFixture::SetUp();
    for (std::size_t k = 0; k < KEYRING_BODIES.size(); ++k) {
      keyring_key("key" + std::to_string(k), KEYRING_BODIES[k], "c" + std::to_string(k));
    }
    main_ = tab("main");
    other_ = tab("other");
    // "web1" is used twice, so two servers share a hostname and differ only by id and address.
    const std::vector<std::string> hosts = {"web1", "Web2", "db", "cache", "web1", "app"};
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      ids_.push_back(server(main_, hosts[i], "10.0.0." + std::to_string(i + 1)));
    }
    // ids_ then holds three servers of the other tab (indices 6–8), a deleted server (9), a server
    // of a deleted tab (10) and an id never stored (11), so batches also carry results for servers
    // the model does not hold.
    for (int i = 0; i < 3; ++i) ids_.push_back(server(other_, "far" + std::to_string(i)));
    const std::int64_t deleted = server(main_, "gone");
    ASSERT_TRUE(store::delete_server(db(), deleted));
    ids_.push_back(deleted);
    const std::int64_t dead_tab = tab("dead");
    ids_.push_back(server(dead_tab, "in-dead-tab"));
    ASSERT_TRUE(store::delete_tab(db(), dead_tab));
    ids_.push_back(999'999);  // never stored
    // These settings keep some columns away from their defaults, so describe compares non-default
    // values too.
    ASSERT_TRUE(store::set_server_collapsed(db(), ids_[2], true));
    ASSERT_TRUE(store::set_server_user(db(), ids_[3], "root"));
    ASSERT_TRUE(store::set_tab_sudo(db(), main_, true));
  }

  std::string key_line(std::mt19937& rng, std::string& body) {
    // Picks 0–3 give a keyring key, 4 a foreign rsa key, 5 keyring key 1 behind options, and 6 one
    // of three other ecdsa bodies; body receives the key's body.
    const int pick = static_cast<int>(rng() % 7);
    if (pick < 4) {
      body = KEYRING_BODIES[static_cast<std::size_t>(pick)];
      return "ssh-ed25519 " + body + " someone@host";
    }
    if (pick == 4) {
      body = "AAAAforeign";
      return "ssh-rsa " + body;
    }
    if (pick == 5) {
      body = KEYRING_BODIES[1];
      return "from=\"10.0.0.1\",no-pty ssh-ed25519 " + body + " with  options";
    }
    body = "AAAAother" + std::to_string(rng() % 3);
    return "ecdsa-sha2-nistp256 " + body + " a b c";
  }

  Scanned scan(std::mt19937& rng, std::int64_t id) {
    ScanReport report;
    report.facts = {{"os_version", "12." + std::to_string(rng() % 3)}, {"reboot", "0"}};
    // Half the scans also report updates and collector facts.
    if (rng() % 2 == 0) {
      report.facts.push_back({"updates", std::to_string(rng() % 5)});
      report.facts.push_back({"collector", rng() % 2 == 0 ? "1" : "0"});
    }
    for (const std::string& name : ACCOUNT_NAMES) {
      // Each account is reported with probability one half; of those, one in five is listed as
      // unreadable with no key lines, the rest get zero to three lines.
      if (rng() % 2 == 0) continue;
      executor::ReportedUser user{name, {}};
      if (rng() % 5 == 0) {
        report.unreadable.push_back(name);
      } else {
        const int keys = static_cast<int>(rng() % 4);
        for (int k = 0; k < keys; ++k) {
          std::string body;
          user.key_lines.push_back(key_line(rng, body));
        }
      }
      report.users.push_back(std::move(user));
    }
    return Scanned{id, std::move(report)};
  }

  // One batch of results, as the runners of several jobs would send them.
  void send_random_batch(std::mt19937& rng) {
    // One to five events per batch, each for any id in ids_, gone servers included.
    const int events = 1 + static_cast<int>(rng() % 5);
    for (int e = 0; e < events; ++e) {
      const std::int64_t id = ids_[rng() % ids_.size()];
      // Out of seven: 0 and 1 a fresh scan, 6 a repeat of the server's last scan, 2 a failed scan,
      // 3 a key change, 4 an action result, 5 a ping.
      switch (rng() % 7) {
        case 0:
        case 1: {
          Scanned scanned = scan(rng, id);
          last_scans_[id] = scanned;
          send(std::move(scanned));
          break;
        }
        case 6: {
          // A rescan that finds what the last scan of the server found: its accounts stay as
          // stored unless something else changed them meanwhile.
          const auto last = last_scans_.find(id);
          // A server never scanned yet gets a fresh scan instead, and that scan is not recorded in
          // last_scans_.
          send(last != last_scans_.end() ? last->second : scan(rng, id));
          break;
        }
        case 2:
          send(ScanFailed{id, "ssh: connect to host refused\nsecond line"});
          break;
        case 3: {
          const std::string& account = ACCOUNT_NAMES[rng() % ACCOUNT_NAMES.size()];
          const std::string& body = KEYRING_BODIES[rng() % KEYRING_BODIES.size()];
          send(KeyOk{id, account, body, rng() % 3 != 0, "Key changed."});
          break;
        }
        case 4: {
          // Every action result gets a new job number, from 5001 upward, and its tally is placed
          // in action_tallies before the result is sent under that job's tag.
          const std::uint64_t job = ++last_job_;
          const bool deploy = rng() % 2 == 0;
          app().action_tallies[job] =
              ActionTally{deploy ? ActionKind::CollectorDeploy : ActionKind::Reboot, 1, 0, 0, {}};
          const bool ok = rng() % 2 == 0;
          send_as(tag_of(job), ok ? ActionDone{id, true, "done", std::nullopt}
                                  : ActionDone{id, false, "", std::string("timed out")});
          break;
        }
        default:
          send(Pinged{id, rng() % 2 == 0, static_cast<std::uint32_t>(rng() % 300)});
      }
    }
  }

  // What the operator might have done between two batches, done to both models alike.
  void move_around(std::mt19937& rng, AppState& reference) {
    // A quarter of the time the filter changes, one time in six the tab; the active key is always
    // picked again.
    if (rng() % 4 == 0) {
      const std::string filters[] = {"", "web", "ALICE", "10.0.0.3", "zzz"};
      state().filter = reference.filter = filters[rng() % 5];
    }
    if (rng() % 6 == 0) state().current_tab = reference.current_tab = rng() % 2;
    state().active_key = reference.active_key = rng() % KEYRING_BODIES.size();
    rebuild_rows(state());
    rebuild_rows(reference);
    // Both models get the same cursor index; the check for empty rows keeps the modulo from
    // dividing by zero.
    if (!state().rows.empty()) state().cursor = reference.cursor = rng() % state().rows.size();
  }

  std::int64_t main_ = 0;
  std::int64_t other_ = 0;
  std::vector<std::int64_t> ids_;
  std::map<std::int64_t, Scanned> last_scans_;
  std::uint64_t last_job_ = 5000;
};

TEST_F(Incremental, RandomResultsLeaveTheModelAsAFullReloadWould) {
  for (const unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Seeds 3 and 6 run locked, so loads both with and without a key are compared.
    const bool unlocked = seed % 3 != 0;
    state() = AppState{};
    if (unlocked) unlock();
    load();
    AppState reference;
    // The reference gets a master key only when the tested state has one, so both load under the
    // same lock state.
    if (unlocked) reference.master_key.emplace();
    ASSERT_TRUE(model::load_snapshot(reference, db()));
    // Each step compares twice: before the batch, to show that move_around changed both models
    // alike, and after it, the incrementally updated state against a fresh load of the store.
    for (int step = 0; step < 40; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      move_around(rng, reference);
      ASSERT_EQ(describe(state()), describe(reference));
      send_random_batch(rng);
      drain();
      ASSERT_TRUE(model::load_snapshot(reference, db()));
      ASSERT_EQ(describe(state()), describe(reference));
    }
  }
}

TEST_F(Incremental, ResultsForServersNotShownLeaveTheRowsAndSelectionAlone) {
  authorized(user(ids_[1], "alice"), KEYRING_BODIES[0], "ssh-ed25519 " + KEYRING_BODIES[0]);
  load();
  // Web2's account row.
  state().cursor = 0;
  // Walks the rows to Web2's account row; if there is none the cursor ends at rows.size() and the
  // assertion below fails.
  while (state().cursor < state().rows.size() &&
         !(state().rows[state().cursor].server_id == ids_[1] &&
           state().rows[state().cursor].kind == RowKind::Account)) {
    ++state().cursor;
  }
  ASSERT_LT(state().cursor, state().rows.size());
  const std::string before = describe(state());
  const std::size_t cursor = state().cursor;
  const std::int64_t far = ids_[6];
  const std::int64_t deleted = ids_[9];
  // Each id gets a scan finding zed with keyring key 2, a key change adding keyring key 3 to zed,
  // then a failed scan.
  for (const std::int64_t id : {far, deleted, ids_[10], ids_[11]}) {
    ScanReport report;
    report.users = {{"zed", {"ssh-ed25519 " + KEYRING_BODIES[2]}}};
    send(Scanned{id, report});
    send(KeyOk{id, "zed", KEYRING_BODIES[3], true, "Key added."});
    send(ScanFailed{id, "refused"});
  }
  drain();
  EXPECT_EQ(state().cursor, cursor);
  // The current tab's part of the model is as it was; the other tab's server took the scan.
  const std::string after = describe(state());
  // Compares from the first row line to the end: the rows and the cursor line must be unchanged.
  EXPECT_EQ(after.substr(after.find("row ")), before.substr(before.find("row ")));
  // Everything before the other tab's line, the keyring and the main tab, must be unchanged.
  const std::string main_part = before.substr(0, before.find("tab " + std::to_string(other_)));
  EXPECT_EQ(after.substr(0, main_part.size()), main_part);
  const store::Server* far_server = nullptr;
  for (const store::Server& s : state().tabs[1].servers) {
    if (s.id == far) far_server = &s;
  }
  ASSERT_NE(far_server, nullptr);
  ASSERT_EQ(far_server->users.size(), 1u);
  EXPECT_EQ(far_server->users[0].name, "zed");
  // Two keys: the scanned one and the one the key change added; the failed scan set scan_error
  // without dropping the account.
  EXPECT_EQ(far_server->users[0].keys.size(), 2u);
  EXPECT_EQ(far_server->scan_error, "refused");
}

}  // namespace
}  // namespace tarnwick::app
