/*
 * Defines the tables for services, their status reports, queued controls and event log records,
 * opens them through the shared platform database, and provides the length-prefixed list encoding
 * used for list columns. Service names compare without case in every table, so "svcA" and "SVCA"
 * are one service. Reports and controls carry the start_id of the run they belong to, and their
 * AUTOINCREMENT keys keep arrival order.
 */
#include "platform/service_manager/service_store.h"

#include <charconv>

namespace pelora::platform::service_manager {
namespace {

// IF NOT EXISTS keeps an existing store's data, so changing a column here does not alter tables
// already created. The state column defaults to 1, SERVICE_STOPPED, so a newly inserted service
// reads as stopped.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS services(
  name TEXT PRIMARY KEY COLLATE NOCASE,
  display_name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  binary_path TEXT NOT NULL,
  service_type INTEGER NOT NULL,
  start_type INTEGER NOT NULL,
  error_control INTEGER NOT NULL,
  account TEXT NOT NULL,
  dacl TEXT NOT NULL,
  state INTEGER NOT NULL DEFAULT 1,
  controls_accepted INTEGER NOT NULL DEFAULT 0,
  win32_exit_code INTEGER NOT NULL DEFAULT 0,
  service_exit_code INTEGER NOT NULL DEFAULT 0,
  check_point INTEGER NOT NULL DEFAULT 0,
  wait_hint INTEGER NOT NULL DEFAULT 0,
  pid INTEGER NOT NULL DEFAULT 0,
  start_id INTEGER NOT NULL DEFAULT 0,
  connected INTEGER NOT NULL DEFAULT 0,
  start_args TEXT NOT NULL DEFAULT '',
  marked_for_delete INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS service_status_reports(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  service TEXT NOT NULL COLLATE NOCASE,
  start_id INTEGER NOT NULL,
  service_type INTEGER NOT NULL,
  state INTEGER NOT NULL,
  controls_accepted INTEGER NOT NULL,
  win32_exit_code INTEGER NOT NULL,
  service_exit_code INTEGER NOT NULL,
  check_point INTEGER NOT NULL,
  wait_hint INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS service_controls(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  service TEXT NOT NULL COLLATE NOCASE,
  start_id INTEGER NOT NULL,
  control INTEGER NOT NULL,
  handled INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS event_log(
  record INTEGER PRIMARY KEY AUTOINCREMENT,
  source TEXT NOT NULL,
  type INTEGER NOT NULL,
  category INTEGER NOT NULL,
  event_id INTEGER NOT NULL,
  user_sid TEXT NOT NULL,
  strings TEXT NOT NULL,
  data BLOB NOT NULL,
  time_written INTEGER NOT NULL);
)sql";

}  // namespace

std::shared_ptr<Store> StoreForCurrentRoot() {
  SqliteDb* db = SharedPlatformDb("services.sqlite3", kSchema);
  // Each call wraps the pointer from SharedPlatformDb in a new Store, which never deletes it. A
  // null database gives a null Store.
  return db ? std::make_shared<Store>(db) : nullptr;
}

// Example: {"ab", ""} encodes as "2:ab0:". The length prefix lets items hold ':' or newlines, and
// an empty list encodes as empty text.
std::string EncodeList(std::span<const std::string> items) {
  std::string out;
  for (const auto& item : items) out.append(std::to_string(item.size())).append(":").append(item);
  return out;
}

// Stops at the first malformed piece and keeps the items decoded so far. A piece is malformed when
// its length is missing or not a number, when no ':' follows the length, or when the length
// exceeds the text that remains.
std::vector<std::string> DecodeList(std::string_view encoded) {
  std::vector<std::string> items;
  while (!encoded.empty()) {
    std::size_t length = 0;
    const auto [end, ec] = std::from_chars(encoded.data(), encoded.data() + encoded.size(), length);
    // Example: for "2:ab0:" the length ends at index 1, so "ab" is read and "0:" remains. That
    // yields an empty item and ends the loop.
    const std::size_t head = static_cast<std::size_t>(end - encoded.data());
    if (ec != std::errc() || head >= encoded.size() || encoded[head] != ':' ||
        encoded.size() - head - 1 < length) {
      break;
    }
    items.emplace_back(encoded.substr(head + 1, length));
    encoded.remove_prefix(head + 1 + length);
  }
  return items;
}

}  // namespace pelora::platform::service_manager
