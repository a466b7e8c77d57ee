// Displays and monitors, window placement and order, window content and
// display affinity, and the system version.
#include "platform/windows/display.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "platform/windows/system.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/window_state.h"
#include "platform/windows/windows.h"

namespace pelora::win {
namespace detail {

// Only ASCII letters are folded. The final check is true only when both strings end together, so
// "NTDLL.dll" matches "ntdll.dll" but "ntdll" does not.
bool equals_ignoring_case(const char16_t* a, const char16_t* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    auto lower = [](char16_t c) {
      return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
    };
    if (lower(*a) != lower(*b)) return false;
  }
  return *a == *b;
}

}  // namespace detail

namespace {

using detail::equals_ignoring_case;

using detail::is_top_level;
using detail::kDesktop;
using detail::state;

// list is set by SetMonitors. single saves the one-monitor rect while a list is set, so clearing
// the list can restore it.
struct Displays {
  std::mutex m;
  std::vector<MonitorDesc> list;  // empty: the one monitor of SetMonitorRect
  std::optional<RECT> single;     // that monitor while a list is set
};

Displays& displays() {
  // Allocated and never destroyed, so it stays usable while other statics are being torn down.
  static Displays* d = new Displays;
  return *d;
}

// Returns a copy. The displays lock is released before the state lock is taken, so this function
// never holds both at once.
std::vector<MonitorDesc> all_outputs() {
  {
    auto& d = displays();
    std::lock_guard lock(d.m);
    if (!d.list.empty()) return d.list;
  }
  auto& s = state();
  std::lock_guard lock(s.m);
  // With no list, there is exactly one attached monitor, whose rect and work area are both
  // s.monitor.
  return {MonitorDesc{s.monitor, s.monitor, true}};
}

// HMONITOR values are 1-based indices into this filtered list, so attaching or detaching an output
// renumbers the monitors after it.
std::vector<MonitorDesc> attached_monitors() {
  std::vector<MonitorDesc> out;
  for (const auto& m : all_outputs())
    if (m.attached) out.push_back(m);
  return out;
}

bool empty_rect(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Disjoint inputs give an inverted rect; callers check it with empty_rect or area_of.
RECT intersect(const RECT& a, const RECT& b) {
  return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
}

long long area_of(const RECT& r) {
  return empty_rect(r) ? 0 : static_cast<long long>(r.right - r.left) * (r.bottom - r.top);
}

// Squared gap between the rects, 0 when they overlap or touch; for a = {0,0,100,100} and b =
// {130,140,200,200}, dx is 30, dy is 40 and the result is 2500.
long long distance(const RECT& a, const RECT& b) {
  const long long dx =
      std::max({0L, static_cast<long>(b.left) - a.right, static_cast<long>(a.left) - b.right});
  const long long dy =
      std::max({0L, static_cast<long>(b.top) - a.bottom, static_cast<long>(a.top) - b.bottom});
  return dx * dx + dy * dy;
}

// A window being destroyed is treated as if it were already gone.
detail::Window* local_window_locked(detail::State& s, HWND h) {
  auto it = s.windows.find(h);
  if (it == s.windows.end() || it->second.destroying) return nullptr;
  return &it->second;
}

struct Version {
  std::mutex m;
  DWORD major = 10, minor = 0, build = 19045;
  NTSTATUS status = 0;
  bool lookup_fails = false;
};

Version& version() {
  static Version* v = new Version;
  return *v;
}

// GetProcAddress hands this out as RtlGetVersion. A nonzero status set through SetOsVersion is
// returned without touching info.
NTSTATUS rtl_get_version(RTL_OSVERSIONINFOW* info) {
  auto& v = version();
  std::lock_guard lock(v.m);
  if (info == nullptr) return static_cast<NTSTATUS>(0xC000000Du);  // STATUS_INVALID_PARAMETER
  if (v.status != 0) return v.status;
  info->dwMajorVersion = v.major;
  info->dwMinorVersion = v.minor;
  info->dwBuildNumber = v.build;
  info->dwPlatformId = 2;
  return 0;
}

// The module handle GetModuleHandleW returns for ntdll.dll; GetProcAddress resolves names only
// against this value.
constexpr HMODULE kNtdllModule = 0x7FFB00000000;

// capacity must be at least 1. Text that is too long is cut short, and the output is always
// null-terminated.
void copy_text(char16_t* out, std::size_t capacity, const std::u16string& text) {
  const std::size_t n = std::min(text.size(), capacity - 1);
  std::copy_n(text.begin(), n, out);
  out[n] = 0;
}

}  // namespace

// A monitor with an empty work area gets its full rect. The first non-empty list saves the
// single-monitor rect, and an empty list restores it. The first attached monitor then becomes the
// SetMonitorRect monitor.
void SetMonitors(const std::vector<MonitorDesc>& monitors) {
  std::vector<MonitorDesc> list = monitors;
  for (auto& m : list)
    if (empty_rect(m.work)) m.work = m.rect;
  std::optional<RECT> restore;
  {
    auto& d = displays();
    std::lock_guard lock(d.m);
    d.list = list;
    if (list.empty()) {
      // Clearing single lets the next non-empty list save the then-current rect afresh.
      restore = std::exchange(d.single, std::nullopt);
    } else if (!d.single) {
      auto& s = state();
      // The displays lock is held here while the state lock is taken.
      std::lock_guard state_lock(s.m);
      d.single = s.monitor;
    }
  }
  if (restore) SetMonitorRect(*restore);
  for (const auto& m : list) {
    if (!m.attached) continue;
    SetMonitorRect(m.rect);
    break;
  }
}

// hdc is used as a window handle here, for GetClientRect and ClientToScreen.
BOOL EnumDisplayMonitors(HDC hdc, const RECT* clip, MONITORENUMPROC proc, LPARAM data) {
  std::optional<RECT> client;  // in screen coordinates
  POINT origin;
  if (hdc != 0) {
    // A window's device context: the monitors' parts of its client area,
    // in client coordinates.
    RECT c;
    if (!GetClientRect(hdc, c) || !ClientToScreen(hdc, origin)) return FALSE;
    client = RECT{origin.x, origin.y, origin.x + c.right, origin.y + c.bottom};
  }
  const auto monitors = attached_monitors();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    RECT area = monitors[i].rect;
    if (client) {
      area = intersect(area, *client);
      // Shifts to client coordinates; a monitor {0,0,1920,1080} with an 800x600 client at screen
      // (100,50) yields {0,0,800,600}.
      area = RECT{area.left - origin.x, area.top - origin.y, area.right - origin.x,
                  area.bottom - origin.y};
    }
    // When hdc is given, clip is applied after the shift, so it is read in client coordinates.
    if (clip != nullptr) area = intersect(area, *clip);
    if (empty_rect(area)) continue;
    // Handles are i + 1. A callback returning FALSE stops the enumeration, but the function still
    // returns TRUE.
    if (!proc(static_cast<HMONITOR>(i + 1), hdc, &area, data)) break;
  }
  return TRUE;
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
  std::optional<RECT> rect;
  {
    auto& s = state();
    std::lock_guard lock(s.m);
    // A minimized window is placed by its normal rect, not by its minimized position.
    if (auto* w = local_window_locked(s, hwnd); w != nullptr && w->minimized && w->normal_rect)
      rect = *w->normal_rect;
  }
  RECT r;
  if (!rect && GetWindowRect(hwnd, r)) rect = r;
  if (!rect) return 0;
  const auto monitors = attached_monitors();
  HMONITOR best = 0, nearest = 0;
  long long best_area = 0, nearest_distance = LLONG_MAX;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const long long a = area_of(intersect(monitors[i].rect, *rect));
    // The largest overlap wins; with strict >, ties keep the earlier monitor.
    if (a > best_area) best_area = a, best = i + 1;
    const long long d = distance(monitors[i].rect, *rect);
    if (d < nearest_distance) nearest_distance = d, nearest = i + 1;
  }
  // With no overlap, flags decide between the nearest monitor, monitor 1 (the primary) and 0.
  if (best != 0) return best;
  if (monitors.empty()) return 0;
  if (flags == MONITOR_DEFAULTTONEAREST) return nearest;
  if (flags == MONITOR_DEFAULTTOPRIMARY) return 1;
  return 0;
}

BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info) {
  if (info == nullptr || info->cbSize < sizeof(MONITORINFO)) return FALSE;
  const auto monitors = attached_monitors();
  if (monitor == 0 || monitor > monitors.size()) return FALSE;
  const MonitorDesc& m = monitors[monitor - 1];
  info->rcMonitor = m.rect;
  info->rcWork = empty_rect(m.work) ? m.rect : m.work;
  // The first attached monitor is the primary.
  info->dwFlags = monitor == 1 ? MONITORINFOF_PRIMARY : 0;
  return TRUE;
}

BOOL EnumDisplayDevicesW(const char16_t* device, DWORD index, DISPLAY_DEVICEW* info, DWORD) {
  // Only top-level enumeration with a null device is supported. index counts every output,
  // detached ones included.
  if (device != nullptr || info == nullptr || info->cb < sizeof(DISPLAY_DEVICEW)) return FALSE;
  const auto outputs = all_outputs();
  if (index >= outputs.size()) return FALSE;
  bool primary_taken = false;
  // The primary is the first attached output; for outputs [detached, attached, attached], index 1
  // is primary and index 2 is not.
  for (DWORD i = 0; i < index; ++i) primary_taken = primary_taken || outputs[i].attached;
  // Device names are 1-based: index 0 gives \\.\DISPLAY1.
  const std::u16string number = pelora::unicode::Utf8ToUtf16Lossy(std::to_string(index + 1));
  copy_text(info->DeviceName, std::size(info->DeviceName), u"\\\\.\\DISPLAY" + number);
  copy_text(info->DeviceString, std::size(info->DeviceString), u"Display Adapter");
  info->StateFlags = 0;
  if (outputs[index].attached) {
    info->StateFlags |= DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
    if (!primary_taken) info->StateFlags |= DISPLAY_DEVICE_PRIMARY_DEVICE;
  }
  return TRUE;
}

BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement) {
  if (placement == nullptr || placement->length != sizeof(WINDOWPLACEMENT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& s = state();
  std::lock_guard lock(s.m);
  auto* w = local_window_locked(s, hwnd);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  placement->flags = w->placement_flags;
  // Only the minimized and normal states are reported, and the min/max positions are always -1.
  placement->showCmd = w->minimized ? SW_SHOWMINIMIZED : SW_SHOWNORMAL;
  placement->ptMinPosition = POINT{-1, -1};
  placement->ptMaxPosition = POINT{-1, -1};
  placement->rcNormalPosition = w->normal_rect ? *w->normal_rect : w->rect;
  return TRUE;
}

BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement) {
  if (placement == nullptr || placement->length != sizeof(WINDOWPLACEMENT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& s = state();
  std::lock_guard lock(s.m);
  auto* w = local_window_locked(s, hwnd);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  w->placement_flags = placement->flags;
  // Both minimize commands set minimized; any other show command restores the window.
  w->minimized = placement->showCmd == static_cast<UINT>(SW_MINIMIZE) ||
                 placement->showCmd == static_cast<UINT>(SW_SHOWMINIMIZED);
  // An empty normal rect keeps the one already stored.
  if (!empty_rect(placement->rcNormalPosition)) w->normal_rect = placement->rcNormalPosition;
  // Restoring moves the window to its normal rect, while a minimized window keeps its current
  // rect.
  if (!w->minimized && w->normal_rect) w->rect = *w->normal_rect;
  return TRUE;
}

BOOL IsIconic(HWND hwnd) {
  auto& s = state();
  std::lock_guard lock(s.m);
  auto* w = local_window_locked(s, hwnd);
  return w != nullptr && w->minimized ? TRUE : FALSE;
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM data) {
  std::vector<HWND> all;
  {
    auto& s = state();
    std::lock_guard lock(s.m);
    for (HWND h : s.roots) {
      const auto& w = s.windows.at(h);
      if (is_top_level(w) && !w.destroying) all.push_back(h);
    }
    // Adds windows published by other live processes after the local ones, keeping those with the
    // desktop as parent and no WS_CHILD style.
    for (const auto& r : detail::foreign_records())
      if (r.parent == kDesktop && (r.style & WS_CHILD) == 0) all.push_back(r.handle);
  }
  for (HWND h : all)
    if (!proc(h, data)) break;
  return TRUE;
}

BOOL SetWindowContent(HWND hwnd, int width, int height, const std::vector<std::uint32_t>& argb) {
  // The pixel count must equal width times height; 0x0 with an empty vector is accepted.
  if (width < 0 || height < 0 ||
      argb.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& s = state();
  std::lock_guard lock(s.m);
  auto* w = local_window_locked(s, hwnd);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  w->content = argb;
  w->content_width = width;
  w->content_height = height;
  return TRUE;
}

BOOL SetWindowDisplayAffinity(HWND hwnd, DWORD affinity) {
  // Only these three affinity values are accepted.
  if (affinity != WDA_NONE && affinity != WDA_MONITOR && affinity != WDA_EXCLUDEFROMCAPTURE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& s = state();
  std::lock_guard lock(s.m);
  auto* w = local_window_locked(s, hwnd);
  // Setting works only on top-level windows, while GetWindowDisplayAffinity reads from any window.
  if (w == nullptr || !is_top_level(*w)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  w->display_affinity = affinity;
  return TRUE;
}

BOOL GetWindowDisplayAffinity(HWND hwnd, DWORD* affinity) {
  if (affinity == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& s = state();
  std::lock_guard lock(s.m);
  auto* w = local_window_locked(s, hwnd);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *affinity = w->display_affinity;
  return TRUE;
}

HMODULE GetModuleHandleW(const char16_t* name) {
  // A null name is forwarded to GetModuleHandleA.
  if (name == nullptr) return GetModuleHandleA(nullptr);
  bool refused = false;
  {
    auto& v = version();
    std::lock_guard lock(v.m);
    refused = v.lookup_fails;
  }
  // When lookup_fails is set, even ntdll.dll fails with ERROR_MOD_NOT_FOUND.
  if (!refused && equals_ignoring_case(name, u"ntdll.dll")) return kNtdllModule;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return 0;
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
  // Only RtlGetVersion resolves, and only against the ntdll handle.
  if (module == kNtdllModule && name != nullptr && std::string(name) == "RtlGetVersion")
    return reinterpret_cast<FARPROC>(&rtl_get_version);
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

// A nonzero status makes rtl_get_version return it, and lookup_fails makes GetModuleHandleW refuse
// ntdll.dll.
void SetOsVersion(DWORD major, DWORD minor, DWORD build, NTSTATUS status, bool lookup_fails) {
  auto& v = version();
  std::lock_guard lock(v.m);
  v.major = major;
  v.minor = minor;
  v.build = build;
  v.status = status;
  v.lookup_fails = lookup_fails;
}

}  // namespace pelora::win
