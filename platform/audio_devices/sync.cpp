/*
 * Emulates kernel events, waits over them and per-thread priorities inside the process. One lazily
 * created table, guarded by one mutex, maps each handle to its event flags and each thread id to
 * the priority it set. Creation, SetEvent, ResetEvent and CloseHandle change the table; signalling
 * and closing wake every waiter through one condition variable. A wait scans its handles in array
 * order under the lock, clears an auto-reset event it returns, and otherwise sleeps until a change
 * or its deadline. The test hooks inject creation and wait failures through the same table.
 */
#include "platform/audio_devices/sync.h"

#include "platform/windows/system.h"
#include "platform/windows/windows.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace pelora::audio_devices {
namespace {

// A wait that returns a manual event leaves it signalled; an auto-reset event (manual false) is
// cleared by that wait.
struct Event {
  bool manual = false;
  bool signalled = false;
};

// Every field is read and written only under mutex, and changed is always waited on with that
// mutex held.
struct Table {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<HANDLE, Event> events;
  // Grows by 4 per successful creation and never goes back, so a closed handle is not handed out
  // again.
  HANDLE next = 0x1000;
  // Creations still to fail; each failed creation spends one.
  int fail_creations = 0;
  bool fail_waits = false;
  std::map<DWORD, int> priorities;
};

Table& table() {
  static Table* t = new Table;  // used by threads until the process ends
  return *t;
}

HANDLE create(bool manual, bool initial) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  // A failed creation returns 0 and uses up no handle number.
  if (t.fail_creations > 0) {
    --t.fail_creations;
    return 0;
  }
  HANDLE h = t.next;
  t.next += 4;
  t.events[h] = Event{manual, initial};
  return h;
}

// Only signalling notifies: a reset can satisfy no waiter, so waking them would only make them
// scan again.
BOOL set_state(HANDLE handle, bool signalled) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.events.find(handle);
  if (it == t.events.end()) {
    win::SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  it->second.signalled = signalled;
  if (signalled) t.changed.notify_all();
  return 1;
}

}  // namespace

HANDLE CreateEventA(const void* security, BOOL manual_reset, BOOL initial_state, const char* name) {
  // Named events and security attributes are refused with 0, without setting a last error.
  if (security != nullptr || name != nullptr) return 0;
  return create(manual_reset != 0, initial_state != 0);
}

HANDLE CreateEventExW(const void* security, const char16_t* name, DWORD flags, DWORD) {
  if (security != nullptr || name != nullptr) return 0;
  // The access argument is ignored; only the two flag bits are read.
  return create((flags & CREATE_EVENT_MANUAL_RESET) != 0, (flags & CREATE_EVENT_INITIAL_SET) != 0);
}

BOOL SetEvent(HANDLE event) { return set_state(event, true); }
BOOL ResetEvent(HANDLE event) { return set_state(event, false); }

BOOL CloseHandle(HANDLE handle) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  if (t.events.erase(handle) == 0) {
    win::SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  t.changed.notify_all();  // a waiter on it fails now
  return 1;
}

namespace {

DWORD wait_any(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD timeout_ms) {
  auto& t = table();
  std::unique_lock lock(t.mutex);
  // These argument failures return WAIT_FAILED without setting a last error, unlike an unknown
  // handle.
  if (count == 0 || count > 64 || handles == nullptr || wait_all) {
    return WAIT_FAILED;
  }
  // The deadline is fixed once, so spurious or unrelated wakeups do not extend the wait; with a
  // timeout of 0, wait_until times out at once and only the last look runs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The lowest index wins: with both handles of {a, b} signalled the result is WAIT_OBJECT_0,
    // and b stays signalled for the next wait.
    for (DWORD i = 0; i < count; ++i) {
      auto it = t.events.find(handles[i]);
      // A handle is only checked when no earlier one is signalled, so an unknown handle after a
      // signalled one goes unnoticed.
      if (it == t.events.end()) {
        win::SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
      }
      if (it->second.signalled) {
        if (!it->second.manual) it->second.signalled = false;
        return WAIT_OBJECT_0 + i;
      }
    }
    if (timeout_ms == INFINITE) {
      // No predicate: after any wake the outer loop scans all handles again.
      t.changed.wait(lock);
    } else if (t.changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      // One last look: an event set right at the deadline still counts.
      for (DWORD i = 0; i < count; ++i) {
        // Here an unknown handle is skipped rather than failing the wait.
        auto it = t.events.find(handles[i]);
        if (it != t.events.end() && it->second.signalled) {
          if (!it->second.manual) it->second.signalled = false;
          return WAIT_OBJECT_0 + i;
        }
      }
      return WAIT_TIMEOUT;
    }
  }
}

}  // namespace

// The lock is released before wait_any takes it again; WaitForSingleObject bypasses this check
// entirely.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD timeout_ms) {
  {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    if (t.fail_waits) return WAIT_FAILED;
  }
  return wait_any(count, handles, wait_all, timeout_ms);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeout_ms) {
  return wait_any(1, &handle, 0, timeout_ms);
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  if (thread != win::GetCurrentThread()) {
    win::SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  auto& t = table();
  std::lock_guard lock(t.mutex);
  // Keyed by the calling thread's id; a later call from the same thread overwrites the value.
  t.priorities[win::GetCurrentThreadId()] = priority;
  return 1;
}

int ThreadPriorityOf(DWORD thread_id) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.priorities.find(thread_id);
  // Entries are never removed, so a thread's priority stays readable after it ends.
  return it == t.priorities.end() ? THREAD_PRIORITY_NORMAL : it->second;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

namespace test {

void FailNextEvents(int count) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  // Replaces any count still pending rather than adding to it.
  t.fail_creations = count;
}

void FailWaits(bool fail) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  t.fail_waits = fail;
}

int OpenEvents() {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  return static_cast<int>(t.events.size());
}

}  // namespace test
}  // namespace pelora::audio_devices
