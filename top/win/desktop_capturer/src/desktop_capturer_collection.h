// The host's entry to desktop capture: the list of screen and window
// sources, the selection, the frame adapter that forwards the selected
// source's frames, and the host windows hidden from screen capture.
#pragma once

#include <boost/asio/io_context.hpp>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "orvo_sdk/desktop_capturer.h"
#include "platform/desktop_capture/desktop_capturer.h"
#include "top/orvo_sdk/src/worker.h"
#include "top/win/desktop_capturer/src/desktop_capture_source_impl_proxy.h"
#include "top/win/desktop_capturer/src/exclude_window.h"

namespace velto {

// Major version above 10, or 10 with build 22000 or later.
bool IsWindows11OrGreater();

class DesktopCapturerAdapter final : public DesktopCapturerInterface,
                                     public DesktopCapturerInterface::Listener {
 public:
  ~DesktopCapturerAdapter() override;

  // Waits while a frame is being delivered; the old listener gets no more.
  void SetListener(DesktopCapturerInterface::Listener* listener) override;
  // Runs on the capture thread, with the listener lock held.
  void OnFrame(std::uint16_t sequence, ref_ptr<I420Frame> frame, const CaptureRect& updated,
               int status) override;

  // Detaches the current source (if any) and attaches `source`.
  void SetSource(DesktopCaptureSourceImplProxy* source);
  ref_ptr<DesktopCaptureSourceImplProxy> Source();

 private:
  bool IsSelected(const DesktopCaptureSourceImplProxy* source);

  std::mutex source_mutex_;  // never held across a wait on the capture thread
  ref_ptr<DesktopCaptureSourceImplProxy> source_;
  std::mutex mutex_;
  DesktopCapturerInterface::Listener* listener_ = nullptr;
};

class DesktopCapturerCollectionImpl final : public DesktopCapturerCollection {
 public:
  DesktopCapturerCollectionImpl(std::shared_ptr<boost::asio::io_context> io_context,
                                std::shared_ptr<Worker> worker, bool com_initialized);
  ~DesktopCapturerCollectionImpl() override;

  ref_ptr<DesktopCapturerInterface> Capturer() override;
  ref_ptr<DesktopCapturerSource> SelectedSource() override;
  void Select(DesktopCapturerSource* source) override;
  void Refresh() override;
  std::uint32_t Count() override;
  ref_ptr<DesktopCapturerSource> Get(std::uint32_t index) override;
  void AddExcludeWindows(HWND* windows, std::uint32_t count) override;
  void RemoveExcludeWindows(HWND* windows, std::uint32_t count) override;

 private:
  using SourceList = std::vector<ref_ptr<DesktopCaptureSourceImplProxy>>;
  void CollectScreen();
  void CollectWindow();
  ref_ptr<DesktopCaptureSourceImplProxy> MakeSource(const webrtc::DesktopCaptureOptions& options,
                                                    const webrtc::DesktopCapturer::Source& source,
                                                    bool is_screen);

  bool com_initialized_;
  std::shared_ptr<boost::asio::io_context> io_context_;
  std::shared_ptr<Worker> worker_;
  ref_ptr<DesktopCapturerAdapter> adapter_;
  webrtc::DesktopCaptureOptions window_options_;
  webrtc::DesktopCaptureOptions screen_options_;
  std::shared_ptr<ExcludeWindow> exclusion_;
  std::unique_ptr<webrtc::DesktopCapturer> window_capturer_;
  std::unique_ptr<webrtc::DesktopCapturer> screen_capturer_;
  SourceList screens_;
  SourceList windows_;
  std::unordered_set<std::int64_t> previous_screen_ids_;
  std::unordered_set<std::int64_t> previous_window_ids_;
};

}  // namespace velto
