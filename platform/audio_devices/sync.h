// Kernel events, waits over them, thread priorities and the process id, as
// the audio paths use them. Events live in one process-wide table; waits
// block on one condition variable and take an auto-reset event they return.
#pragma once

#include "platform/windows/types.h"

#include <cstdint>

namespace pelora::audio_devices {

using win::BOOL;
using win::DWORD;
using win::HANDLE;

inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD EVENT_ALL_ACCESS = 0x1F0003;
inline constexpr DWORD CREATE_EVENT_MANUAL_RESET = 0x1;
inline constexpr DWORD CREATE_EVENT_INITIAL_SET = 0x2;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

// Security attributes and names are not modelled: both must be null.
// 0 on failure (injected with FailNextEvents).
HANDLE CreateEventA(const void* security, BOOL manual_reset, BOOL initial_state, const char* name);
HANDLE CreateEventExW(const void* security, const char16_t* name, DWORD flags, DWORD access);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
BOOL CloseHandle(HANDLE handle);
// Any of `count` handles; WAIT_OBJECT_0 + index of the first signalled one
// in array order, WAIT_TIMEOUT, or WAIT_FAILED for an unknown handle, a
// count of 0 or above 64, or wait_all (not modelled).
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD timeout_ms);
DWORD WaitForSingleObject(HANDLE handle, DWORD timeout_ms);

// Only the pseudo handle of the calling thread is accepted.
BOOL SetThreadPriority(HANDLE thread, int priority);
// The priority last set by a thread of this process, normal when none.
int ThreadPriorityOf(DWORD thread_id);

DWORD GetCurrentProcessId();

namespace test {
// The next `count` event creations fail.
void FailNextEvents(int count);
// WaitForMultipleObjects (not WaitForSingleObject) answers WAIT_FAILED while set.
void FailWaits(bool fail);
// Events created and not yet closed.
int OpenEvents();
}  // namespace test

}  // namespace pelora::audio_devices
