/*
 * Writes a batch of history samples but skips the ones the store already holds unchanged.
 * samples_to_write first collapses the batch to one sample per server and date. It then reads the
 * stored rows of each server's date range with one reused prepared query and drops the samples
 * that match. upsert_history_samples upserts the rest inside one savepoint, so the batch is
 * written whole or not at all.
 */
#include "store/ingest.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "store/savepoint.hpp"
#include "store/sql.hpp"

namespace tarnwick::store {
namespace {

// The samples the store does not hold as given, a later sample of the same server and date
// counting instead of an earlier one. A daily rescan brings back the days it brought before
// and one new day; reading them is cheaper than upserts that would change nothing.
std::vector<const HistorySample*> samples_to_write(Store& store,
                                                   const std::vector<HistorySample>& samples) {
  // The map keys view the samples' own dates, so the keys and pointers are valid only while
  // `samples` lives. Assigning by key lets a later sample of the same server and date replace an
  // earlier one.
  std::map<std::pair<std::int64_t, std::string_view>, const HistorySample*> wanted;
  for (const HistorySample& sample : samples) wanted[{sample.server_id, sample.date}] = &sample;
  auto prepared = store.prepared(
      "SELECT date, security, updates, reboot FROM history "
      "WHERE server_id = ?1 AND date BETWEEN ?2 AND ?3");
  SQLite::Statement& query = *prepared;
  // The map is ordered by server and then by date, so each server's entries are contiguous and its
  // first and last entries hold the lowest and highest date. For example, dates 03 and 07 of
  // server 5 fetch every stored row between them, and the find skips rows for dates not in the
  // batch.
  for (auto first = wanted.begin(); first != wanted.end();) {
    const std::int64_t server_id = first->first.first;
    auto last = first;
    for (auto next = first; next != wanted.end() && next->first.first == server_id; ++next) {
      last = next;
    }
    sql::bind_int(query, 1, server_id);
    sql::bind_text(query, 2, first->first.second);
    sql::bind_text(query, 3, last->first.second);
    while (query.executeStep()) {
      const auto found = wanted.find({server_id, sql::text_view(query.getColumn(0))});
      if (found == wanted.end()) continue;
      const HistorySample& sample = *found->second;
      if (sql::integer(query.getColumn(1)) == sample.security &&
          sql::integer(query.getColumn(2)) == sample.updates &&
          sql::boolean(query.getColumn(3)) == sample.reboot) {
        // A stored row equal to the sample needs no write; nullptr marks the sample so the loop
        // below leaves it out.
        found->second = nullptr;
      }
    }
    // Resetting lets the same prepared statement be bound and stepped again for the next server.
    query.reset();
    first = std::next(last);
  }
  std::vector<const HistorySample*> missing;
  for (const auto& [key, sample] : wanted) {
    if (sample != nullptr) missing.push_back(sample);
  }
  return missing;
}

}  // namespace

util::Status upsert_history_samples(Store& store, const std::vector<HistorySample>& samples) {
  return sql::guarded([&] {
    const std::vector<const HistorySample*> missing = samples_to_write(store, samples);
    // When nothing differs, no savepoint is opened and nothing is written.
    if (missing.empty()) return;
    Savepoint savepoint(store, "upsert_history");
    auto prepared = store.prepared(
        "INSERT INTO history (server_id, date, security, updates, reboot) "
        "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(server_id, date) DO UPDATE SET "
        "security = excluded.security, updates = excluded.updates, reboot = excluded.reboot");
    SQLite::Statement& upsert = *prepared;
    for (const HistorySample* sample : missing) {
      sql::bind_int(upsert, 1, sample->server_id);
      sql::bind_text(upsert, 2, sample->date);
      sql::bind_int(upsert, 3, sample->security);
      sql::bind_int(upsert, 4, sample->updates);
      sql::bind_bool(upsert, 5, sample->reboot);
      sql::exec_and_reset(upsert);
    }
    // Reached only when every upsert succeeded; an exception thrown earlier skips the release.
    savepoint.release();
  });
}

}  // namespace tarnwick::store
