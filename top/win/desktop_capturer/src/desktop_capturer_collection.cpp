/*
 * Lists the screens and windows the kit can capture, each as a proxy over a source that lives on
 * one process-wide capture thread. The selected source's frames reach the host through one
 * adapter. Refresh and the exclusion calls list sources again, keeping those still present so
 * their state, renderers and selection survive, and adding only new ones. Make initialises COM on
 * the calling thread first, and the collection balances that when it is destroyed.
 */
#include "top/win/desktop_capturer/src/desktop_capturer_collection.h"

#include <algorithm>
#include <utility>

#include "platform/com/apartment.h"
#include "platform/windows/display.h"
#include "top/orvo_sdk/src/log.h"
#include "top/orvo_sdk/src/win_error.h"
#include "top/win/desktop_capturer/src/thumbnail_manager.h"

namespace velto {
namespace {

namespace win = pelora::win;
constexpr const char* kDesktopCapturerCollectionLog = "top/win/desktop_capturer/src/desktop_capturer_collection";

void LogError(int line, const char* function, const char* text) {
  orvo_sdk::log::WriteText(orvo_sdk::log::kError, {kDesktopCapturerCollectionLog, line, function}, text);
}

// The capture worker and its loop serve every collection of the process
// and stay for as long as the library is loaded.
struct CaptureThread {
  std::shared_ptr<boost::asio::io_context> io_context;
  std::shared_ptr<Worker> worker;
};

const CaptureThread& capture_thread() {
  // Made once on first use, safely across threads, and never freed, so its loop outlives every
  // collection and source.
  static const CaptureThread* thread = [] {
    auto io = std::make_shared<boost::asio::io_context>();
    return new CaptureThread{io, std::make_shared<Worker>(io, "desktop_capturer")};
  }();
  return *thread;
}

// The kit's listing and the set of its ids; false (logged) when it fails.
bool ListSources(webrtc::DesktopCapturer* capturer, const char* function,
                 webrtc::DesktopCapturer::SourceList& list, std::unordered_set<std::int64_t>& ids) {
  // A null capturer, left by a failed creation, counts as a failed listing.
  if (capturer == nullptr || !capturer->GetSourceList(&list)) {
    LogError(__LINE__, function, "GetSourceList failed");
    return false;
  }
  for (const auto& s : list) ids.insert(s.id);
  return true;
}

}  // namespace

DesktopCapturerCollection::DesktopCapturerCollection() = default;
DesktopCapturerCollection::~DesktopCapturerCollection() = default;
DesktopCapturerFilter::DesktopCapturerFilter() = default;
DesktopCapturerFilter::~DesktopCapturerFilter() = default;
VideoCapturerInterface::VideoCapturerInterface() = default;
VideoCapturerInterface::~VideoCapturerInterface() = default;
VideoCapturerFilter::VideoCapturerFilter() = default;
VideoCapturerFilter::~VideoCapturerFilter() = default;

bool IsWindows11OrGreater() {
  const win::HMODULE ntdll = win::GetModuleHandleW(u"ntdll.dll");
  if (ntdll == 0) {
    LogError(__LINE__, "IsWindows11OrGreater", "GetModuleHandleW failed for ntdll.dll");
    return false;
  }
  const auto rtl_get_version =
      reinterpret_cast<win::RtlGetVersionFn>(win::GetProcAddress(ntdll, "RtlGetVersion"));
  if (rtl_get_version == nullptr) {
    LogError(__LINE__, "IsWindows11OrGreater", "GetProcAddress failed for RtlGetVersion");
    return false;
  }
  win::RTL_OSVERSIONINFOW info;
  if (rtl_get_version(&info) != 0) {
    LogError(__LINE__, "IsWindows11OrGreater", "RtlGetVersion failed");
    return false;
  }
  // Major version 10 with build 22000 or later counts as Windows 11.
  return info.dwMajorVersion > 10 || (info.dwMajorVersion == 10 && info.dwBuildNumber >= 22000);
}

ref_ptr<DesktopCapturerCollection> DesktopCapturerCollection::Make() {
  namespace com = pelora::com;
  win::HRESULT hr = com::CoInitializeEx(nullptr, com::COINIT_MULTITHREADED);
  // A thread already in the single-threaded apartment refuses the first call with
  // RPC_E_CHANGED_MODE. The second call then returns S_FALSE, so the collection goes on and later
  // balances that call. Only a change-mode refusal on the second call gives null.
  if (hr != win::S_OK && hr != win::S_FALSE) {
    hr = com::CoInitializeEx(nullptr, com::COINIT_APARTMENTTHREADED);
    if (hr == com::RPC_E_CHANGED_MODE) {
      orvo_sdk::log::Write(orvo_sdk::log::kError, {kDesktopCapturerCollectionLog, __LINE__, "Make"}, "InitCom failed: {}",
                           ::win::error::make_win_error(hr));
      return nullptr;
    }
  }
  // Only a call that succeeded is balanced by CoUninitialize later; any
  // other outcome still lets the collection work.
  const bool initialized = hr == win::S_OK || hr == win::S_FALSE;
  const CaptureThread& thread = capture_thread();
  return ref_ptr<DesktopCapturerCollection>(
      new DesktopCapturerCollectionImpl(thread.io_context, thread.worker, initialized));
}

// ---- Adapter ----------------------------------------------------------------

DesktopCapturerAdapter::~DesktopCapturerAdapter() {
  // Detaches on the capture thread and waits, so no frame reaches the adapter once it is gone.
  if (source_) source_->Call([](DesktopCaptureSourceImpl& s) { s.SetListener(nullptr); });
  source_ = nullptr;
}

void DesktopCapturerAdapter::SetListener(DesktopCapturerInterface::Listener* listener) {
  // OnFrame runs on the capture thread under the same lock, so once this returns the old listener
  // gets no further frame.
  std::lock_guard lock(mutex_);
  listener_ = listener;
}

void DesktopCapturerAdapter::OnFrame(std::uint16_t sequence, ref_ptr<I420Frame> frame,
                                     const CaptureRect& updated, int status) {
  std::lock_guard lock(mutex_);
  if (listener_ != nullptr) listener_->OnFrame(sequence, std::move(frame), updated, status);
}

// The waits on the capture thread run without the source lock: a listener
// may ask for the selected source while a frame is delivered. Selections
// from several threads meet on the capture thread in any order, so a task
// attaches a source only while it is still the selected one and detaches
// it otherwise: whatever the order, the selected source ends attached and
// no other. A source selected again is detached, then attached by the
// same call.
void DesktopCapturerAdapter::SetSource(DesktopCaptureSourceImplProxy* source) {
  ref_ptr<DesktopCaptureSourceImplProxy> previous;
  {
    std::lock_guard lock(source_mutex_);
    previous = std::exchange(source_, ref_ptr<DesktopCaptureSourceImplProxy>(source));
  }
  if (previous) {
    const bool again = previous.get() == source;
    previous->Call([this, again, p = previous.get()](DesktopCaptureSourceImpl& s) {
      s.SetListener(!again && IsSelected(p) ? this : nullptr);
    });
    previous = nullptr;
  }
  // source is never null here, as Select drops anything that is not a proxy.
  source->Call([this, source](DesktopCaptureSourceImpl& s) {
    s.SetListener(IsSelected(source) ? this : nullptr);
  });
}

bool DesktopCapturerAdapter::IsSelected(const DesktopCaptureSourceImplProxy* source) {
  // The tasks of SetSource call this on the capture thread to check against the latest selection.
  std::lock_guard lock(source_mutex_);
  return source_.get() == source;
}

ref_ptr<DesktopCaptureSourceImplProxy> DesktopCapturerAdapter::Source() {
  std::lock_guard lock(source_mutex_);
  return source_;
}

// ---- Collection ---------------------------------------------------------------

DesktopCapturerCollectionImpl::DesktopCapturerCollectionImpl(
    std::shared_ptr<boost::asio::io_context> io_context, std::shared_ptr<Worker> worker,
    bool com_initialized)
    : com_initialized_(com_initialized),
      io_context_(std::move(io_context)),
      worker_(std::move(worker)),
      adapter_(new DesktopCapturerAdapter),
      window_options_(webrtc::DesktopCaptureOptions::CreateDefault()),
      screen_options_(webrtc::DesktopCaptureOptions::CreateDefault()),
      exclusion_(std::make_shared<ExcludeWindow>()) {
  const bool windows11 = IsWindows11OrGreater();
  // Windows Graphics Capture is allowed for windows only on Windows 11; the screen options leave
  // that setting at its default.
  window_options_.set_allow_wgc_capturer(windows11);
  window_options_.set_allow_directx_capturer(true);
  window_options_.set_prefer_cursor_embedded(true);
  window_options_.set_wgc_require_border(false);
  window_capturer_ = webrtc::DesktopCapturer::CreateWindowCapturer(window_options_);
  screen_options_.set_allow_directx_capturer(true);
  screen_options_.set_prefer_cursor_embedded(true);
  screen_options_.set_wgc_require_border(false);
  screen_capturer_ = webrtc::DesktopCapturer::CreateScreenCapturer(screen_options_);
  // Fills both lists, so the collection can be used at once.
  Refresh();
}

DesktopCapturerCollectionImpl::~DesktopCapturerCollectionImpl() {
  // Clearing the source lists drops the collection's references; a proxy with no other holder
  // deletes its source on the capture thread and waits for it. COM is released last, and only when
  // Make's call counted.
  previous_window_ids_.clear();
  previous_screen_ids_.clear();
  windows_.clear();
  screens_.clear();
  screen_capturer_.reset();
  window_capturer_.reset();
  exclusion_.reset();
  adapter_ = nullptr;
  worker_.reset();
  io_context_.reset();
  if (com_initialized_) pelora::com::CoUninitialize();
}

ref_ptr<DesktopCapturerInterface> DesktopCapturerCollectionImpl::Capturer() {
  return ref_ptr<DesktopCapturerInterface>(adapter_.get());
}

ref_ptr<DesktopCapturerSource> DesktopCapturerCollectionImpl::SelectedSource() {
  return adapter_->Source();
}

void DesktopCapturerCollectionImpl::Select(DesktopCapturerSource* source) {
  // Null and sources of other kinds fail the cast and are ignored.
  auto* proxy = dynamic_cast<DesktopCaptureSourceImplProxy*>(source);
  if (proxy == nullptr) return;
  adapter_->SetSource(proxy);
}

void DesktopCapturerCollectionImpl::Refresh() {
  // Resets the kit's shared DXGI duplicator before listing screens, then windows.
  webrtc::DxgiDuplicatorController::Instance()->Reset();
  CollectScreen();
  CollectWindow();
}

std::uint32_t DesktopCapturerCollectionImpl::Count() {
  return static_cast<std::uint32_t>(screens_.size() + windows_.size());
}

ref_ptr<DesktopCapturerSource> DesktopCapturerCollectionImpl::Get(std::uint32_t index) {
  if (index < screens_.size()) return screens_[index];
  // Unsigned subtraction is sound here, as index is at least screens_.size(): with 2 screens and 3
  // windows, index 4 gives windows_[2] and index 5 gives null.
  if (index - screens_.size() < windows_.size()) return windows_[index - screens_.size()];
  return nullptr;
}

void DesktopCapturerCollectionImpl::AddExcludeWindows(HWND* windows, std::uint32_t count) {
  // A null array is ignored; afterwards the window list is collected again.
  if (windows == nullptr) return;
  exclusion_->Add(windows, count);
  CollectWindow();
}

void DesktopCapturerCollectionImpl::RemoveExcludeWindows(HWND* windows, std::uint32_t count) {
  if (windows == nullptr) return;
  exclusion_->Remove(windows, count);
  CollectWindow();
}

ref_ptr<DesktopCaptureSourceImplProxy> DesktopCapturerCollectionImpl::MakeSource(
    const webrtc::DesktopCaptureOptions& options, const webrtc::DesktopCapturer::Source& source,
    bool is_screen) {
  // Each source shares the capture loop and the exclusion list; the proxy takes ownership of the
  // source.
  auto* impl = new DesktopCaptureSourceImpl(io_context_, options, source, is_screen, exclusion_);
  return ref_ptr<DesktopCaptureSourceImplProxy>(new DesktopCaptureSourceImplProxy(worker_, impl));
}

void DesktopCapturerCollectionImpl::CollectScreen() {
  webrtc::DesktopCapturer::SourceList list;
  std::unordered_set<std::int64_t> ids;
  // On a failed listing, both the list and the remembered ids stay as they were.
  if (!ListSources(screen_capturer_.get(), "CollectScreen", list, ids)) return;
  // Sources whose id is still listed are kept with their state, and only ids missing from the
  // previous listing are added. With previous ids {1, 2} and listed {2, 3}, source 1 goes, source
  // 2 stays and source 3 is appended.
  std::erase_if(screens_, [&](const auto& source) { return !ids.contains(source->Id()); });
  for (const auto& s : list)
    if (!previous_screen_ids_.contains(s.id))
      screens_.push_back(MakeSource(screen_options_, s, true));
  previous_screen_ids_ = std::move(ids);
}

void DesktopCapturerCollectionImpl::CollectWindow() {
  webrtc::DesktopCapturer::SourceList list;
  std::unordered_set<std::int64_t> ids;
  if (!ListSources(window_capturer_.get(), "CollectWindow", list, ids)) return;
  std::erase_if(windows_, [&](const auto& source) {
    // For a window the handle is the id, so this compares the same way as the screen case.
    return !ids.contains(static_cast<std::int64_t>(source->WindowHandle()));
  });
  for (const auto& s : list) {
    if (previous_window_ids_.contains(s.id)) continue;
    // An excluded window's id still enters the remembered ids, so it is not looked at again while
    // the kit keeps listing it.
    if (exclusion_->IsListed(static_cast<HWND>(s.id))) continue;
    windows_.push_back(MakeSource(window_options_, s, false));
  }
  previous_window_ids_ = std::move(ids);
  // After the rightmost monitor's position is refreshed, each window's thumbnail window is moved
  // on the capture thread, with one waiting call per source.
  ThumbnailManager::RefreshRightmostMonitorLocation();
  for (const auto& source : windows_)
    source->Call([](DesktopCaptureSourceImpl& s) { s.RefreshThumbnailWindowLocation(); });
}

}  // namespace velto
