/*
 * Writes one history sample per server and date, and reads a server's samples back ordered by
 * date. Both run inside sql::guarded, so a database error becomes the returned status or result.
 */
#include <SQLiteCpp/SQLiteCpp.h>

#include "store/queries.hpp"
#include "store/sql.hpp"

namespace tarnwick::store {

util::Status upsert_history(Store& store, const HistorySample& sample) {
  return sql::guarded([&] {
    // ON CONFLICT needs a uniqueness constraint on (server_id, date). A second sample for the same
    // day overwrites its three values in place instead of adding a row.
    SQLite::Statement insert(
        store.db(),
        "INSERT INTO history (server_id, date, security, updates, reboot) "
        "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(server_id, date) DO UPDATE SET "
        "security = excluded.security, updates = excluded.updates, reboot = excluded.reboot");
    sql::bind_int(insert, 1, sample.server_id);
    sql::bind_text(insert, 2, sample.date);
    sql::bind_int(insert, 3, sample.security);
    sql::bind_int(insert, 4, sample.updates);
    sql::bind_bool(insert, 5, sample.reboot);
    insert.exec();
  });
}

util::Result<std::vector<HistorySample>> load_history(Store& store, std::int64_t server_id) {
  return sql::guarded([&] {
    SQLite::Statement query(store.db(),
                            "SELECT date, security, updates, reboot FROM history "
                            "WHERE server_id = ?1 ORDER BY date");
    sql::bind_int(query, 1, server_id);
    std::vector<HistorySample> samples;
    while (query.executeStep()) {
      HistorySample sample;
      // server_id is not selected, so each sample takes the id it was asked for.
      sample.server_id = server_id;
      sample.date = sql::text(query.getColumn(0));
      sample.security = sql::integer(query.getColumn(1));
      sample.updates = sql::integer(query.getColumn(2));
      sample.reboot = sql::boolean(query.getColumn(3));
      // Moving avoids copying the date text into the vector.
      samples.push_back(std::move(sample));
    }
    return samples;
  });
}

}  // namespace tarnwick::store
