// Last error, module handles and thread descriptions.
#include "platform/windows/system.h"

#include "platform/windows/wide_text.h"
#include "platform/windows/window_state.h"

#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace pelora::win {
namespace {

// Each thread has its own last error, starting at 0, so GetLastError and SetLastError touch only
// the caller's copy.
thread_local DWORD t_last_error = 0;

// What the image base of a program is on the system, and what its module
// handle is there.
constexpr HMODULE kExecutableModule = 0x400000;
// The only thread handle SetThreadDescription and GetThreadDescription accept.
constexpr HANDLE kCurrentThreadPseudoHandle = static_cast<HANDLE>(-2);
// The kernel keeps 15 bytes of a thread's name and a NUL.
constexpr std::size_t kKernelNameBytes = 15;

// Full UTF-16 descriptions by thread id; the mutex is needed because ThreadDescriptionOf lets any
// thread read another thread's entry.
struct Descriptions {
  std::mutex m;
  std::unordered_map<DWORD, std::u16string> by_thread;
};

Descriptions& descriptions() {
  // Never deleted, so a DescriptionOwner destructor that runs at thread exit still finds a live
  // map and mutex.
  static Descriptions* d = new Descriptions;  // threads may end during static teardown
  return *d;
}

// Drops the thread's entry when the thread ends, so a reused id starts blank.
struct DescriptionOwner {
  DWORD tid = 0;
  ~DescriptionOwner() {
    // A tid of 0 means this thread never set a description, so there is nothing to erase and the
    // lock is skipped.
    if (tid == 0) return;
    auto& d = descriptions();
    std::lock_guard lock(d.m);
    d.by_thread.erase(tid);
  }
};
thread_local DescriptionOwner t_description_owner;

// Cuts to at most 15 bytes, backing off while the byte at the cut is a continuation byte
// (10xxxxxx), so no character is split: for 14 letters then é (C3 A9), byte 15 is A9, the cut
// moves to 14 and only the letters remain.
std::string kernel_name(const std::string& utf8) {
  if (utf8.size() <= kKernelNameBytes) return utf8;
  std::size_t n = kKernelNameBytes;
  while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
  return utf8.substr(0, n);
}

}  // namespace

DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD error) { t_last_error = error; }

HMODULE GetModuleHandleA(const char* name) {
  if (name == nullptr) return kExecutableModule;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return 0;
}

HANDLE GetCurrentThread() { return kCurrentThreadPseudoHandle; }

HRESULT SetThreadDescription(HANDLE thread, const char16_t* description) {
  if (thread != kCurrentThreadPseudoHandle || description == nullptr) return E_INVALIDARG;
  std::u16string full(description);
  // The kernel gets a lossy UTF-8 form cut by kernel_name, while the map keeps the UTF-16 text as
  // given.
  pthread_setname_np(pthread_self(), kernel_name(Utf16ToUtf8Lossy(full)).c_str());
  const DWORD tid = detail::current_tid();
  // Recording the id arms the thread-exit cleanup so a later thread reusing the id does not
  // inherit this entry.
  t_description_owner.tid = tid;
  auto& d = descriptions();
  std::lock_guard lock(d.m);
  d.by_thread[tid] = std::move(full);
  return S_OK;
}

HRESULT GetThreadDescription(HANDLE thread, std::u16string& description) {
  if (thread != kCurrentThreadPseudoHandle) return E_INVALIDARG;
  description = ThreadDescriptionOf(detail::current_tid());
  return S_OK;
}

std::u16string ThreadDescriptionOf(DWORD thread_id) {
  auto& d = descriptions();
  std::lock_guard lock(d.m);
  auto it = d.by_thread.find(thread_id);
  return it == d.by_thread.end() ? std::u16string() : it->second;
}

int WideCharToMultiByte(UINT code_page, DWORD, const char16_t* text, int length, char* out,
                        int out_size, const char*, BOOL* used_default) {
  if ((code_page != CP_UTF8 && code_page != CP_ACP) || text == nullptr || length < -1 ||
      out_size < 0 || (out_size > 0 && out == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (used_default != nullptr) *used_default = FALSE;
  // With -1 the view stops at the first NUL; with an explicit length exactly that many units are
  // taken, embedded NULs included.
  std::u16string_view view = length == -1 ? std::u16string_view(text)
                                          : std::u16string_view(text, static_cast<std::size_t>(length));
  std::string utf8 = Utf16ToUtf8Lossy(view);
  // The terminator is counted only for -1: u"ab" needs 3 bytes with -1 and 2 bytes with length 2.
  if (length == -1) utf8.push_back('\0');
  // A size query writes nothing.
  if (out_size == 0) return static_cast<int>(utf8.size());
  // Too small a buffer is left untouched.
  if (utf8.size() > static_cast<std::size_t>(out_size)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(utf8.begin(), utf8.end(), out);
  return static_cast<int>(utf8.size());
}

}  // namespace pelora::win
