#include "platform/registry/sqlite_db.h"

#include <sqlite3.h>

#include <chrono>
#include <map>
#include <thread>

#include "platform/process/platform_root.h"

namespace pelora::platform {
namespace {

// Long enough for any writer of these small stores to finish.
constexpr int kBusyTimeoutMs = 30000;

}  // namespace

SqliteStatement::SqliteStatement(SqliteDb& db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
      SQLITE_OK) {
    stmt_ = nullptr;
    db_.MarkFailed();
  }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

SqliteStatement& SqliteStatement::Bind(int index, std::int64_t value) {
  if (stmt_ && sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) db_.MarkFailed();
  return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, std::string_view text) {
  if (stmt_ && sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8) != SQLITE_OK) {
    db_.MarkFailed();
  }
  return *this;
}

SqliteStatement& SqliteStatement::BindBlob(int index, std::span<const std::uint8_t> data) {
  // A zero-length blob must still be a blob, not NULL.
  static const std::uint8_t kEmpty = 0;
  const void* bytes = data.empty() ? &kEmpty : data.data();
  if (stmt_ &&
      sqlite3_bind_blob64(stmt_, index, bytes, data.size(), SQLITE_TRANSIENT) != SQLITE_OK) {
    db_.MarkFailed();
  }
  return *this;
}

SqliteStatement& SqliteStatement::BindNull(int index) {
  if (stmt_ && sqlite3_bind_null(stmt_, index) != SQLITE_OK) db_.MarkFailed();
  return *this;
}

bool SqliteStatement::Step() {
  if (!stmt_) return false;
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) db_.MarkFailed();
  return false;
}

void SqliteStatement::Reset() {
  if (stmt_) sqlite3_reset(stmt_);
}

std::int64_t SqliteStatement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string SqliteStatement::Text(int column) const {
  const auto* text = sqlite3_column_text(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size))
              : std::string();
}

std::vector<std::uint8_t> SqliteStatement::Blob(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  return data ? std::vector<std::uint8_t>(data, data + size) : std::vector<std::uint8_t>();
}

bool SqliteStatement::IsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::unique_ptr<SqliteDb> SqliteDb::Open(const std::filesystem::path& file,
                                         std::string_view schema) {
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(file.c_str(), &handle,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    sqlite3_close(handle);
    return nullptr;
  }
  std::unique_ptr<SqliteDb> db(new SqliteDb(handle));
  sqlite3_busy_timeout(handle, kBusyTimeoutMs);
  // Switching to the write-ahead log needs a moment alone with the file; the
  // busy handler does not cover it, so retry while another process first
  // opens the same store.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  while (!db->Exec("PRAGMA journal_mode=WAL")) {
    if (std::chrono::steady_clock::now() > deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // NORMAL keeps every commit atomic across a crash of the process; only a
  // power loss may lose the last commits.
  if (!db->Exec("PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON")) return nullptr;
  Transaction setup(*db, true);
  if (!setup.ok() || !db->Exec(schema) || !setup.Commit()) return nullptr;
  db->ClearFailure();
  return db;
}

SqliteDb::~SqliteDb() { sqlite3_close(db_); }

bool SqliteDb::Exec(std::string_view sql) {
  const std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    failed_ = true;
    return false;
  }
  return true;
}

SqliteDb::Transaction::Transaction(SqliteDb& db, bool write) : db_(db) {
  db_.ClearFailure();
  // A writer takes the write lock at once, so that it waits in the busy
  // handler instead of failing when it upgrades a read.
  open_ = db_.Exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
}

SqliteDb::Transaction::~Transaction() {
  if (open_) sqlite3_exec(db_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool SqliteDb::Transaction::Commit() {
  if (!open_) return false;
  if (db_.failed()) return false;  // the destructor rolls back
  if (!db_.Exec("COMMIT")) return false;
  open_ = false;
  return true;
}

std::int64_t SqliteDb::LastInsertId() const { return sqlite3_last_insert_rowid(db_); }

int SqliteDb::Changes() const { return sqlite3_changes(db_); }

SqliteDb* SharedPlatformDb(std::string_view file_name, std::string_view schema) {
  static auto* mutex = new std::mutex;
  static auto* databases = new std::map<std::string, SqliteDb*>;
  const auto root = PlatformRoot();
  if (!root) return nullptr;
  const std::string file = (*root / file_name).string();
  std::lock_guard lock(*mutex);
  SqliteDb*& db = (*databases)[file];
  if (db == nullptr) db = SqliteDb::Open(file, schema).release();
  if (db == nullptr) databases->erase(file);
  return db;
}

}  // namespace pelora::platform
