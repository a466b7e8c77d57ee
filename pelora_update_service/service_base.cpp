/*
 * Drives one service through the service manager's life cycle. SetRunning stores the object in
 * g_running, which the static ServiceMain and ServiceCtrlHandler read, so it must be set before
 * the dispatcher starts. ServiceMain registers the handler, reports start pending and runs
 * OnStart. The handler sends stop, pause, continue and shutdown to members that report a pending
 * state, run the matching On... hook and report the final state. Each hook runs inside Guarded,
 * where a thrown Win32 code is logged with its value and any other exception with a fixed message.
 */
#include "pelora_update_service/service_base.h"

#include <cstdio>
#include <vector>

#include "platform/service_manager/event_log.h"

namespace pelora::update_service {
namespace {

CServiceBase* g_running = nullptr;
// Check points of pending reports: 1 first, then one more each time.
std::uint32_t g_check_point = 1;

// Runs `operation`; a thrown code goes to `on_code`, anything else to `on_other`.
template <class Operation, class OnCode, class OnOther>
void Guarded(Operation&& operation, OnCode&& on_code, OnOther&& on_other) {
  try {
    operation();
  } catch (std::uint32_t code) {
    on_code(code);
  } catch (...) {
    on_other();
  }
}

}  // namespace

CServiceBase::CServiceBase(std::string_view service_name, std::uint32_t service_type,
                           std::uint32_t current_state, std::uint32_t controls_accepted)
    : name_(service_name) {
  status_.service_type = service_type;
  status_.current_state = current_state;
  status_.controls_accepted = controls_accepted;
}

void CServiceBase::SetRunning(CServiceBase* service) { g_running = service; }
CServiceBase* CServiceBase::Running() { return g_running; }

void CServiceBase::ServiceMain(std::uint32_t argc, char** argv) {
  CServiceBase* s = g_running;
  if (s == nullptr) return;
  s->status_handle_ = sm::RegisterServiceCtrlHandler(s->name_.c_str(), ServiceCtrlHandler);
  if (s->status_handle_ == 0) return;  // no status can be reported
  s->ReportStatus(sm::SERVICE_START_PENDING);
  bool started = false;
  // started is set only after OnStart returns without throwing, so SERVICE_RUNNING is reported
  // only for a start that succeeded.
  Guarded([&] { s->OnStart(argc, argv), started = true; },
          [&](std::uint32_t code) {
            s->WriteErrorLogEntry("Service Start", code);
            s->ReportStatus(sm::SERVICE_STOPPED, code);
          },
          [&] {
            s->WriteEventLogEntry("Service failed to start.");
            s->ReportStatus(sm::SERVICE_STOPPED);
          });
  if (started) s->ReportStatus(sm::SERVICE_RUNNING);
}

void CServiceBase::ServiceCtrlHandler(std::uint32_t control) {
  CServiceBase* s = g_running;
  if (s == nullptr) return;
  switch (control) {
    case sm::SERVICE_CONTROL_STOP:
      s->Stop();
      break;
    case sm::SERVICE_CONTROL_PAUSE:
      s->Pause();
      break;
    case sm::SERVICE_CONTROL_CONTINUE:
      s->Continue();
      break;
    case sm::SERVICE_CONTROL_SHUTDOWN:
      s->Shutdown();
      break;
    default:  // interrogate and the rest
      break;
  }
}

void CServiceBase::Stop() {
  // The state is saved before the pending report overwrites it, so a failed OnStop puts the
  // service back in that state.
  const std::uint32_t previous = status_.current_state;
  ReportStatus(sm::SERVICE_STOP_PENDING);
  Guarded([&] { OnStop(), ReportStatus(sm::SERVICE_STOPPED); },
          [&](std::uint32_t code) {
            WriteErrorLogEntry("Service Stop", code);
            ReportStatus(previous);
          },
          [&] {
            WriteEventLogEntry("Service failed to stop.");
            ReportStatus(previous);
          });
}

void CServiceBase::Pause() {
  ReportStatus(sm::SERVICE_PAUSE_PENDING);
  Guarded([&] { OnPause(), ReportStatus(sm::SERVICE_PAUSED); },
          [&](std::uint32_t code) {
            WriteErrorLogEntry("Service Pause", code);
            ReportStatus(sm::SERVICE_RUNNING);
          },
          [&] {
            WriteEventLogEntry("Service failed to pause.");
            ReportStatus(sm::SERVICE_RUNNING);
          });
}

void CServiceBase::Continue() {
  ReportStatus(sm::SERVICE_CONTINUE_PENDING);
  Guarded([&] { OnContinue(), ReportStatus(sm::SERVICE_RUNNING); },
          [&](std::uint32_t code) {
            WriteErrorLogEntry("Service Continue", code);
            ReportStatus(sm::SERVICE_PAUSED);
          },
          [&] {
            WriteEventLogEntry("Service failed to resume.");
            ReportStatus(sm::SERVICE_PAUSED);
          });
}

// Unlike the other controls, shutdown reports no pending state and restores none on failure.
void CServiceBase::Shutdown() {
  Guarded([&] { OnShutdown(), ReportStatus(sm::SERVICE_STOPPED); },
          [&](std::uint32_t code) { WriteErrorLogEntry("Service Shutdown", code); },
          [&] { WriteEventLogEntry("Service failed to shut down."); });
}

void CServiceBase::ReportStatus(std::uint32_t state, std::uint32_t win32_exit_code,
                                std::uint32_t /*wait_hint*/) {
  status_.current_state = state;
  status_.win32_exit_code = win32_exit_code;
  status_.wait_hint = 0;
  // Running and stopped states carry check point 0. Every other report takes the next value of the
  // process-wide counter, which is never reset. The wait hint is always sent as 0, whatever the
  // caller passes.
  status_.check_point =
      (state == sm::SERVICE_RUNNING || state == sm::SERVICE_STOPPED) ? 0 : g_check_point++;
  sm::SetServiceStatus(status_handle_, status_);
}

void CServiceBase::WriteEventLogEntry(std::string_view message) {
  namespace ev = pelora::platform::event_log;
  // A source is registered and released for each entry. Every entry is logged as an error type,
  // with the service name and the message as its two strings. Nothing is logged if registration
  // fails.
  ev::EventSource source = ev::RegisterEventSource(nullptr, name_);
  if (!source.is_open()) return;
  const std::vector<std::string> strings{name_, std::string(message)};
  ev::ReportEvent(source, ev::EVENTLOG_ERROR_TYPE, 0, 0, nullptr, strings, {});
  ev::DeregisterEventSource(source);
}

void CServiceBase::WriteErrorLogEntry(std::string_view function, std::uint32_t error) {
  char message[260];
  const std::string name(function);
  // Example: function "Service Start" and error 5 give "Service Start failed w/err 0x00000005".
  // snprintf cuts longer messages to fit the 260-byte buffer.
  std::snprintf(message, sizeof message, "%s failed w/err 0x%08lx", name.c_str(),
                static_cast<unsigned long>(error));
  WriteEventLogEntry(message);
}

// The default hooks do nothing, so a control without an override reports its final state straight
// away.
void CServiceBase::OnStart(std::uint32_t, char**) {}
void CServiceBase::OnStop() {}
void CServiceBase::OnPause() {}
void CServiceBase::OnContinue() {}
void CServiceBase::OnShutdown() {}

}  // namespace pelora::update_service
