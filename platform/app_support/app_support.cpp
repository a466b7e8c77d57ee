/*
 * Records the set-up calls of a Windows program in one Recorded value behind a single mutex
 * instead of acting on them, while COM initialisation goes to the apartment count of platform/com.
 * Tests read a copy through recorded() and can act out a crash with RunRecovery, which runs the
 * registered callback with g_recovering set, so that ApplicationRecoveryInProgress succeeds until
 * ApplicationRecoveryFinished clears it.
 */
#include "platform/app_support/app_support.h"

#include "platform/com/apartment.h"

#include <mutex>

namespace pelora::app {
namespace {

std::mutex g_mutex;
Recorded g_recorded;
bool g_recovering = false;

}  // namespace

HRESULT CoInitialize(void* reserved) {
  return com::CoInitializeEx(reserved, com::COINIT_APARTMENTTHREADED);
}

void CoUninitialize() { com::CoUninitialize(); }

int ComInitCount() { return com::ApartmentInitCount(); }

BOOL InitCommonControlsEx(DWORD classes) {
  std::lock_guard lock(g_mutex);
  g_recorded.common_controls |= classes;
  return win::TRUE;
}

UINT SetErrorMode(UINT mode) {
  std::lock_guard lock(g_mutex);
  const UINT previous = g_recorded.error_mode;
  g_recorded.error_mode = mode;
  return previous;
}

unsigned _set_abort_behavior(unsigned flags, unsigned mask) {
  std::lock_guard lock(g_mutex);
  const unsigned previous = g_recorded.abort_behavior;
  // Only bits inside mask change: previous 0x1, flags 0, mask 0x1 gives 0, while mask 0 leaves 0x1
  // as it was.
  g_recorded.abort_behavior = (previous & ~mask) | (flags & mask);
  return previous;
}

BOOL SetProcessDPIAware() {
  std::lock_guard lock(g_mutex);
  g_recorded.dpi_aware = true;
  return win::TRUE;
}

bool VerifyVersionAtLeast(DWORD, DWORD, unsigned) { return true; }

std::uintptr_t GetModuleHandleW(const std::u16string&) { return 0; }

HRESULT RegisterApplicationRestart(const char16_t* command_line, DWORD flags) {
  std::lock_guard lock(g_mutex);
  g_recorded.restart_registered = true;
  // A null command line is recorded as the empty text.
  g_recorded.restart_command_line = command_line != nullptr ? command_line : u"";
  g_recorded.restart_flags = flags;
  return win::S_OK;
}

HRESULT RegisterApplicationRecoveryCallback(APPLICATION_RECOVERY_CALLBACK callback, void* data,
                                            DWORD ping_interval_ms, DWORD) {
  std::lock_guard lock(g_mutex);
  g_recorded.recovery_callback = callback;
  g_recorded.recovery_data = data;
  g_recorded.recovery_ping_ms = ping_interval_ms;
  return win::S_OK;
}

HRESULT ApplicationRecoveryInProgress(BOOL* cancelled) {
  std::lock_guard lock(g_mutex);
  // Outside a RunRecovery run this fails, as no recovery is in progress.
  if (!g_recovering) return win::E_FAIL;
  if (cancelled != nullptr) *cancelled = win::FALSE;
  return win::S_OK;
}

void ApplicationRecoveryFinished(BOOL success) {
  std::lock_guard lock(g_mutex);
  g_recorded.recovery_finished = success != win::FALSE;
  g_recovering = false;
}

Recorded recorded() {
  std::lock_guard lock(g_mutex);
  return g_recorded;
}

DWORD RunRecovery() {
  APPLICATION_RECOVERY_CALLBACK callback = nullptr;
  void* data = nullptr;
  {
    std::lock_guard lock(g_mutex);
    callback = g_recorded.recovery_callback;
    data = g_recorded.recovery_data;
    g_recovering = callback != nullptr;
    // Cleared so that a test sees only this run's ApplicationRecoveryFinished outcome, or none if
    // the callback never called it.
    g_recorded.recovery_finished.reset();
  }
  // Called after the lock is released, because the callback may call ApplicationRecoveryInProgress
  // or ApplicationRecoveryFinished, which lock the same non-recursive mutex; with no callback
  // registered the result is 0.
  return callback == nullptr ? 0 : callback(data);
}

}  // namespace pelora::app
