// Per-thread subclassing of target windows, so the render context sees
// their messages (WM_SIZE) before their own procedures do.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "platform/windows/types.h"

namespace velto {

class WndHook {
 public:
  using Callback = std::function<void(pelora::win::UINT, pelora::win::WPARAM, pelora::win::LPARAM)>;

  class ProcGuard {
   public:
    // Null when the window already runs the hook procedure.
    static std::shared_ptr<ProcGuard> Make(pelora::win::HWND hwnd, Callback callback);
    ProcGuard(pelora::win::HWND hwnd, pelora::win::LONG_PTR previous, Callback callback);
    ~ProcGuard();
    ProcGuard(const ProcGuard&) = delete;
    ProcGuard& operator=(const ProcGuard&) = delete;

    pelora::win::LONG_PTR previous() const { return previous_; }
    const Callback& callback() const { return callback_; }

   private:
    pelora::win::HWND hwnd_;
    pelora::win::LONG_PTR previous_;
    Callback callback_;
  };

  static WndHook& Instance();

  // False when the window is hooked already, or belongs to another thread:
  // its messages run there, where this thread's table is not consulted.
  bool Register(pelora::win::HWND hwnd, Callback callback);
  std::size_t Unregister(pelora::win::HWND hwnd);
  std::shared_ptr<ProcGuard> Find(pelora::win::HWND hwnd) const;

  static pelora::win::LRESULT HookProc(pelora::win::HWND hwnd, pelora::win::UINT message,
                                       pelora::win::WPARAM wp, pelora::win::LPARAM lp);

 private:
  std::map<pelora::win::HWND, std::shared_ptr<ProcGuard>> table_;
};

}  // namespace velto
