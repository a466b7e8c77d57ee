// Device contexts and bitmaps, the composed screen, PrintWindow and the DWM
// thumbnails it draws.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/windows/display.h"
#include "platform/windows/system.h"
#include "platform/windows/window_state.h"
#include "platform/windows/windows.h"

namespace pelora::win {
namespace detail {
// CreateDCW matches both the driver name and the device name through this, so letter case never
// decides a match.
bool equals_ignoring_case(const char16_t* a, const char16_t* b);  // display.cpp
}  // namespace detail

namespace {

using detail::equals_ignoring_case;

using detail::is_top_level;
using detail::kDesktop;
using detail::state;

// Opaque black as an 0xAARRGGBB word: the desktop behind all windows and the whole of any
// WDA_MONITOR window.
constexpr std::uint32_t kBlack = 0xFF000000u;
// The largest side CreateCompatibleBitmap accepts; anything above it returns 0.
constexpr int kMaxBitmapSide = 16384;

// Pixels row after row, `px` holding exactly width*height words; `row(y)` is unchecked, so callers
// keep y in [0, height).
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> px;
  Image() = default;
  // The element count is computed in size_t, so a 16384 x 16384 bitmap does not overflow int
  // arithmetic; both sides must already be non-negative.
  Image(int w, int h, std::uint32_t fill = 0)
      : width(w), height(h), px(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill) {}
  std::uint32_t* row(int y) { return px.data() + static_cast<std::size_t>(y) * width; }
  const std::uint32_t* row(int y) const { return px.data() + static_cast<std::size_t>(y) * width; }
};

// Copies `src` into `dst` with its top-left at (x, y), clipped to `dst`.
void blit(Image& dst, int x, int y, const Image& src) {
  // Clipping example: a 4-wide source at x = -2 into a 10-wide destination gives x0 = 0, x1 = 2,
  // so source columns 2..3 land in columns 0..1.
  const int x0 = std::max(0, x), y0 = std::max(0, y);
  const int x1 = std::min(dst.width, x + src.width), y1 = std::min(dst.height, y + src.height);
  // Nothing overlaps horizontally; a vertical miss already leaves the row loop empty.
  if (x1 <= x0) return;
  for (int yy = y0; yy < y1; ++yy)
    std::memcpy(dst.row(yy) + x0, src.row(yy - y) + (x0 - x),
                static_cast<std::size_t>(x1 - x0) * sizeof(std::uint32_t));
}

// Blitting the source at (-x, -y) into a zero-filled image crops it; any part of the window lying
// outside the source stays 0, not black.
Image crop(const Image& src, int x, int y, int width, int height) {
  Image out(width, height);
  blit(out, -x, -y, src);
  return out;
}

// HALFTONE (`average`) gives each pixel the mean of the source pixels it
// covers; the other modes take the nearest one.
Image scale(const Image& src, int width, int height, bool average) {
  Image out(width, height);
  if (src.width <= 0 || src.height <= 0 || width <= 0 || height <= 0) return out;
  // Maps destination index d to the source range [from, to), widened to at least one pixel; 64-bit
  // products keep d*src_size from overflowing. Shrinking 10 to 4 gives [0,2) [2,5) [5,7) [7,10);
  // enlarging 2 to 5 gives [0,1) three times, then [1,2) twice.
  auto span = [](int d, int dst, int src_size) {
    const int from = static_cast<int>(static_cast<long long>(d) * src_size / dst);
    const int to = static_cast<int>(static_cast<long long>(d + 1) * src_size / dst);
    return std::pair{from, std::max(to, from + 1)};
  };
  for (int y = 0; y < height; ++y) {
    const auto [y0, y1] = span(y, height, src.height);
    for (int x = 0; x < width; ++x) {
      const auto [x0, x1] = span(x, width, src.width);
      if (!average) {
        // Nearest mode takes the first pixel of the span.
        out.row(y)[x] = src.row(y0)[x0];
        continue;
      }
      // Each of the four bytes of the ARGB word, alpha included, is summed separately.
      std::uint64_t sum[4] = {};
      for (int sy = y0; sy < y1; ++sy)
        for (int sx = x0; sx < x1; ++sx)
          for (int c = 0; c < 4; ++c) sum[c] += (src.row(sy)[sx] >> (8 * c)) & 0xFF;
      const std::uint64_t n = static_cast<std::uint64_t>(y1 - y0) * (x1 - x0);
      std::uint32_t pixel = 0;
      for (int c = 0; c < 4; ++c)
        pixel |= static_cast<std::uint32_t>((sum[c] + n / 2) / n) << (8 * c);
      out.row(y)[x] = pixel;
    }
  }
  return out;
}

// The screen inside `area` (screen coordinates) as the windows make it up.
Image compose_screen(const RECT& area) {
  // Negative area sizes clamp to an empty image.
  Image out(std::max(0, area.right - area.left), std::max(0, area.bottom - area.top), kBlack);
  auto& s = state();
  std::lock_guard lock(s.m);
  // Walking the roots backwards draws the first entry last, so it ends up over every window it
  // overlaps.
  for (auto it = s.roots.rbegin(); it != s.roots.rend(); ++it) {
    const detail::Window& w = s.windows.at(*it);
    if (!is_top_level(w) || !(w.style & WS_VISIBLE) || w.minimized || w.destroying) continue;
    if (w.display_affinity == WDA_EXCLUDEFROMCAPTURE) continue;
    // Each window starts black at its own rectangle size; content larger than the rectangle is cut
    // off, and content smaller than it leaves black on the right and bottom.
    const int ww = w.rect.right - w.rect.left, wh = w.rect.bottom - w.rect.top;
    Image image(std::max(0, ww), std::max(0, wh), kBlack);
    if (w.display_affinity != WDA_MONITOR) {
      for (int y = 0; y < std::min(wh, w.content_height); ++y)
        for (int x = 0; x < std::min(ww, w.content_width); ++x)
          image.row(y)[x] = w.content[static_cast<std::size_t>(y) * w.content_width + x];
    }
    // Window rectangles are screen coordinates, so they are shifted into the area's coordinates;
    // blit clips whatever falls outside it.
    blit(out, w.rect.left - area.left, w.rect.top - area.top, image);
  }
  return out;
}

// The window as it draws itself: its content over its rectangle (or its
// client area), blank where it has none.
std::optional<Image> window_image(HWND hwnd, bool client_only) {
  // Any failing geometry query means the window is unusable, and the caller gets no image; the
  // state lock is taken only afterwards.
  RECT wr, cr;
  POINT client_origin;
  if (!GetWindowRect(hwnd, wr) || !GetClientRect(hwnd, cr) || !ClientToScreen(hwnd, client_origin))
    return std::nullopt;
  // Content covers the window rectangle from its top-left, so the client area is read at the
  // client origin's offset: a window at (100, 50) with its client origin at (108, 81) reads client
  // pixel (0, 0) from content (8, 31).
  const int dx = client_only ? client_origin.x - wr.left : 0;
  const int dy = client_only ? client_origin.y - wr.top : 0;
  // Client sizes are taken from cr.right and cr.bottom, as GetClientRect reports a rectangle
  // starting at 0, 0.
  Image out(client_only ? cr.right : wr.right - wr.left,
            client_only ? cr.bottom : wr.bottom - wr.top);
  auto& s = state();
  std::lock_guard lock(s.m);
  auto it = s.windows.find(hwnd);
  // A window gone between the queries and the lock yields a blank image rather than a failure.
  if (it == s.windows.end()) return out;
  const detail::Window& w = it->second;
  // Pixels beyond the content stay 0.
  for (int y = 0; y < out.height && y + dy < w.content_height; ++y)
    for (int x = 0; x < out.width && x + dx < w.content_width; ++x)
      out.row(y)[x] = w.content[static_cast<std::size_t>(y + dy) * w.content_width + x + dx];
  return out;
}

// The kind decides which field counts: `area` for a screen surface, `window` for a window DC,
// `selected` for a memory DC; `stretch_mode` is read only from a StretchBlt destination.
struct Dc {
  enum Kind { kMemory, kScreen, kWindow } kind = kMemory;
  RECT area;        // a screen surface, in screen coordinates
  HWND window = 0;  // a window's client area
  // The bitmap that reads and writes go to; a memory DC begins with kStockBitmap.
  HBITMAP selected = 0;
  int stretch_mode = BLACKONWHITE;
};

// Properties start with no flags, so PrintWindow draws nothing for a thumbnail until it is given a
// destination and made visible.
struct Thumbnail {
  HWND destination = 0;
  HWND source = 0;
  DWM_THUMBNAIL_PROPERTIES properties;
};

// One mutex guards every map, and a single counter hands out DC, bitmap and thumbnail handles, so
// no two of them ever share a value.
struct Gdi {
  std::mutex m;
  std::uintptr_t next = 1;
  std::unordered_map<HDC, Dc> dcs;
  std::unordered_map<HBITMAP, std::shared_ptr<Image>> bitmaps;
  std::unordered_map<HTHUMBNAIL, Thumbnail> thumbnails;
  // Function name to the HRESULT to return and the number of calls still to fail.
  std::unordered_map<std::string, std::pair<HRESULT, int>> dwm_faults;
  // The counter starts at 1, so no handle made here equals kStockBitmap, which carries the same
  // tag with a count of 0.
  std::uintptr_t make_handle() { return (std::uintptr_t{0x7E} << 48) | next++; }
};

// Selected into every new memory DC, as the system's 1x1 stock bitmap is.
constexpr HBITMAP kStockBitmap = std::uintptr_t{0x7E} << 48;

// Created on first use and never deleted, so it stays reachable while other statics are destroyed;
// the stock bitmap is registered up front so SelectObject accepts it and GetObjectA reports it as
// 1x1.
Gdi& gdi() {
  static Gdi* g = [] {
    auto* made = new Gdi;
    made->bitmaps[kStockBitmap] = std::make_shared<Image>(1, 1);
    return made;
  }();
  return *g;
}

// Returns a copy, so callers can use it after the lock is released; changing the copy does not
// change the stored DC.
std::optional<Dc> find_dc(HDC hdc) {
  auto& g = gdi();
  std::lock_guard lock(g.m);
  auto it = g.dcs.find(hdc);
  if (it == g.dcs.end()) return std::nullopt;
  return it->second;
}

HDC add_dc(const Dc& dc) {
  auto& g = gdi();
  std::lock_guard lock(g.m);
  const HDC h = g.make_handle();
  g.dcs.emplace(h, dc);
  return h;
}

// Monitors are numbered from 1 until GetMonitorInfoA refuses one; the result is the bounding box
// of all their rectangles.
RECT virtual_screen() {
  RECT all;
  bool any = false;
  MONITORINFO info;
  for (HMONITOR m = 1; GetMonitorInfoA(m, &info); ++m) {
    all = any ? RECT{std::min(all.left, info.rcMonitor.left), std::min(all.top, info.rcMonitor.top),
                     std::max(all.right, info.rcMonitor.right),
                     std::max(all.bottom, info.rcMonitor.bottom)}
              : info.rcMonitor;
    any = true;
  }
  return all;
}

// Monitor 1 is taken as the primary; without it the surface is empty.
RECT primary_screen() {
  MONITORINFO info;
  return GetMonitorInfoA(1, &info) ? info.rcMonitor : RECT{};
}

// Pixels of `width` x `height` at (x, y) of a source DC.
std::optional<Image> read_dc(HDC src, int x, int y, int width, int height) {
  auto dc = find_dc(src);
  if (!dc) {
    // BeginPaint hands out the window itself as its device context.
    if (!IsWindow(src)) return std::nullopt;
    // Such a handle reads the window's client area, just as a DC from GetDC(hwnd) does.
    dc = Dc{Dc::kWindow, RECT{}, src};
  }
  switch (dc->kind) {
    // A memory DC reads its selected bitmap; any part outside the bitmap comes back as 0.
    case Dc::kMemory: {
      auto& g = gdi();
      std::lock_guard lock(g.m);
      auto it = g.bitmaps.find(dc->selected);
      if (it == g.bitmaps.end()) return std::nullopt;
      return crop(*it->second, x, y, width, height);
    }
    // The requested rectangle is shifted by the surface's origin and composed fresh, so it
    // reflects the windows at the moment of the blit.
    case Dc::kScreen:
      return compose_screen(RECT{dc->area.left + x, dc->area.top + y, dc->area.left + x + width,
                                 dc->area.top + y + height});
    // A window DC keeps only the handle, so each read follows the window's current size and
    // position.
    case Dc::kWindow: {
      auto image = window_image(dc->window, true);
      if (!image) return std::nullopt;
      return crop(*image, x, y, width, height);
    }
  }
  return std::nullopt;
}

// Only memory DCs take pixels, clipped to the selected bitmap; a DC still holding the 1x1 stock
// bitmap receives at most one pixel.
BOOL write_dc(HDC dst, int x, int y, const Image& image) {
  auto& g = gdi();
  std::lock_guard lock(g.m);
  auto dc = g.dcs.find(dst);
  if (dc == g.dcs.end() || dc->second.kind != Dc::kMemory) return FALSE;
  auto bitmap = g.bitmaps.find(dc->second.selected);
  if (bitmap == g.bitmaps.end()) return FALSE;
  blit(*bitmap->second, x, y, image);
  return TRUE;
}

// The CAPTUREBLT bit is ignored: SRCCOPY | CAPTUREBLT (0x40CC0020) copies, and every other
// operation fails.
bool copies(DWORD rop) { return (rop & ~CAPTUREBLT) == SRCCOPY; }

// Each hit counts down; an entry at 0 stays in the map but no longer fires. Every DWM call checks
// this before it looks at its arguments.
std::optional<HRESULT> dwm_fault(const char* function) {
  auto& g = gdi();
  std::lock_guard lock(g.m);
  auto it = g.dwm_faults.find(function);
  if (it == g.dwm_faults.end() || it->second.second <= 0) return std::nullopt;
  --it->second.second;
  return it->second.first;
}

}  // namespace

// Attached outputs are counted while walking the adapters, so a device name maps to the monitor
// number GetMonitorInfoA uses: with DISPLAY1 attached, DISPLAY2 detached and DISPLAY3 attached,
// DISPLAY3 is monitor 2. A detached or unknown name ends with ERROR_INVALID_PARAMETER.
HDC CreateDCW(const char16_t* driver, const char16_t* device, const char16_t*, const void*) {
  if (driver == nullptr || !equals_ignoring_case(driver, u"DISPLAY")) return 0;
  if (device == nullptr) return add_dc(Dc{Dc::kScreen, primary_screen()});
  DISPLAY_DEVICEW info;
  HMONITOR monitor = 0;
  for (DWORD i = 0; EnumDisplayDevicesW(nullptr, i, &info, 0); ++i) {
    const bool attached = (info.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) != 0;
    if (attached) ++monitor;
    if (!equals_ignoring_case(info.DeviceName, device)) continue;
    MONITORINFO mi;
    if (!attached || !GetMonitorInfoA(monitor, &mi)) break;
    return add_dc(Dc{Dc::kScreen, mi.rcMonitor});
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

HDC GetDC(HWND hwnd) {
  // The screen DC spans the bounding box of all monitors, so gaps between them compose as black.
  if (hwnd == 0) return add_dc(Dc{Dc::kScreen, virtual_screen()});
  if (!IsWindow(hwnd)) return 0;
  return add_dc(Dc{Dc::kWindow, RECT{}, hwnd});
}

// Only screen and window DCs are released here; memory DCs return 0 and are left for DeleteDC. The
// window argument is not checked.
int ReleaseDC(HWND, HDC hdc) {
  auto& g = gdi();
  std::lock_guard lock(g.m);
  auto it = g.dcs.find(hdc);
  if (it == g.dcs.end() || it->second.kind == Dc::kMemory) return 0;
  g.dcs.erase(it);
  return 1;
}

// The DC given is ignored; every memory DC starts with the stock bitmap selected.
HDC CreateCompatibleDC(HDC) {
  Dc dc;
  dc.selected = kStockBitmap;
  return add_dc(dc);
}

// Deleting a DC of any kind drops its selection too, after which DeleteObject on the bitmap it
// held can succeed.
BOOL DeleteDC(HDC hdc) {
  auto& g = gdi();
  std::lock_guard lock(g.m);
  return g.dcs.erase(hdc) == 1 ? TRUE : FALSE;
}

// Unknown DCs and non-screen DCs report the primary monitor's size.
int GetDeviceCaps(HDC hdc, int index) {
  auto dc = find_dc(hdc);
  const RECT area = dc && dc->kind == Dc::kScreen ? dc->area : primary_screen();
  switch (index) {
    case HORZRES:
      return area.right - area.left;
    case VERTRES:
      return area.bottom - area.top;
    case BITSPIXEL:
      return 32;
    default:
      return 0;
  }
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
  if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide) return 0;
  auto& g = gdi();
  std::lock_guard lock(g.m);
  const HBITMAP h = g.make_handle();
  g.bitmaps.emplace(h, std::make_shared<Image>(width, height));
  return h;
}

// Returns the previous selection, which callers put back before the bitmap can be deleted; 0 means
// failure.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  auto& g = gdi();
  std::lock_guard lock(g.m);
  auto dc = g.dcs.find(hdc);
  if (dc == g.dcs.end() || dc->second.kind != Dc::kMemory || !g.bitmaps.contains(object)) return 0;
  return std::exchange(dc->second.selected, object);
}

BOOL DeleteObject(HGDIOBJ object) {
  // The stock bitmap always reports success and is never removed.
  if (object == kStockBitmap) return TRUE;
  auto& g = gdi();
  std::lock_guard lock(g.m);
  auto it = g.bitmaps.find(object);
  if (it == g.bitmaps.end()) return FALSE;
  // Every DC is scanned, so a bitmap still selected into any DC stays.
  for (const auto& [h, dc] : g.dcs)
    if (dc.selected == object) return FALSE;  // still selected, as on the system
  g.bitmaps.erase(it);
  return TRUE;
}

// Returns the previous mode, or 0 for an unknown DC.
int SetStretchBltMode(HDC hdc, int mode) {
  auto& g = gdi();
  std::lock_guard lock(g.m);
  auto dc = g.dcs.find(hdc);
  if (dc == g.dcs.end()) return 0;
  return std::exchange(dc->second.stretch_mode, mode);
}

BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int src_x, int src_y,
            DWORD rop) {
  // Zero sizes pass and copy nothing; the source is read into a separate image first, so source
  // and destination may be the same DC.
  if (!copies(rop) || width < 0 || height < 0) return FALSE;
  auto image = read_dc(src, src_x, src_y, width, height);
  return image ? write_dc(dst, x, y, *image) : FALSE;
}

BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int src_x, int src_y,
                int src_width, int src_height, DWORD rop) {
  // The destination is looked up first only for its stretch mode; negative sizes are refused, so
  // no mirroring happens.
  if (!copies(rop) || width < 0 || height < 0 || src_width < 0 || src_height < 0) return FALSE;
  auto dc = find_dc(dst);
  if (!dc) return FALSE;
  auto image = read_dc(src, src_x, src_y, src_width, src_height);
  if (!image) return FALSE;
  return write_dc(dst, x, y, scale(*image, width, height, dc->stretch_mode == HALFTONE));
}

BOOL PrintWindow(HWND hwnd, HDC hdc, UINT flags) {
  // Only windows of this process can be printed.
  if (!IsLocalWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const bool client_only = (flags & PW_CLIENTONLY) != 0;
  auto image = window_image(hwnd, client_only);
  if (!image) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  RECT wr;
  POINT client_origin;
  // window_image has just read this geometry, so the results are not checked again.
  GetWindowRect(hwnd, wr);
  ClientToScreen(hwnd, client_origin);
  // Thumbnail destinations are relative to the client area; when the whole window is drawn they
  // are shifted by the client origin's offset inside it.
  const int client_x = client_only ? 0 : client_origin.x - wr.left;
  const int client_y = client_only ? 0 : client_origin.y - wr.top;
  // Thumbnails are copied out under the GDI lock and drawn after it is released, since
  // window_image takes the window-state lock.
  std::vector<Thumbnail> shown;
  {
    auto& g = gdi();
    std::lock_guard lock(g.m);
    for (const auto& [h, t] : g.thumbnails)
      if (t.destination == hwnd) shown.push_back(t);
  }
  for (const Thumbnail& t : shown) {
    const auto& p = t.properties;
    // Flags accumulate across updates, so both bits need only have been set once; fVisible must
    // still be TRUE. The source rectangle and opacity are stored but play no part in drawing.
    if (!(p.dwFlags & DWM_TNP_RECTDESTINATION) || !(p.dwFlags & DWM_TNP_VISIBLE) || !p.fVisible)
      continue;
    const bool source_client =
        (p.dwFlags & DWM_TNP_SOURCECLIENTAREAONLY) && p.fSourceClientAreaOnly;
    auto source = window_image(t.source, source_client);
    if (!source) continue;  // the source window is gone: nothing is drawn
    const RECT& d = p.rcDestination;
    // Thumbnails are always averaged, whatever the DC's stretch mode, and are clipped to the
    // window image.
    blit(*image, client_x + d.left, client_y + d.top,
         scale(*source, d.right - d.left, d.bottom - d.top, true));
  }
  // The image lands at the origin of the bitmap selected into hdc; anything but a memory DC fails.
  if (!write_dc(hdc, 0, 0, *image)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

// A null buffer asks for the size needed; rows are reported unpadded (width * 4 bytes) and bmBits
// stays null.
int GetObjectA(HGDIOBJ object, int size, void* out) {
  auto& g = gdi();
  std::lock_guard lock(g.m);
  auto it = g.bitmaps.find(object);
  if (it == g.bitmaps.end()) return 0;
  if (out == nullptr) return sizeof(BITMAP);
  if (size < static_cast<int>(sizeof(BITMAP))) return 0;
  BITMAP bm;
  bm.bmWidth = it->second->width;
  bm.bmHeight = it->second->height;
  bm.bmWidthBytes = it->second->width * 4;
  bm.bmPlanes = 1;
  bm.bmBitsPixel = 32;
  std::memcpy(out, &bm, sizeof bm);
  return sizeof(BITMAP);
}

// Whole words are copied in row order, each in host byte order; a byte count that is not a
// multiple of 4 ends partway into a pixel.
LONG GetBitmapBits(HBITMAP bitmap, LONG bytes, void* out) {
  auto& g = gdi();
  std::lock_guard lock(g.m);
  auto it = g.bitmaps.find(bitmap);
  if (it == g.bitmaps.end() || bytes <= 0 || out == nullptr) return 0;
  const std::size_t n =
      std::min(static_cast<std::size_t>(bytes), it->second->px.size() * sizeof(std::uint32_t));
  std::memcpy(out, it->second->px.data(), n);
  return static_cast<LONG>(n);
}

std::size_t GdiObjectCount() {
  auto& g = gdi();
  std::lock_guard lock(g.m);
  // Registered thumbnails are not counted either.
  return g.dcs.size() + g.bitmaps.size() - 1;  // the stock bitmap is not counted
}

HRESULT DwmRegisterThumbnail(HWND destination, HWND source, HTHUMBNAIL* thumbnail) {
  if (auto fault = dwm_fault("DwmRegisterThumbnail")) return *fault;
  // The destination must belong to this process; the source may be any window, another process's
  // included.
  if (thumbnail == nullptr || destination == source || !IsLocalWindow(destination) ||
      !IsWindow(source))
    return E_INVALIDARG;
  auto& g = gdi();
  std::lock_guard lock(g.m);
  *thumbnail = g.make_handle();
  // New thumbnails start with default properties: invisible and without a destination.
  g.thumbnails.emplace(*thumbnail, Thumbnail{destination, source, {}});
  return S_OK;
}

HRESULT DwmUnregisterThumbnail(HTHUMBNAIL thumbnail) {
  if (auto fault = dwm_fault("DwmUnregisterThumbnail")) return *fault;
  auto& g = gdi();
  std::lock_guard lock(g.m);
  // An unknown or already unregistered handle gives E_INVALIDARG.
  return g.thumbnails.erase(thumbnail) == 1 ? S_OK : E_INVALIDARG;
}

HRESULT DwmUpdateThumbnailProperties(HTHUMBNAIL thumbnail,
                                     const DWM_THUMBNAIL_PROPERTIES* properties) {
  if (auto fault = dwm_fault("DwmUpdateThumbnailProperties")) return *fault;
  if (properties == nullptr) return E_INVALIDARG;
  auto& g = gdi();
  std::lock_guard lock(g.m);
  auto it = g.thumbnails.find(thumbnail);
  if (it == g.thumbnails.end()) return E_INVALIDARG;
  auto& p = it->second.properties;
  const DWORD f = properties->dwFlags;
  // Only fields whose bit is set are replaced, so a later update carrying just DWM_TNP_VISIBLE
  // keeps the destination set earlier.
  p.dwFlags |= f;
  if (f & DWM_TNP_RECTDESTINATION) p.rcDestination = properties->rcDestination;
  if (f & DWM_TNP_RECTSOURCE) p.rcSource = properties->rcSource;
  if (f & DWM_TNP_OPACITY) p.opacity = properties->opacity;
  if (f & DWM_TNP_VISIBLE) p.fVisible = properties->fVisible;
  if (f & DWM_TNP_SOURCECLIENTAREAONLY) p.fSourceClientAreaOnly = properties->fSourceClientAreaOnly;
  return S_OK;
}

HRESULT DwmQueryThumbnailSourceSize(HTHUMBNAIL thumbnail, SIZE* size) {
  if (auto fault = dwm_fault("DwmQueryThumbnailSourceSize")) return *fault;
  if (size == nullptr) return E_INVALIDARG;
  HWND source = 0;
  {
    auto& g = gdi();
    std::lock_guard lock(g.m);
    auto it = g.thumbnails.find(thumbnail);
    if (it == g.thumbnails.end()) return E_INVALIDARG;
    // The source is copied out so that GetWindowRect runs without the GDI lock held.
    source = it->second.source;
  }
  RECT r;
  // A destroyed source fails the query, but the thumbnail stays registered.
  if (!GetWindowRect(source, r)) return E_INVALIDARG;
  *size = SIZE{r.right - r.left, r.bottom - r.top};
  return S_OK;
}

HRESULT DwmGetWindowAttribute(HWND hwnd, DWORD attribute, void* value, DWORD size) {
  if (auto fault = dwm_fault("DwmGetWindowAttribute")) return *fault;
  if (attribute != DWMWA_EXTENDED_FRAME_BOUNDS || value == nullptr || size != sizeof(RECT))
    return E_INVALIDARG;
  RECT r;
  if (!GetWindowRect(hwnd, r)) return static_cast<HRESULT>(0x80070006u);  // E_HANDLE
  std::memcpy(value, &r, sizeof r);
  return S_OK;
}

// Replaces any earlier fault for the same name; a count of 0 or less turns it off.
void FailDwmCall(const char* function, HRESULT result, int times) {
  auto& g = gdi();
  std::lock_guard lock(g.m);
  g.dwm_faults[function] = {result, times};
}

}  // namespace pelora::win
