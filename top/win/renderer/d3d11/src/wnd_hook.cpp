/*
 * Subclasses windows per thread. Register requires a window of the calling thread that is not yet
 * in the table. ProcGuard::Make swaps its procedure for HookProc and keeps the previous one.
 * HookProc finds the window in the calling thread's table, runs the callback, then forwards the
 * message to the previous procedure, or to DefWindowProcA if there is none. When the last
 * reference to a guard goes, its destructor restores the previous procedure.
 */
#include "top/win/renderer/d3d11/src/wnd_hook.h"

#include "platform/windows/windows.h"

namespace velto {

namespace w = pelora::win;

std::shared_ptr<WndHook::ProcGuard> WndHook::ProcGuard::Make(w::HWND hwnd, Callback callback) {
  const w::LONG_PTR current = w::GetWindowLongPtrA(hwnd, w::GWLP_WNDPROC);
  const auto hook = reinterpret_cast<w::LONG_PTR>(&WndHook::HookProc);
  // A window already running HookProc would record HookProc as its previous procedure and forward
  // to itself forever, so it is refused.
  if (current == hook) return nullptr;
  w::SetWindowLongPtrA(hwnd, w::GWLP_WNDPROC, hook);
  return std::make_shared<ProcGuard>(hwnd, current, std::move(callback));
}

WndHook::ProcGuard::ProcGuard(w::HWND hwnd, w::LONG_PTR previous, Callback callback)
    : hwnd_(hwnd), previous_(previous), callback_(std::move(callback)) {}

WndHook::ProcGuard::~ProcGuard() {
  // A zero previous procedure means there is nothing to restore.
  if (previous_ != 0) {
    w::SetWindowLongPtrA(hwnd_, w::GWLP_WNDPROC, previous_);
    previous_ = 0;
  }
  callback_ = nullptr;
}

WndHook& WndHook::Instance() {
  // Cleared at thread exit, which puts every window's procedure back.
  thread_local WndHook table;
  return table;
}

bool WndHook::Register(w::HWND hwnd, Callback callback) {
  // Checked before any swap, so one window is never wrapped twice.
  if (table_.count(hwnd) != 0) return false;
  if (w::GetWindowThreadProcessId(hwnd, nullptr) != w::GetCurrentThreadId()) return false;
  auto guard = ProcGuard::Make(hwnd, std::move(callback));
  if (!guard) return false;
  return table_.emplace(hwnd, std::move(guard)).second;
}

std::size_t WndHook::Unregister(w::HWND hwnd) { return table_.erase(hwnd); }

std::shared_ptr<WndHook::ProcGuard> WndHook::Find(w::HWND hwnd) const {
  auto it = table_.find(hwnd);
  return it == table_.end() ? nullptr : it->second;
}

w::LRESULT WndHook::HookProc(w::HWND hwnd, w::UINT message, w::WPARAM wp, w::LPARAM lp) {
  // Held until the procedure returns, so an Unregister from the callback
  // leaves both the callback and the previous procedure valid meanwhile.
  std::shared_ptr<ProcGuard> guard = Instance().Find(hwnd);
  if (guard) {
    if (guard->callback()) guard->callback()(message, wp, lp);
    if (guard->previous() != 0)
      return w::CallWindowProcA(reinterpret_cast<w::WNDPROC>(guard->previous()), hwnd, message, wp,
                                lp);
  }
  // Messages for a window with no guard in this thread's table go to DefWindowProcA.
  return w::CallWindowProcA(&w::DefWindowProcA, hwnd, message, wp, lp);
}

}  // namespace velto
