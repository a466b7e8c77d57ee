// The general service frame: start, stop, pause, continue and shutdown with
// their status reports and event-log entries. A derived service reports a
// failure from one of its On... operations by throwing a Win32 error code
// (std::uint32_t); any other exception is a failure without a code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/service_manager/dispatcher.h"

namespace pelora::update_service {

namespace sm = pelora::platform::service_manager;

class CServiceBase {
 public:
  CServiceBase(std::string_view service_name, std::uint32_t service_type,
               std::uint32_t current_state, std::uint32_t controls_accepted);
  virtual ~CServiceBase() = default;
  CServiceBase(const CServiceBase&) = delete;
  CServiceBase& operator=(const CServiceBase&) = delete;

  // The one running service of the process; set before the dispatcher starts.
  static void SetRunning(CServiceBase* service);
  static CServiceBase* Running();

  // The entry handed to the dispatcher, and the handler it registers.
  static void ServiceMain(std::uint32_t argc, char** argv);
  static void ServiceCtrlHandler(std::uint32_t control);

  void Stop();
  void Pause();
  void Continue();
  void Shutdown();

  void ReportStatus(std::uint32_t state, std::uint32_t win32_exit_code = 0,
                    std::uint32_t wait_hint = 0);
  void WriteEventLogEntry(std::string_view message);
  void WriteErrorLogEntry(std::string_view function, std::uint32_t error);

  const std::string& service_name() const { return name_; }

 protected:
  virtual void OnStart(std::uint32_t argc, char** argv);
  virtual void OnStop();
  virtual void OnPause();
  virtual void OnContinue();
  virtual void OnShutdown();

 private:
  std::string name_;
  sm::ServiceStatus status_;
  sm::StatusHandle status_handle_ = 0;
};

}  // namespace pelora::update_service
