/*
 * Keeps a registry of keys and values in a SQLite store: reg_keys holds the tree through parent
 * ids, and reg_values holds each key's named, typed blobs. Every public operation goes the same
 * way: KeyAccess::Begin turns a handle and a subkey path into a starting row and a list of
 * components, then under the store's mutex and one transaction either Resolve or OpenOrCreate
 * walks those components with FindChild. Rights are checked twice. A handle opened from a key
 * carries the rights granted when it was opened, while a hive root needs the path to be the
 * current user's, or the process to be elevated, before it may write. Names are matched through
 * their folded column and stored in their original spelling.
 */
#include "platform/registry/registry.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "platform/process/elevation.h"
#include "platform/process/platform_root.h"
#include "platform/registry/reg_sz.h"
#include "platform/registry/sqlite_db.h"

namespace pelora::platform::registry {

// Shared by handles opened through it; holds the process-wide cached database and does not own it.
class Store {
 public:
  explicit Store(SqliteDb* db) : db(db) {}
  SqliteDb* db;
};

namespace {

// Fixed row ids of the two hive roots, seeded by kSchema; HKEY_CURRENT_USER has no row of its own.
constexpr std::int64_t kLocalMachineId = 1;
constexpr std::int64_t kUsersId = 2;

// The unique index on (parent, fold) keeps sibling names distinct regardless of case. INSERT OR
// IGNORE lets every open rerun the schema without duplicating the roots, whose ids must match
// kLocalMachineId and kUsersId. The cascades act only because the database is opened with
// foreign_keys on.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS reg_keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER REFERENCES reg_keys(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  fold TEXT NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS reg_keys_child ON reg_keys(parent, fold);
CREATE TABLE IF NOT EXISTS reg_values(
  key INTEGER NOT NULL REFERENCES reg_keys(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY(key, fold)) WITHOUT ROWID;
INSERT OR IGNORE INTO reg_keys(id, parent, name, fold) VALUES
  (1, NULL, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine'),
  (2, NULL, 'HKEY_USERS', 'hkey_users');
)sql";

// Rights that change a key or what lies below it.
constexpr Access kWriteRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;
// Accepted and stripped, since there is one view; both together are refused by OpenOrCreate.
constexpr Access kViewFlags = KEY_WOW64_32KEY | KEY_WOW64_64KEY;

// Names compare by ASCII case folding.
std::string Fold(std::string_view name) {
  // Only ASCII letters are folded; non-ASCII letters still compare exactly.
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

std::shared_ptr<Store> StoreForCurrentRoot() {
  // The database is cached per file by SharedPlatformDb, so each call wraps the same SqliteDb in a
  // new Store; null when the root is unavailable or the store fails to open.
  SqliteDb* db = SharedPlatformDb("registry.sqlite3", kSchema);
  return db ? std::make_shared<Store>(db) : nullptr;
}

// For example, "A\B" gives {"A", "B"}, while "A\\B", "\A" or "A\" give ERROR_BAD_PATHNAME; ""
// gives no components. The views point into `path`, which must outlive them.
Win32Error SplitPath(std::string_view path, std::vector<std::string_view>& components) {
  components.clear();
  if (path.empty()) return ERROR_SUCCESS;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('\\', start);
    const std::string_view part =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty()) return ERROR_BAD_PATHNAME;
    // The limit counts UTF-16 code units, not UTF-8 bytes.
    if (Utf16Length(part) > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
    components.push_back(part);
    if (end == std::string_view::npos) return ERROR_SUCCESS;
    start = end + 1;
  }
}

bool KeyExists(SqliteDb& db, std::int64_t id) {
  SqliteStatement s(db, "SELECT 1 FROM reg_keys WHERE id = ?");
  s.Bind(1, id);
  // False both for a missing row and for a failed query; callers tell the two apart with
  // db.failed().
  return s.Step();
}

// The child's id, or 0.
std::int64_t FindChild(SqliteDb& db, std::int64_t parent, std::string_view name) {
  SqliteStatement s(db, "SELECT id FROM reg_keys WHERE parent = ? AND fold = ?");
  s.Bind(1, parent).Bind(2, Fold(name));
  // 0 also on a query failure, which callers check separately.
  return s.Step() ? s.Int(0) : 0;
}

std::int64_t AddChild(SqliteDb& db, std::int64_t parent, std::string_view name) {
  SqliteStatement s(db, "INSERT INTO reg_keys(parent, name, fold) VALUES (?, ?, ?)");
  s.Bind(1, parent).Bind(2, name).Bind(3, Fold(name));
  s.Step();
  // 0 when the insert failed, for example on a unique-index conflict.
  return db.failed() ? 0 : db.LastInsertId();
}

// Levels of `id` below its hive; see kMaxKeyDepth.
std::int64_t HiveDepth(SqliteDb& db, std::int64_t id) {
  // Walks from `id` up through its parents to a root; count(*) - 1 is the number of ancestors, and
  // the root found is the one whose parent is NULL.
  SqliteStatement s(db,
                    "WITH RECURSIVE up(id, parent) AS ("
                    "  SELECT id, parent FROM reg_keys WHERE id = ?"
                    "  UNION ALL SELECT k.id, k.parent FROM reg_keys k JOIN up ON k.id = up.parent)"
                    "SELECT count(*) - 1, (SELECT id FROM up WHERE parent IS NULL) FROM up");
  s.Bind(1, id);
  if (!s.Step()) return 0;
  const std::int64_t depth = s.Int(0);
  // HKLM\A\B walks B, A and HKLM, giving depth 2. HKU\S\A walks A, S and HKU, giving 2, and loses
  // one more because the HKEY_USERS subkey S is itself the top of its hive, so A is at 1. HKU
  // alone stays 0.
  return s.Int(1) == kUsersId && depth > 0 ? depth - 1 : depth;
}

// A key of HKEY_USERS is a user's hive, the top of its own depth count.
std::int64_t ChildDepth(std::int64_t parent, std::int64_t parent_depth) {
  // The HKEY_USERS subkey thus lands at depth 0, as HiveDepth reports for it.
  return parent == kUsersId ? 0 : parent_depth + 1;
}

// Deletes the keys below `top`, and `top` too unless `keep_top`, deepest
// first: the cascade then only ever removes values, however deep the tree
// (a cascade through the keys themselves stops at SQLite's trigger depth).
void DeleteSubtree(SqliteDb& db, std::int64_t top, bool keep_top) {
  // The ids are read in full in their own scope first, so the reading statement is finalized
  // before any row is deleted.
  std::vector<std::int64_t> ids;
  {
    SqliteStatement down(db,
                         "WITH RECURSIVE down(id, depth) AS (SELECT ?, 0"
                         "  UNION ALL SELECT k.id, down.depth + 1 FROM reg_keys k"
                         "  JOIN down ON k.parent = down.id)"
                         "SELECT id FROM down ORDER BY depth DESC");
    down.Bind(1, top);
    while (down.Step()) ids.push_back(down.Int(0));
  }
  SqliteStatement remove(db, "DELETE FROM reg_keys WHERE id = ?");
  for (const std::int64_t id : ids) {
    // Stops at the first failure, leaving the caller to see db.failed() and roll back.
    if (db.failed()) return;
    if (keep_top && id == top) continue;
    remove.Bind(1, id).Step();
    remove.Reset();
  }
  // The kept top loses its values here, because no cascade runs for a row that stays.
  if (keep_top) {
    SqliteStatement values(db, "DELETE FROM reg_values WHERE key = ?");
    values.Bind(1, top).Step();
  }
}

}  // namespace

// The operations' view of a handle.
struct KeyAccess {
  static Key Make(Hive hive, std::int64_t id, Access access, bool user_owned,
                  std::shared_ptr<Store> store) {
    Key key;
    key.hive_ = hive;
    key.id_ = id;
    key.access_ = access;
    key.user_owned_ = user_owned;
    key.store_ = std::move(store);
    return key;
  }

  // Where a path below `key` starts: the store, the first key and the
  // components to walk from it, with the path's owner.
  struct Walk {
    std::shared_ptr<Store> store;
    Hive hive = Hive::kLocalMachine;
    std::int64_t start = 0;
    std::vector<std::string> components;
    bool user_owned = false;
  };

  // For a handle opened from a key, the walk starts at its own row and takes over its owner flag;
  // for a hive root it starts at a seeded row and works out the owner from the hive.
  static Win32Error Begin(const Key& key, std::string_view subkey, Walk& walk) {
    if (!key.is_open()) return ERROR_INVALID_HANDLE;
    std::vector<std::string_view> parts;
    if (const Win32Error e = SplitPath(subkey, parts); e != ERROR_SUCCESS) return e;
    walk.hive = key.hive_;
    walk.components.clear();
    if (key.root_) {
      walk.store = StoreForCurrentRoot();
      if (!walk.store) return ERROR_REGISTRY_IO_FAILED;
      switch (key.hive_) {
        case Hive::kLocalMachine:
          walk.start = kLocalMachineId;
          walk.user_owned = false;
          break;
        case Hive::kCurrentUser:
          // HKEY_CURRENT_USER is the user's own subkey of HKEY_USERS.
          walk.start = kUsersId;
          walk.components.push_back(CurrentUserSid());
          walk.user_owned = true;
          break;
        case Hive::kUsers:
          walk.start = kUsersId;
          // Under HKEY_USERS, only a path whose first component is the current user's SID,
          // compared with folding, counts as the user's own.
          walk.user_owned = !parts.empty() && Fold(parts.front()) == Fold(CurrentUserSid());
          break;
      }
    } else {
      walk.store = key.store_;
      walk.start = key.id_;
      walk.user_owned = key.user_owned_;
    }
    for (const auto part : parts) walk.components.emplace_back(part);
    return ERROR_SUCCESS;
  }

  // The id of the key that `walk` (begun on `key`) names, inside an open
  // transaction: ERROR_KEY_DELETED when the key is gone.
  static Win32Error Resolve(const Key& key, Access needed, const Walk& walk, std::int64_t& id) {
    // A handle opened from a key is limited to the rights it was opened with; a root handle holds
    // KEY_ALL_ACCESS, so for a write it needs ownership or elevation instead.
    if (!key.root_ && (key.access_ & needed) != needed) return ERROR_ACCESS_DENIED;
    if (key.root_ && (needed & kWriteRights) && !walk.user_owned && !IsElevated()) {
      return ERROR_ACCESS_DENIED;
    }
    SqliteDb& db = *walk.store->db;
    id = walk.start;
    for (const auto& part : walk.components) {
      id = FindChild(db, id, part);
      if (id == 0) return db.failed() ? ERROR_REGISTRY_IO_FAILED : ERROR_FILE_NOT_FOUND;
    }
    // Seeded hive rows are not checked, while an opened key's row may have been deleted through
    // another handle or process.
    if (!key.root_ && !KeyExists(db, id)) {
      return db.failed() ? ERROR_REGISTRY_IO_FAILED : ERROR_KEY_DELETED;
    }
    return ERROR_SUCCESS;
  }

  static Win32Error OpenOrCreate(const Key& parent, std::string_view subkey, Access access,
                                 Key& result, bool create, Disposition* disposition) {
    // Both view flags together are refused; either one alone is dropped so that it never enters
    // the handle's rights.
    if ((access & kViewFlags) == kViewFlags) return ERROR_INVALID_PARAMETER;
    access &= ~kViewFlags;
    Walk walk;
    if (const Win32Error e = Begin(parent, subkey, walk); e != ERROR_SUCCESS) return e;
    // Worked out before locking, because creating and write rights both depend on it.
    const bool may_write = walk.user_owned || IsElevated();
    SqliteDb& db = *walk.store->db;
    std::lock_guard lock(db.mutex());
    // A write transaction only when creating. A plain open never commits, and its read transaction
    // is rolled back by the destructor.
    SqliteDb::Transaction txn(db, create);
    if (!txn.ok()) return ERROR_REGISTRY_IO_FAILED;
    std::int64_t id = walk.start;
    if (!parent.root_ && !KeyExists(db, id))
      return db.failed() ? ERROR_REGISTRY_IO_FAILED : ERROR_KEY_DELETED;
    bool created = false;
    std::optional<std::int64_t> depth;  // of `id`, learnt when a key is to be created
    for (const auto& part : walk.components) {
      std::int64_t child = FindChild(db, id, part);
      // FindChild's 0 means "missing" only when the database has not failed.
      if (child == 0 && !db.failed() && create) {
        if (!may_write) return ERROR_ACCESS_DENIED;
        // The depth is looked up once, at the first key to be created, and then carried down one
        // level per component.
        if (!depth) depth = HiveDepth(db, id);
        if (db.failed()) return ERROR_REGISTRY_IO_FAILED;
        // Failing here leaves the transaction uncommitted, so none of the keys added earlier on
        // the path are kept.
        if (ChildDepth(id, *depth) > static_cast<std::int64_t>(kMaxKeyDepth))
          return ERROR_INVALID_PARAMETER;
        child = AddChild(db, id, part);
        created = true;
      }
      if (depth) depth = ChildDepth(id, *depth);
      if (db.failed()) return ERROR_REGISTRY_IO_FAILED;
      if (child == 0) return ERROR_FILE_NOT_FOUND;
      id = child;
    }
    // A missing key has already answered ERROR_FILE_NOT_FOUND before this check of the requested
    // rights.
    if ((access & kWriteRights) && !may_write) return ERROR_ACCESS_DENIED;
    if (create && !txn.Commit()) return ERROR_REGISTRY_IO_FAILED;
    // The handle keeps the parent's hive, so a key under HKEY_CURRENT_USER still reports that hive
    // although its row lies under HKEY_USERS.
    result = Make(parent.hive_, id, access, walk.user_owned, walk.store);
    if (disposition) {
      *disposition = created ? Disposition::kCreatedNewKey : Disposition::kOpenedExistingKey;
    }
    return ERROR_SUCCESS;
  }

  static Win32Error Remove(const Key& parent, std::string_view subkey, bool tree) {
    Walk walk;
    if (const Win32Error e = Begin(parent, subkey, walk); e != ERROR_SUCCESS) return e;
    // Any delete is a write, so it is checked before the store is locked.
    if (!walk.user_owned && !IsElevated()) return ERROR_ACCESS_DENIED;
    // Deleting the hive roots themselves is refused, as on Windows.
    if (walk.components.empty() && parent.root_ && !tree) return ERROR_ACCESS_DENIED;
    SqliteDb& db = *walk.store->db;
    std::lock_guard lock(db.mutex());
    SqliteDb::Transaction txn(db, true);
    if (!txn.ok()) return ERROR_REGISTRY_IO_FAILED;
    std::int64_t id = walk.start;
    if (!parent.root_ && !KeyExists(db, id))
      return db.failed() ? ERROR_REGISTRY_IO_FAILED : ERROR_KEY_DELETED;
    for (const auto& part : walk.components) {
      id = FindChild(db, id, part);
      if (id == 0) return db.failed() ? ERROR_REGISTRY_IO_FAILED : ERROR_FILE_NOT_FOUND;
    }
    // DeleteKey refuses a key that has any child, so only a leaf is ever deleted by it.
    if (!tree) {
      SqliteStatement children(db, "SELECT 1 FROM reg_keys WHERE parent = ? LIMIT 1");
      children.Bind(1, id);
      if (children.Step()) return ERROR_ACCESS_DENIED;
    }
    // "" with a tree deletes everything below `parent`, which stays.
    DeleteSubtree(db, id, tree && walk.components.empty());
    if (db.failed()) return ERROR_REGISTRY_IO_FAILED;
    return txn.Commit() ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
  }
};

// A hive root: it has no row id, and its full rights are checked against ownership and elevation
// by Resolve.
Key::Key(Hive hive) : root_(true), hive_(hive), access_(KEY_ALL_ACCESS) {}

// Resetting to a default Key makes is_open() false and drops the handle's reference to the store.
void Key::Close() { *this = Key(); }

Win32Error OpenKey(const Key& parent, std::string_view subkey, Access access, Key& result) {
  return KeyAccess::OpenOrCreate(parent, subkey, access, result, false, nullptr);
}

Win32Error CreateKey(const Key& parent, std::string_view subkey, Access access, Key& result,
                     Disposition* disposition) {
  return KeyAccess::OpenOrCreate(parent, subkey, access, result, true, disposition);
}

namespace {

// Runs `body(db, id)` on the key's row inside one transaction.
template <class Body>
Win32Error OnKey(const Key& key, Access needed, bool write, Body&& body) {
  // An empty subkey, so the walk names the key itself, or for HKEY_CURRENT_USER the user's subkey
  // of HKEY_USERS.
  KeyAccess::Walk walk;
  if (const Win32Error e = KeyAccess::Begin(key, "", walk); e != ERROR_SUCCESS) return e;
  SqliteDb& db = *walk.store->db;
  // The mutex serializes threads of this process on the shared connection; other processes wait
  // through SQLite's own locking.
  std::lock_guard lock(db.mutex());
  SqliteDb::Transaction txn(db, write);
  if (!txn.ok()) return ERROR_REGISTRY_IO_FAILED;
  std::int64_t id = 0;
  if (const Win32Error e = KeyAccess::Resolve(key, needed, walk, id); e != ERROR_SUCCESS) return e;
  const Win32Error result = body(db, id);
  // A database failure inside `body` overrides whatever `body` returned.
  if (db.failed()) return ERROR_REGISTRY_IO_FAILED;
  // Commits only a successful write; any other result is rolled back by the transaction's
  // destructor.
  if (write && result == ERROR_SUCCESS && !txn.Commit()) return ERROR_REGISTRY_IO_FAILED;
  return result;
}

Win32Error CheckValueName(std::string_view name) {
  // Counted in UTF-16 code units; "" is allowed and names the default value.
  return Utf16Length(name) > kMaxValueNameLength ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

Win32Error LoadValue(SqliteDb& db, std::int64_t id, std::string_view name, ValueType& type,
                     std::vector<std::uint8_t>& data) {
  SqliteStatement s(db, "SELECT type, data FROM reg_values WHERE key = ? AND fold = ?");
  s.Bind(1, id).Bind(2, Fold(name));
  // Any Step failure also answers ERROR_FILE_NOT_FOUND here, but OnKey then turns it into
  // ERROR_REGISTRY_IO_FAILED.
  if (!s.Step()) return ERROR_FILE_NOT_FOUND;
  type = static_cast<ValueType>(s.Int(0));
  data = s.Blob(1);
  return ERROR_SUCCESS;
}

}  // namespace

Win32Error QueryValue(const Key& key, std::string_view name, ValueType* type, std::uint8_t* data,
                      std::uint32_t* size) {
  // Sizes are only reported, never checked, unless a buffer is given.
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  if (const Win32Error e = CheckValueName(name); e != ERROR_SUCCESS) return e;
  ValueType stored_type = REG_NONE;
  std::vector<std::uint8_t> stored;
  const Win32Error e = OnKey(key, KEY_QUERY_VALUE, false, [&](SqliteDb& db, std::int64_t id) {
    return LoadValue(db, id, name, stored_type, stored);
  });
  if (e != ERROR_SUCCESS) return e;
  if (type) *type = stored_type;
  const auto needed = static_cast<std::uint32_t>(stored.size());
  if (data == nullptr) {
    if (size) *size = needed;
    return ERROR_SUCCESS;
  }
  // On ERROR_MORE_DATA the buffer is left untouched.
  if (*size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  std::copy(stored.begin(), stored.end(), data);
  *size = needed;
  return ERROR_SUCCESS;
}

Win32Error GetValue(const Key& key, std::string_view name, ValueType& type,
                    std::vector<std::uint8_t>& data) {
  if (const Win32Error e = CheckValueName(name); e != ERROR_SUCCESS) return e;
  return OnKey(key, KEY_QUERY_VALUE, false,
               [&](SqliteDb& db, std::int64_t id) { return LoadValue(db, id, name, type, data); });
}

Win32Error SetValue(const Key& key, std::string_view name, ValueType type,
                    std::span<const std::uint8_t> data) {
  if (const Win32Error e = CheckValueName(name); e != ERROR_SUCCESS) return e;
  // Sizes are reported through 32-bit fields, so larger data is refused.
  if (data.size() > UINT32_MAX) return ERROR_INVALID_PARAMETER;
  return OnKey(key, KEY_SET_VALUE, true, [&](SqliteDb& db, std::int64_t id) {
    // The name keeps the spelling of its first writer, as on Windows.
    SqliteStatement s(
        db,
        "INSERT INTO reg_values(key, name, fold, type, data) VALUES (?, ?, ?, ?, ?) "
        "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
    // On conflict the name column is left alone, so only type and data change.
    s.Bind(1, id).Bind(2, name).Bind(3, Fold(name)).Bind(4, static_cast<std::int64_t>(type));
    s.BindBlob(5, data);
    // A failed insert is reported by OnKey through db.failed().
    s.Step();
    return ERROR_SUCCESS;
  });
}

Win32Error DeleteValue(const Key& key, std::string_view name) {
  if (const Win32Error e = CheckValueName(name); e != ERROR_SUCCESS) return e;
  return OnKey(key, KEY_SET_VALUE, true, [&](SqliteDb& db, std::int64_t id) {
    SqliteStatement s(db, "DELETE FROM reg_values WHERE key = ? AND fold = ?");
    s.Bind(1, id).Bind(2, Fold(name));
    s.Step();
    // Changes counts the rows of the last statement, so 0 means no value had that name.
    return db.Changes() == 0 ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
  });
}

Win32Error DeleteKey(const Key& parent, std::string_view subkey) {
  return KeyAccess::Remove(parent, subkey, false);
}

Win32Error DeleteTree(const Key& parent, std::string_view subkey) {
  return KeyAccess::Remove(parent, subkey, true);
}

Win32Error EnumKey(const Key& key, std::uint32_t index, std::string& name) {
  return OnKey(key, KEY_ENUMERATE_SUB_KEYS, false, [&](SqliteDb& db, std::int64_t id) {
    SqliteStatement s(db,
                      "SELECT name FROM reg_keys WHERE parent = ? ORDER BY fold LIMIT 1 OFFSET ?");
    s.Bind(1, id).Bind(2, static_cast<std::int64_t>(index));
    if (!s.Step()) return ERROR_NO_MORE_ITEMS;
    name = s.Text(0);
    return ERROR_SUCCESS;
  });
}

Win32Error EnumValue(const Key& key, std::uint32_t index, ValueEntry& entry) {
  return OnKey(key, KEY_QUERY_VALUE, false, [&](SqliteDb& db, std::int64_t id) {
    SqliteStatement s(
        db, "SELECT name, type, data FROM reg_values WHERE key = ? ORDER BY fold LIMIT 1 OFFSET ?");
    s.Bind(1, id).Bind(2, static_cast<std::int64_t>(index));
    if (!s.Step()) return ERROR_NO_MORE_ITEMS;
    entry.name = s.Text(0);
    entry.type = static_cast<ValueType>(s.Int(1));
    entry.data = s.Blob(2);
    return ERROR_SUCCESS;
  });
}

Win32Error QueryInfoKey(const Key& key, KeyInfo& info) {
  // Needs KEY_QUERY_VALUE, not KEY_ENUMERATE_SUB_KEYS, even though it counts subkeys.
  return OnKey(key, KEY_QUERY_VALUE, false, [&](SqliteDb& db, std::int64_t id) {
    info = KeyInfo{};
    SqliteStatement keys(db, "SELECT name FROM reg_keys WHERE parent = ?");
    keys.Bind(1, id);
    while (keys.Step()) {
      ++info.subkeys;
      info.max_subkey_length =
          std::max(info.max_subkey_length, static_cast<std::uint32_t>(Utf16Length(keys.Text(0))));
    }
    SqliteStatement values(db, "SELECT name, length(data) FROM reg_values WHERE key = ?");
    values.Bind(1, id);
    while (values.Step()) {
      ++info.values;
      info.max_value_name_length = std::max(
          info.max_value_name_length, static_cast<std::uint32_t>(Utf16Length(values.Text(0))));
      info.max_value_length =
          std::max(info.max_value_length, static_cast<std::uint32_t>(values.Int(1)));
    }
    return ERROR_SUCCESS;
  });
}

bool ParseHiveName(std::string_view text, Hive& hive) {
  // Folding makes "HKLM", "hklm" and "HkLm" all match.
  const std::string folded = Fold(text);
  if (folded == "hkey_local_machine" || folded == "hklm") {
    hive = Hive::kLocalMachine;
  } else if (folded == "hkey_current_user" || folded == "hkcu") {
    hive = Hive::kCurrentUser;
  } else if (folded == "hkey_users" || folded == "hku") {
    hive = Hive::kUsers;
  } else {
    return false;
  }
  return true;
}

std::string_view HiveName(Hive hive) {
  switch (hive) {
    case Hive::kLocalMachine:
      return "HKEY_LOCAL_MACHINE";
    case Hive::kCurrentUser:
      return "HKEY_CURRENT_USER";
    case Hive::kUsers:
      return "HKEY_USERS";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

}  // namespace pelora::platform::registry
