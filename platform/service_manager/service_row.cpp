/*
 * Reads and updates one service's rows in the store through the caller's open database.
 * LoadServiceRow fills a ServiceRow from a single SELECT. NoticeDeadProcess checks the recorded
 * pid against /proc; when that process is gone, it rewrites the row the way MarkStopped does and,
 * for a service marked for deletion, removes all its rows through RemoveServiceRows. Access lists
 * live in one text column: each entry is "A" or "D", the mask in decimal and the SID, joined by
 * semicolons and then packed with EncodeList.
 */
#include "platform/service_manager/service_row.h"

#include <cerrno>
#include <charconv>
#include <fstream>

#include "platform/service_manager/service_store.h"

namespace pelora::platform::service_manager {

bool LoadServiceRow(SqliteDb& db, std::string_view name, ServiceRow& row) {
  // The order of the selected columns fixes the indexes read below, so adding a column means
  // renumbering them. The table's NOCASE collation makes the name lookup ignore case.
  SqliteStatement s(
      db,
      "SELECT name, display_name, description, binary_path, service_type, start_type, "
      "error_control, account, dacl, state, controls_accepted, win32_exit_code, "
      "service_exit_code, check_point, wait_hint, pid, start_id, connected, start_args, "
      "marked_for_delete FROM services WHERE name = ?");
  s.Bind(1, name);
  // No matching service leaves row untouched and returns false.
  if (!s.Step()) return false;
  // Casts each integer column to 32 bits for the ServiceConfig and ServiceStatus fields.
  const auto u32 = [&](int column) { return static_cast<std::uint32_t>(s.Int(column)); };
  row.name = s.Text(0);
  row.config.display_name = s.Text(1);
  row.config.description = s.Text(2);
  row.config.binary_path = s.Text(3);
  row.config.service_type = u32(4);
  row.config.start_type = u32(5);
  row.config.error_control = u32(6);
  row.config.account = s.Text(7);
  row.dacl = s.Text(8);
  // Status has no service type column of its own, so it copies the configured type. The six
  // columns that follow match the ServiceStatus member order: state, controls accepted, Win32 exit
  // code, service exit code, check point, wait hint.
  row.status = {row.config.service_type, u32(9), u32(10), u32(11), u32(12), u32(13), u32(14)};
  row.pid = s.Int(15);
  row.start_id = s.Int(16);
  row.connected = s.Int(17) != 0;
  // The column holds the length-prefixed list written by EncodeList.
  row.start_args = DecodeList(s.Text(18));
  row.marked_for_delete = s.Int(19) != 0;
  return true;
}

// A pid of zero or below never counts as alive. So does a pid whose stat file is missing or empty.
bool ProcessAlive(std::int64_t pid) {
  if (pid <= 0) return false;
  // A zombie has ended; nobody may have reaped it yet.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state letter comes two characters after the last ')', because the command name in
  // parentheses may itself hold ')' or spaces. Example: "42 (a) b) S 1" gives close at the second
  // ')' and state 'S'. A 'Z' or 'X' state counts as ended.
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' &&
         line[close + 2] != 'X';
}

// Clears the pid, the accepted controls and the progress fields, and sets the given exit code. The
// service exit code and start_id columns keep their values. A name with no row changes nothing.
void MarkStopped(SqliteDb& db, std::string_view name, std::uint32_t win32_exit_code) {
  SqliteStatement s(db,
                    "UPDATE services SET state = ?, controls_accepted = 0, win32_exit_code = ?, "
                    "check_point = 0, wait_hint = 0, pid = 0 WHERE name = ?");
  s.Bind(1, std::int64_t{SERVICE_STOPPED}).Bind(2, std::int64_t{win32_exit_code}).Bind(3, name);
  s.Step();
}

void NoticeDeadProcess(SqliteDb& db, ServiceRow& row) {
  // Leaves the row alone when it is already stopped, has no recorded pid, or its process still
  // lives.
  if (row.status.current_state == SERVICE_STOPPED || row.pid == 0 || ProcessAlive(row.pid)) return;
  MarkStopped(db, row.name, ERROR_PROCESS_ABORTED);
  // Mirrors exactly the columns MarkStopped wrote, so the caller's copy agrees with the store.
  row.status.current_state = SERVICE_STOPPED;
  row.status.controls_accepted = 0;
  row.status.win32_exit_code = ERROR_PROCESS_ABORTED;
  row.status.check_point = 0;
  row.status.wait_hint = 0;
  row.pid = 0;
  // After this, the caller's row describes a service that is no longer stored.
  if (row.marked_for_delete) RemoveServiceRows(db, row.name);
}

void RemoveServiceRows(SqliteDb& db, std::string_view name) {
  // Each delete runs on its own, and a table with no matching rows is not an error.
  for (const char* sql : {"DELETE FROM services WHERE name = ?",
                          "DELETE FROM service_status_reports WHERE service = ?",
                          "DELETE FROM service_controls WHERE service = ?"}) {
    SqliteStatement s(db, sql);
    s.Bind(1, name);
    s.Step();
  }
}

// Example: an allow entry with mask 0xF01FF and SID text S-1-5-11 becomes "A;983551;S-1-5-11", and
// the list encoding then stores it as "17:A;983551;S-1-5-11".
std::string EncodeAcl(const std::vector<AccessEntry>& acl) {
  std::vector<std::string> items;
  for (const auto& e : acl) {
    items.push_back(std::string(e.allow ? "A" : "D") + ";" + std::to_string(e.mask) + ";" + e.sid);
  }
  return EncodeList(items);
}

std::vector<AccessEntry> DecodeAcl(std::string_view encoded) {
  std::vector<AccessEntry> acl;
  for (const auto& item : DecodeList(encoded)) {
    const std::size_t a = item.find(';');
    const std::size_t b = item.find(';', a + 1);
    // An item whose first ';' is not at index 1, or which lacks a second ';', is skipped silently.
    if (a != 1 || b == std::string::npos) continue;
    AccessEntry e;
    // Any first letter other than 'A' reads as a deny entry.
    e.allow = item[0] == 'A';
    // If the mask text does not parse, from_chars leaves e.mask as AccessEntry's default. The SID
    // is everything after the second ';'.
    std::from_chars(item.data() + a + 1, item.data() + b, e.mask);
    e.sid = item.substr(b + 1);
    acl.push_back(std::move(e));
  }
  return acl;
}

}  // namespace pelora::platform::service_manager
