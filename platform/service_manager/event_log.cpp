/*
 * Keeps event log records in the platform store and reads them back. RegisterEventSource returns a
 * source that holds only its name, and a source counts as open exactly while that name is
 * non-empty, so DeregisterEventSource closes it by clearing the name. ReportEvent inserts one row
 * per event inside a write transaction under the database mutex. ReadEventLog returns every row,
 * ordered by record number, from a read transaction.
 */
#include "platform/service_manager/event_log.h"

#include <ctime>

#include "platform/service_manager/service_store.h"

namespace pelora::platform::event_log {

using service_manager::StoreForCurrentRoot;

EventSource RegisterEventSource(const char* server, std::string_view source_name) {
  EventSource source;
  // The store is fetched here only to check that one is available; the source keeps just its name,
  // and ReportEvent fetches the store again for each event.
  if (server != nullptr || source_name.empty() || !StoreForCurrentRoot()) return source;
  source.source_ = std::string(source_name);
  return source;
}

void DeregisterEventSource(EventSource& source) { source.source_.clear(); }

bool ReportEvent(const EventSource& source, std::uint16_t type, std::uint16_t category,
                 std::uint32_t event_id, const char* user_sid, std::span<const std::string> strings,
                 std::span<const std::uint8_t> data) {
  if (!source.is_open()) return false;
  const auto store = StoreForCurrentRoot();
  if (!store) return false;
  SqliteDb& db = *store->db;
  std::lock_guard lock(db.mutex());
  SqliteDb::Transaction txn(db, true);
  SqliteStatement s(
      db,
      "INSERT INTO event_log(source, type, category, event_id, user_sid, strings, data, "
      "time_written) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  s.Bind(1, source.source()).Bind(2, std::int64_t{type}).Bind(3, std::int64_t{category});
  // A null user SID is stored as an empty string, so ReadEventLog hands it back as empty text.
  s.Bind(4, std::int64_t{event_id}).Bind(5, user_sid ? user_sid : "");
  s.Bind(6, service_manager::EncodeList(strings)).BindBlob(7, data);
  // time_written is whole seconds from std::time.
  s.Bind(8, static_cast<std::int64_t>(std::time(nullptr)));
  s.Step();
  // The result is the outcome of the commit, so true means the row was saved.
  return txn.Commit();
}

std::vector<EventRecord> ReadEventLog() {
  std::vector<EventRecord> records;
  const auto store = StoreForCurrentRoot();
  if (!store) return records;
  SqliteDb& db = *store->db;
  std::lock_guard lock(db.mutex());
  SqliteDb::Transaction txn(db, false);
  SqliteStatement s(db,
                    "SELECT record, source, type, category, event_id, user_sid, strings, data, "
                    "time_written FROM event_log ORDER BY record");
  while (s.Step()) {
    EventRecord r;
    r.record_number = static_cast<std::uint64_t>(s.Int(0));
    r.source = s.Text(1);
    r.type = static_cast<std::uint16_t>(s.Int(2));
    r.category = static_cast<std::uint16_t>(s.Int(3));
    r.event_id = static_cast<std::uint32_t>(s.Int(4));
    r.user_sid = s.Text(5);
    r.strings = service_manager::DecodeList(s.Text(6));
    r.data = s.Blob(7);
    r.time_written = s.Int(8);
    records.push_back(std::move(r));
  }
  return records;
}

}  // namespace pelora::platform::event_log
