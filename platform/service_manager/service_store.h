// The store of services, their status reports and controls, and the event
// log, shared by the manager, the dispatcher and the tools.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/sqlite_db.h"

namespace pelora::platform::service_manager {

class Store {
 public:
  explicit Store(SqliteDb* db) : db(db) {}
  SqliteDb* db;
};

// The store of the current PELORA_PLATFORM_ROOT, opened once per process;
// null when it cannot be opened.
std::shared_ptr<Store> StoreForCurrentRoot();

// Lists of texts in one column: each text as its length, ":" and the text.
std::string EncodeList(std::span<const std::string> items);
std::vector<std::string> DecodeList(std::string_view encoded);

}  // namespace pelora::platform::service_manager
