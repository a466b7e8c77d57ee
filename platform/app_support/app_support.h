// Process set-up calls of a Windows program that have no effect here: COM
// initialisation (which only counts the thread's apartment), common
// controls, error mode, DPI awareness, restart and recovery registration.
// Each is recorded so that callers can be checked.
#pragma once

#include "platform/windows/types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelora::app {

using win::BOOL;
using win::DWORD;
using win::HRESULT;
using win::UINT;

using APPLICATION_RECOVERY_CALLBACK = DWORD (*)(void* data);

inline constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
inline constexpr UINT SEM_NOGPFAULTERRORBOX = 0x0002;
inline constexpr DWORD ICC_BAR_CLASSES = 0x0004;
inline constexpr DWORD ICC_USEREX_CLASSES = 0x0200;
inline constexpr DWORD ICC_COOL_CLASSES = 0x0400;
inline constexpr unsigned _WRITE_ABORT_MSG = 0x1;
inline constexpr int PROCESS_PER_MONITOR_DPI_AWARE = 2;

// Enters the thread's single-threaded apartment (platform/com): S_FALSE when
// already in it, RPC_E_CHANGED_MODE in a multithreaded one.
HRESULT CoInitialize(void* reserved);
void CoUninitialize();
// The calling thread's initialisation count.
int ComInitCount();

BOOL InitCommonControlsEx(DWORD classes);
UINT SetErrorMode(UINT mode);
unsigned _set_abort_behavior(unsigned flags, unsigned mask);
BOOL SetProcessDPIAware();
// Always true: the model is a Windows version with every service pack.
bool VerifyVersionAtLeast(DWORD major, DWORD minor, unsigned service_pack_major);
// No system module is ever loaded into the process here.
std::uintptr_t GetModuleHandleW(const std::u16string& name);

HRESULT RegisterApplicationRestart(const char16_t* command_line, DWORD flags);
HRESULT RegisterApplicationRecoveryCallback(APPLICATION_RECOVERY_CALLBACK callback, void* data,
                                            DWORD ping_interval_ms, DWORD flags);
// No recovery runs here unless a test starts one (RunRecovery).
HRESULT ApplicationRecoveryInProgress(BOOL* cancelled);
void ApplicationRecoveryFinished(BOOL success);

struct Recorded {
  DWORD common_controls = 0;
  UINT error_mode = 0;
  unsigned abort_behavior = 0x1;
  bool dpi_aware = false;
  bool restart_registered = false;
  std::u16string restart_command_line;
  DWORD restart_flags = 0;
  APPLICATION_RECOVERY_CALLBACK recovery_callback = nullptr;
  void* recovery_data = nullptr;
  DWORD recovery_ping_ms = 0;
  std::optional<bool> recovery_finished;
};

Recorded recorded();
// Runs the registered recovery callback as the system would after a crash;
// returns the callback's result.
DWORD RunRecovery();

}  // namespace pelora::app
