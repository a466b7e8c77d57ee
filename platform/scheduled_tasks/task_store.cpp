/*
 * Keeps scheduled tasks as rows of one SQLite table in the shared platform database, one row per
 * name, with names unique regardless of ASCII case. Each public function gets the shared database,
 * holds its mutex for the whole call and works inside a transaction: a write transaction for save
 * and delete, a read transaction for lookups. The column list, ReadTask and the binding order in
 * SaveTask all follow the field order of Task. A store that cannot be opened, or a failed commit
 * or read, is reported as ERROR_PATH_NOT_FOUND, which keeps it apart from ERROR_FILE_NOT_FOUND for
 * a name that has no row.
 */
#include "platform/scheduled_tasks/task_store.h"

#include "platform/registry/sqlite_db.h"

namespace pelora::platform::scheduled_tasks {
namespace {

// COLLATE NOCASE on the primary key makes both the uniqueness rule and every "name = ?" comparison
// fold ASCII case, so a task saved as "Update" is found by "update".
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS tasks(
  name TEXT PRIMARY KEY COLLATE NOCASE,
  task_to_run TEXT NOT NULL,
  run_as TEXT NOT NULL,
  run_level TEXT NOT NULL,
  schedule TEXT NOT NULL,
  modifier TEXT NOT NULL,
  start_time TEXT NOT NULL,
  repeat_interval TEXT NOT NULL,
  duration TEXT NOT NULL,
  delay TEXT NOT NULL,
  command_line TEXT NOT NULL);
)sql";

// Must list the columns in Task's declaration order, because ReadTask reads them by position and
// SaveTask binds fields in the same order.
constexpr std::string_view kColumns =
    "name, task_to_run, run_as, run_level, schedule, modifier, start_time, repeat_interval, "
    "duration, delay, command_line";

// Every caller treats a null result as an unreachable store and returns ERROR_PATH_NOT_FOUND
// before touching the mutex.
SqliteDb* Db() { return SharedPlatformDb("tasks.sqlite3", kSchema); }

// Aggregate-initialises Task from columns 0 to 10, so position i of kColumns lands in the i-th
// field of Task.
Task ReadTask(const SqliteStatement& s) {
  return {s.Text(0), s.Text(1), s.Text(2), s.Text(3), s.Text(4), s.Text(5),
          s.Text(6), s.Text(7), s.Text(8), s.Text(9), s.Text(10)};
}

}  // namespace

Win32Error SaveTask(const Task& task, bool replace) {
  SqliteDb* db = Db();
  if (!db) return ERROR_PATH_NOT_FOUND;
  std::lock_guard lock(db->mutex());
  SqliteDb::Transaction txn(*db, true);
  {
    // The existence check runs in the same write transaction as the insert, so the check and the
    // save cannot be split by another writer.
    SqliteStatement existing(*db, "SELECT 1 FROM tasks WHERE name = ?");
    existing.Bind(1, task.name);
    if (existing.Step()) {
      if (!replace) return ERROR_FILE_EXISTS;
      // Replacing deletes the old row and then inserts the new one, so the stored name takes the
      // new spelling even when only its case differs.
      SqliteStatement remove(*db, "DELETE FROM tasks WHERE name = ?");
      remove.Bind(1, task.name).Step();
    }
  }
  SqliteStatement s(*db, "INSERT INTO tasks(" + std::string(kColumns) +
                             ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  int i = 1;
  for (const std::string* field :
       {&task.name, &task.task_to_run, &task.run_as, &task.run_level, &task.schedule,
        &task.modifier, &task.start_time, &task.repeat_interval, &task.duration, &task.delay,
        &task.command_line}) {
    s.Bind(i++, *field);
  }
  s.Step();
  return txn.Commit() ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
}

Win32Error DeleteTask(std::string_view name) {
  SqliteDb* db = Db();
  if (!db) return ERROR_PATH_NOT_FOUND;
  std::lock_guard lock(db->mutex());
  SqliteDb::Transaction txn(*db, true);
  SqliteStatement s(*db, "DELETE FROM tasks WHERE name = ?");
  s.Bind(1, name).Step();
  // Read before commit; a count of zero means no row matched the name, which is reported as
  // ERROR_FILE_NOT_FOUND.
  const bool removed = db->Changes() > 0;
  if (!txn.Commit()) return ERROR_PATH_NOT_FOUND;
  return removed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

Win32Error FindTask(std::string_view name, Task& task) {
  SqliteDb* db = Db();
  if (!db) return ERROR_PATH_NOT_FOUND;
  std::lock_guard lock(db->mutex());
  SqliteDb::Transaction txn(*db, false);
  SqliteStatement s(*db, "SELECT " + std::string(kColumns) + " FROM tasks WHERE name = ?");
  s.Bind(1, name);
  // Step returns false both when no row matches and on an error; failed() tells the two apart.
  if (!s.Step()) return db->failed() ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
  task = ReadTask(s);
  return ERROR_SUCCESS;
}

Win32Error ListTasks(std::vector<Task>& tasks) {
  SqliteDb* db = Db();
  if (!db) return ERROR_PATH_NOT_FOUND;
  std::lock_guard lock(db->mutex());
  SqliteDb::Transaction txn(*db, false);
  SqliteStatement s(*db,
                    "SELECT " + std::string(kColumns) + " FROM tasks ORDER BY name COLLATE NOCASE");
  // Clears the output first, so a reused vector holds only this listing, in case-insensitive name
  // order.
  tasks.clear();
  while (s.Step()) tasks.push_back(ReadTask(s));
  return db->failed() ? ERROR_PATH_NOT_FOUND : ERROR_SUCCESS;
}

}  // namespace pelora::platform::scheduled_tasks
