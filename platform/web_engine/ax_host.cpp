/*
 * Runs the host window class. A host window created with nonempty text gets an AxHost, a chain of
 * three inner windows and a navigation to that text; empty text creates no host. The AxHost is
 * kept in a process-wide map keyed by window handle and guarded by one mutex. Later messages look
 * it up by handle: the get-host message, finished loads, forwarded keys and resizes. WM_DESTROY
 * and WM_NCDESTROY both remove the entry, so whichever comes second finds nothing.
 */
#include "platform/web_engine/ax_host.h"

#include "platform/web_engine/page_loader.h"
#include "platform/windows/windows.h"

#include <mutex>
#include <unordered_map>

namespace pelora::web_engine {
namespace {

using namespace win;

std::mutex g_hosts_mutex;
// Never destroyed: windows may go during static teardown.
auto& g_hosts = *new std::unordered_map<HWND, std::shared_ptr<AxHost>>;

// Returns a copy of the shared_ptr, so the host stays alive while the caller holds it, even if
// forget_host runs meanwhile.
std::shared_ptr<AxHost> host_of(HWND hwnd) {
  std::lock_guard lock(g_hosts_mutex);
  auto it = g_hosts.find(hwnd);
  return it == g_hosts.end() ? nullptr : it->second;
}

void forget_host(HWND hwnd) {
  std::shared_ptr<AxHost> host;
  {
    std::lock_guard lock(g_hosts_mutex);
    auto it = g_hosts.find(hwnd);
    if (it == g_hosts.end()) return;
    host = std::move(it->second);
    g_hosts.erase(it);
  }
  // Close runs after the lock is released, so anything it leads to can use the map without
  // blocking on the mutex.
  if (host->control() != nullptr) host->control()->Close();
}

// Each inner window fills its parent.
void fit_first_child(HWND hwnd, LPARAM size) {
  if (HWND child = GetWindow(hwnd, GW_CHILD)) {
    // WM_SIZE packs the width in the low word and the height in the high word, so 0x00C8012C gives
    // 300 by 200.
    MoveWindow(child, 0, 0, static_cast<int>(size & 0xFFFF),
               static_cast<int>((size >> 16) & 0xFFFF), FALSE);
  }
}

LRESULT InnerWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_SIZE) fit_first_child(hwnd, lp);
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void create_inner_windows(HWND host) {
  RECT r;
  GetClientRect(host, r);
  HWND parent = host;
  // Each window is created inside the one made before it, all at the host's client size, so the
  // last one is the innermost child.
  for (const char16_t* cls : {u"Shell Embedding", u"Shell DocObject View", kServerWindowClass}) {
    parent = CreateWindowExW(0, cls, u"", WS_CHILD | WS_VISIBLE, 0, 0, r.right, r.bottom, parent);
  }
}

}  // namespace

AxHost::AxHost(HWND window)
    : control_(std::make_unique<WebBrowser>(window, DefaultPageLoader())) {}

HRESULT AxHost::put_DocHostFlags(std::uint32_t flags) {
  doc_host_flags_ = flags;
  return S_OK;
}

UINT AtlGetHostMessage() {
  static const UINT message = RegisterWindowMessageW(u"WM_ATLGETHOST");
  return message;
}

bool AtlAxWinInit() {
  static const bool done = [] {
    RegisterClassExW(WNDCLASSEXW{0, AxWindowProc, kAxWinClass});
    for (const char16_t* cls : {u"Shell Embedding", u"Shell DocObject View", kServerWindowClass})
      RegisterClassExW(WNDCLASSEXW{0, InnerWindowProc, cls});
    return true;
  }();
  return done;
}

LRESULT AxWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CREATE) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
    if (!cs->lpszName.empty()) {
      auto host = std::make_shared<AxHost>(hwnd);
      {
        std::lock_guard lock(g_hosts_mutex);
        g_hosts[hwnd] = host;
      }
      create_inner_windows(hwnd);
      host->control()->Navigate2(cs->lpszName);
    }
    return 0;
  }
  if (msg == WM_DESTROY || msg == WM_NCDESTROY) {
    forget_host(hwnd);
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  // A window without a host answers 0.
  if (msg == AtlGetHostMessage()) return reinterpret_cast<LRESULT>(host_of(hwnd).get());
  if (msg == LoadCompletedMessage()) {
    if (auto host = host_of(hwnd)) host->control()->DeliverCompletedLoads();
    return 0;
  }
  if (msg == WM_FORWARDMSG) {
    auto host = host_of(hwnd);
    const auto* key = reinterpret_cast<const MSG*>(lp);
    if (!host || key == nullptr) return 0;
    // The UI handler gets the key first; the control sees it only when the handler does not take
    // it.
    if (auto* handler = host->control()->ui_handler();
        handler != nullptr && handler->TranslateAccelerator(*key) == S_OK)
      return 1;
    return host->control()->TranslateAccelerator(*key) == S_OK ? 1 : 0;
  }
  if (msg == WM_SIZE) fit_first_child(hwnd, lp);
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace pelora::web_engine
