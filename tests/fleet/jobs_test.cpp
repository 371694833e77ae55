/*
 * Drives JobSupervisor against simulated servers and checks the events it reports. In one test,
 * twenty scans pass through GATE, installed as uname on each server. GATE records in the fleet's
 * shared directory how many scans are inside at once, so the test can show that eight, and no
 * more, run together. Other tests check the order of a scan's events, the failure of a stopped
 * server, one report per server from action and ping jobs, and that the key worker runs queued
 * jobs strictly in turn. count_of, finished and scan_jobs build the inputs and stop conditions
 * handed to collect_events.
 */
#include "executor/jobs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <numeric>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "executor/scripts.hpp"
#include "fleet/fleet.hpp"
#include "fleet/fleet_test.hpp"
#include "support/temp_dir.hpp"
#include "util/channel.hpp"

namespace tarnwick::fleet {
namespace {

using namespace executor;

// Holds `uname -r` (the scan's first remote command after the facts) of the first scans until
// eight are inside at once, and records how many are inside at every arrival.
constexpr const char* GATE = R"sh(#!/bin/bash
if [ "${1:-}" = -r ]; then
  g=/var/lib/fleet-shared
  me=$(hostname)
  touch "$g/in/$me"
  ls "$g/in" | wc -l >> "$g/counts"
  i=0
  while [ ! -e "$g/open" ] && [ "$i" -lt 600 ]; do
    n=$(ls "$g/in" | wc -l)
    # Noted here too: the eighth may count only after a waiting one saw eight and left.
    if [ "$n" -ge 8 ]; then echo "$n" >> "$g/peaks"; touch "$g/open"; fi
    sleep 0.05
    i=$((i + 1))
  done
  rm -f "$g/in/$me"
fi
exec /usr/bin/uname "$@"
)sh";

// Counts the events holding alternative T, e.g. count_of<Scanned> for successful scans.
template <class T>
std::size_t count_of(const std::vector<JobEvent>& events) {
  return std::count_if(events.begin(), events.end(),
                       [](const JobEvent& e) { return std::holds_alternative<T>(e); });
}

// Stop condition for collect_events: a scan batch ends with ScanFinished. got must not be empty,
// since back() on an empty vector is undefined.
bool finished(const std::vector<JobEvent>& got) {
  return std::holds_alternative<ScanFinished>(got.back());
}

// Server i gets id 100 + i, so a failure of fleet[1] shows as server 101 and twenty servers yield
// ids 100 to 119.
std::vector<ScanJob> scan_jobs(const Fleet& fleet, bool full) {
  std::vector<ScanJob> jobs;
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    jobs.push_back(
        {{static_cast<std::int64_t>(100 + i), fleet[i].address(), "root", {}}, full, {}});
  }
  return jobs;
}

class FleetJobs : public FleetTest {};

TEST_F(FleetJobs, TwentyServersScanEightAtATime) {
  Fleet fleet(20);
  // GATE touches one file per host in this folder and counts its entries, so the folder must exist
  // before any scan arrives.
  std::filesystem::create_directories(fleet.shared_dir() / "in");
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    // Mode 755 makes the gate executable. It ends by exec'ing /usr/bin/uname, so each scan still
    // gets the real output once the gate lets it pass.
    fleet[i].write_file("/usr/local/sbin/uname", GATE, "755");
  }

  JobSupervisor jobs;
  ASSERT_TRUE(jobs.start_scans(scan_jobs(fleet, false)));
  // Collects until the ScanFinished event; nothing_more then checks that no event follows it.
  const std::vector<JobEvent> events = collect_events(jobs, finished);
  EXPECT_TRUE(nothing_more(jobs));

  // Server side: how many scans were inside the gate at each arrival.
  std::istringstream counts(testing::read_file(fleet.shared_dir() / "counts"));
  // GATE appends the number inside at each arrival, one line per server, hence twenty values.
  std::vector<int> inside;
  for (int n = 0; counts >> n;) inside.push_back(n);
  EXPECT_EQ(inside.size(), 20u);
  std::istringstream peaks(testing::read_file(fleet.shared_dir() / "peaks"));
  for (int n = 0; peaks >> n;) inside.push_back(n);
  ASSERT_FALSE(inside.empty());
  // Arrival counts and peaks together must top out at exactly eight. Reaching eight shows that the
  // supervisor lets eight run at once, since each gate waits up to 600 × 0.05 s = 30 s for the
  // eighth. Never exceeding eight shows the cap.
  EXPECT_EQ(*std::max_element(inside.begin(), inside.end()), 8);

  EXPECT_EQ(count_of<Scanned>(events), 20u);
  EXPECT_EQ(count_of<ScanFailed>(events), 0u);
  EXPECT_EQ(count_of<ScanFinished>(events), 1u);
  std::vector<std::size_t> done;
  std::size_t results = 0;
  std::vector<std::int64_t> scanned_ids;
  for (const JobEvent& event : events) {
    if (const auto* scanned = std::get_if<Scanned>(&event)) {
      ++results;
      scanned_ids.push_back(scanned->server_id);
      EXPECT_FALSE(scanned->report.users.empty());
    }
    if (const auto* progress = std::get_if<ScanProgress>(&event)) {
      EXPECT_EQ(progress->total, 20u);
      done.push_back(progress->done);
      // A server's result comes before the progress it causes.
      EXPECT_LE(done.size(), results);
    }
  }
  // Sorted, the progress values must be 1 to 20: each completion is reported once and none is
  // skipped.
  std::sort(done.begin(), done.end());
  std::vector<std::size_t> one_to_twenty(20);
  std::iota(one_to_twenty.begin(), one_to_twenty.end(), 1);
  EXPECT_EQ(done, one_to_twenty);
  std::sort(scanned_ids.begin(), scanned_ids.end());
  std::vector<std::int64_t> ids(20);
  std::iota(ids.begin(), ids.end(), 100);
  EXPECT_EQ(scanned_ids, ids);
}

TEST_F(FleetJobs, ScanEventsOfOneServerAndOfAFailedOne) {
  Fleet fleet(2);
  {
    JobSupervisor jobs;
    std::vector<ScanJob> one;
    one.push_back({{1, fleet[0].address(), "root", {}}, true, {}});
    ASSERT_TRUE(jobs.start_scans(std::move(one)));
    const std::vector<JobEvent> events = collect_events(jobs, finished);
    // A single server gives exactly Scanned, then ScanProgress 1 of 1, then ScanFinished.
    ASSERT_EQ(events.size(), 3u);
    ASSERT_TRUE(std::holds_alternative<Scanned>(events[0]));
    EXPECT_EQ(std::get<Scanned>(events[0]).server_id, 1);
    ASSERT_TRUE(std::holds_alternative<ScanProgress>(events[1]));
    EXPECT_EQ(std::get<ScanProgress>(events[1]).done, 1u);
    EXPECT_EQ(std::get<ScanProgress>(events[1]).total, 1u);
    EXPECT_TRUE(std::holds_alternative<ScanFinished>(events[2]));
    EXPECT_TRUE(nothing_more(jobs));
  }
  // With fleet[1] stopped, its scan (id 101 from scan_jobs) fails to connect while fleet[0] still
  // succeeds.
  fleet[1].stop();
  JobSupervisor jobs;
  ASSERT_TRUE(jobs.start_scans(scan_jobs(fleet, false)));
  const std::vector<JobEvent> events = collect_events(jobs, finished);
  EXPECT_EQ(count_of<Scanned>(events), 1u);
  // The failed scan still advances progress, so two jobs give two ScanProgress events.
  EXPECT_EQ(count_of<ScanProgress>(events), 2u);
  ASSERT_EQ(count_of<ScanFailed>(events), 1u);
  for (const JobEvent& event : events) {
    if (const auto* failed = std::get_if<ScanFailed>(&event)) {
      EXPECT_EQ(failed->server_id, 101);
      EXPECT_EQ(failed->message, "ssh: connect to host 127.0.0.11 port 22: Connection refused");
    }
  }
  // An empty job list still starts one worker and finishes.
  JobSupervisor empty_jobs;
  ASSERT_TRUE(empty_jobs.start_scans({}));
  const std::vector<JobEvent> none = collect_events(empty_jobs, finished);
  // That single event is ScanFinished, since finished stopped the collection on it.
  EXPECT_EQ(none.size(), 1u);
}

TEST_F(FleetJobs, ActionsAndPingsReportOncePerServer) {
  Fleet fleet(3);
  std::vector<ActionJob> actions;
  std::vector<PingJob> pings;
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    const auto id = static_cast<std::int64_t>(i + 1);
    actions.push_back(
        {{id, fleet[i].address(), "root", {}}, reboot_script(), std::string(OK_MARKER), {}});
    pings.push_back({id, fleet[i].address()});
  }
  JobSupervisor jobs;
  ASSERT_TRUE(jobs.start_actions(std::move(actions)));
  ASSERT_TRUE(jobs.start_pings(std::move(pings)));
  // Three actions plus three pings give six events, and collection stops there.
  const std::vector<JobEvent> events =
      collect_events(jobs, [](const std::vector<JobEvent>& got) { return got.size() == 6; });
  EXPECT_TRUE(nothing_more(jobs));
  std::vector<std::int64_t> done_ids;
  std::vector<std::int64_t> ping_ids;
  for (const JobEvent& event : events) {
    if (const auto* done = std::get_if<ActionDone>(&event)) {
      EXPECT_TRUE(done->ok) << done->error.value_or("");
      // The output begins with the OK marker that reboot_script prints, with a host field starting
      // with "fleet".
      EXPECT_TRUE(done->out.starts_with("TARNWICK_OK action=reboot host=fleet"));
      done_ids.push_back(done->server_id);
    }
    if (const auto* pinged = std::get_if<Pinged>(&event)) {
      EXPECT_TRUE(pinged->reachable);
      ping_ids.push_back(pinged->server_id);
    }
  }
  std::sort(done_ids.begin(), done_ids.end());
  std::sort(ping_ids.begin(), ping_ids.end());
  EXPECT_EQ(done_ids, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(ping_ids, (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(FleetJobs, KeyWorkerRunsJobsOneAfterAnotherInOrder) {
  Fleet fleet(1);
  fleet[0].add_account({.name = "alice"});
  fleet[0].add_account({.name = "deploy", .login = true, .sudo = true, .password = "right"});
  const std::string body = "AAAAC3NzaC1lZDI1NTE5AAAAIWorker";
  const std::string line = "ssh-ed25519 " + body + " worker@test";
  // Builds a KeyJob for server id 1. The privilege's first field is true only when a password is
  // given, and that password is then placed in sudo_password.
  const auto job = [&](std::string script, std::string account, bool add, std::string user = "root",
                       std::optional<std::string> password = {}) {
    KeyJob k{{1, fleet[0].address(), std::move(user), {password.has_value(), std::nullopt}},
             std::move(script),
             std::move(account),
             body,
             add,
             {}};
    if (password) k.endpoint.privilege.sudo_password.emplace(*password);
    return k;
  };

  JobSupervisor jobs;
  ASSERT_TRUE(jobs.start_key_worker());
  const auto queue = [&](KeyJob k) { ASSERT_TRUE(jobs.queue_key_job(std::move(k))); };
  // A slow first job: were the two run side by side, the second would answer first.
  queue(job("sleep 1; echo TARNWICK_OK action=add account=first\n", "first", true));
  queue(job("echo TARNWICK_OK action=remove account=second\n", "second", false));
  queue(job(add_key_script("alice", line), "alice", true));
  queue(job(remove_key_script("alice", body), "alice", false));
  queue(job(add_key_script("ghost", line), "ghost", true));
  // Run as deploy with the wrong sudo password, so it comes back as KeyRejected rather than
  // KeyFailed and leaves alice's file untouched.
  queue(job(add_key_script("alice", line), "alice", true, "deploy", "wrong"));
  // Fails with exit 1. The message is only the first stderr line, trimmed of its spaces.
  queue(job("echo '  only this  ' >&2; echo not this >&2; exit 1\n", "x", true));

  const std::vector<JobEvent> events =
      collect_events(jobs, [](const std::vector<JobEvent>& got) { return got.size() == 7; });
  ASSERT_EQ(events.size(), 7u);
  // Returns the summary of a KeyOk event, or a text that cannot match, so an event of the wrong
  // kind fails the comparison instead of throwing.
  const auto summary = [&](std::size_t i) {
    const auto* ok = std::get_if<KeyOk>(&events[i]);
    return ok ? ok->summary : std::string("not KeyOk");
  };
  // Events arrive in queue order, each index matching the job queued in that position.
  EXPECT_EQ(summary(0), "added to first");
  EXPECT_EQ(summary(1), "removed from second");
  EXPECT_EQ(summary(2), "added to alice");
  EXPECT_EQ(summary(3), "removed from alice");
  const auto& ok = std::get<KeyOk>(events[2]);
  EXPECT_EQ(ok.account, "alice");
  EXPECT_EQ(ok.key_body, body);
  EXPECT_TRUE(ok.add);
  ASSERT_TRUE(std::holds_alternative<KeyFailed>(events[4]));
  EXPECT_EQ(std::get<KeyFailed>(events[4]).message, "no such user: ghost");
  EXPECT_EQ(std::get<KeyFailed>(events[4]).account, "ghost");
  ASSERT_TRUE(std::holds_alternative<KeyRejected>(events[5]));
  EXPECT_EQ(std::get<KeyRejected>(events[5]).account, "alice");
  ASSERT_TRUE(std::holds_alternative<KeyFailed>(events[6]));
  EXPECT_EQ(std::get<KeyFailed>(events[6]).message, "only this");
  // alice's key was added and then removed, and the later add as deploy was rejected, so the file
  // ends empty.
  EXPECT_EQ(fleet[0].read_file("/home/alice/.ssh/authorized_keys"), "");

  EXPECT_TRUE(nothing_more(jobs));
}

}  // namespace
}  // namespace tarnwick::fleet
