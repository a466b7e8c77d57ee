// The update service: each start runs one job, chosen by the start
// arguments, and then stops the service again.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "pelora_update_service/event.h"
#include "pelora_update_service/service_base.h"

namespace pelora::update_service {

// The job waits this long after starting its process before it stops the
// service; PELORA_UPDATE_SERVICE_JOB_WAIT_MS overrides it for tests.
inline constexpr std::chrono::milliseconds kJobWait{2000};
inline constexpr const char* kJobWaitVariable = "PELORA_UPDATE_SERVICE_JOB_WAIT_MS";

class CPeloraUpdateService : public CServiceBase {
 public:
  CPeloraUpdateService(std::string_view service_name, std::unique_ptr<ManualResetEvent> stop_event);
  ~CPeloraUpdateService() override = default;

  void RunJob();
  void StoreDmToken();

 protected:
  void OnStart(std::uint32_t argc, char** argv) override;
  void OnStop() override;

 private:
  std::unique_ptr<ManualResetEvent> stop_event_;
  std::string command_;
  std::string user_subkey_;
  std::string value_name_;
};

// A queued job: the operation and the service it runs on.
struct ServiceWorkItem {
  void (CPeloraUpdateService::*operation)();
  CPeloraUpdateService* service;
};

// Runs the item's operation on its service and frees the item.
std::uint32_t ServiceWorkItemProc(ServiceWorkItem* item);

// The token subkey's form: a user's SID as first component ("S-1-5-21-"
// followed by numbers), no empty component.
bool IsUserHiveSubkey(std::string_view subkey);

// Letters, digits and "-", "_", ".", "+", "/", "=".
bool IsTokenText(std::string_view token);

}  // namespace pelora::update_service
