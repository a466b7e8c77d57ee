// The narrow (A) forms of the window calls, over the wide ones.
#include "platform/windows/system.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows.h"

namespace pelora::win {

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
  // A null descriptor, a missing class name or a cbSize other than the narrow struct's size fails
  // with ERROR_INVALID_PARAMETER before anything is registered.
  if (wc == nullptr || wc->lpszClassName == nullptr || wc->cbSize != sizeof(WNDCLASSEXA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Only style, procedure, name and instance reach the wide class, and the name is converted
  // lossily, so malformed UTF-8 becomes U+FFFD instead of failing.
  const ATOM atom = RegisterClassExW(WNDCLASSEXW{wc->style, wc->lpfnWndProc,
                                                 Utf8ToUtf16Lossy(wc->lpszClassName),
                                                 wc->hInstance});
  // Every failure of the wide call is reported as ERROR_CLASS_ALREADY_EXISTS.
  if (atom == 0) SetLastError(ERROR_CLASS_ALREADY_EXISTS);
  return atom;
}

HWND CreateWindowExA(DWORD ex_style, const char* class_name, const char* window_name, LONG style,
                     int x, int y, int width, int height, HWND parent, HMENU, HINSTANCE,
                     void* param) {
  if (class_name == nullptr) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return 0;
  }
  // A null title becomes an empty one; the menu and instance arguments are not passed on.
  return CreateWindowExW(ex_style, Utf8ToUtf16Lossy(class_name),
                         Utf8ToUtf16Lossy(window_name ? window_name : ""), style, x, y, width,
                         height, parent, param);
}

LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return DefWindowProcW(hwnd, msg, wp, lp);
}

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return PostMessageW(hwnd, msg, wp, lp);
}

}  // namespace pelora::win
