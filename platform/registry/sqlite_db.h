// A small SQLite connection for the platform stores that several processes
// share: write-ahead log, a long busy timeout, and a transaction per
// operation, so that concurrent readers and writers each see whole states.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace pelora::platform {

class SqliteDb;

// One prepared statement; bind from 1, columns from 0.
class SqliteStatement {
 public:
  SqliteStatement(SqliteDb& db, std::string_view sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  SqliteStatement& Bind(int index, std::int64_t value);
  SqliteStatement& Bind(int index, std::string_view text);
  SqliteStatement& BindBlob(int index, std::span<const std::uint8_t> data);
  SqliteStatement& BindNull(int index);

  // True while a row is available; false at the end or on an error (see
  // SqliteDb::failed).
  bool Step();
  void Reset();

  std::int64_t Int(int column) const;
  std::string Text(int column) const;
  std::vector<std::uint8_t> Blob(int column) const;
  bool IsNull(int column) const;

 private:
  SqliteDb& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class SqliteDb {
 public:
  // Opens (creating) the database file and runs `schema` once in a write
  // transaction. nullptr when the file cannot be opened or set up.
  static std::unique_ptr<SqliteDb> Open(const std::filesystem::path& file, std::string_view schema);
  ~SqliteDb();
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  // Serialises the threads of this process on the connection.
  std::mutex& mutex() { return mutex_; }

  // Runs statements without results; false on an error.
  bool Exec(std::string_view sql);

  // The transaction of one operation; rolled back unless committed.
  class Transaction {
   public:
    Transaction(SqliteDb& db, bool write);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    bool ok() const { return open_; }
    bool Commit();

   private:
    SqliteDb& db_;
    bool open_ = false;
  };

  std::int64_t LastInsertId() const;
  int Changes() const;

  // Set by any statement that failed since the last ClearFailure().
  bool failed() const { return failed_; }
  void ClearFailure() { failed_ = false; }
  void MarkFailed() { failed_ = true; }

  sqlite3* handle() { return db_; }

 private:
  explicit SqliteDb(sqlite3* db) : db_(db) {}
  sqlite3* db_;
  std::mutex mutex_;
  bool failed_ = false;
};

// The database `file_name` in the current platform root, set up with
// `schema`, opened once per process and root and never closed (a thread may
// still use it while the process exits); null when it cannot be opened.
SqliteDb* SharedPlatformDb(std::string_view file_name, std::string_view schema);

}  // namespace pelora::platform
