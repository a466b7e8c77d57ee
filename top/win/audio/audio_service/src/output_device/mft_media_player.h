// Plays a media file or URL on one render endpoint through a media session,
// a given number of times or until stopped; the session's events are read
// on a thread of the player's own.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include "platform/audio_devices/com_ptr.h"
#include "platform/media_foundation/media_foundation.h"

namespace audio {

namespace mf = pelora::media_foundation;

class MFTMediaPlayer {
 public:
  MFTMediaPlayer() = default;
  ~MFTMediaPlayer() { Stop(); }
  MFTMediaPlayer(const MFTMediaPlayer&) = delete;
  MFTMediaPlayer& operator=(const MFTMediaPlayer&) = delete;

  // 0, 87 for an empty URL or a loop count of 0, or the failing step's result.
  std::int32_t Play(std::u16string url, std::u16string endpoint_id, int loop_count);
  std::int32_t Pause();
  std::int32_t Resume();
  std::int32_t Stop();

 private:
  std::int32_t Initialize();
  void InitializeEnv();
  std::int32_t InitializeMFT();
  std::int32_t AddSourceNode(mf::IMFTopologyNode** node);
  std::int32_t AddOutputNode(mf::IMFActivate* activate, mf::DWORD stream_id,
                             mf::IMFTopologyNode** node);
  std::int32_t Start();
  void Shutdown();
  void ProcEvent();
  bool OnStreamEnd();
  void Release();

  template <class T>
  using Ptr = pelora::audio_devices::ComPtr<T>;
  Ptr<mf::IMFSourceResolver> resolver_;
  Ptr<mf::IUnknown> source_object_;
  Ptr<mf::IMFTopology> topology_;
  Ptr<mf::IMFPresentationDescriptor> presentation_;
  Ptr<mf::IMFStreamDescriptor> stream_descriptor_;
  Ptr<mf::IMFMediaSource> source_;
  Ptr<mf::IMFMediaSession> session_;
  mf::MF_OBJECT_TYPE object_type_ = mf::MF_OBJECT_INVALID;
  Ptr<mf::IMFMediaTypeHandler> type_handler_;
  Ptr<mf::IMFActivate> renderer_activate_;
  std::uint32_t stream_count_ = 0;
  Ptr<mf::IMFTopologyNode> source_node_;
  Ptr<mf::IMFTopologyNode> output_node_;
  int loop_count_ = 0;
  std::thread event_thread_;
  std::u16string url_;
  std::u16string endpoint_id_;
};

}  // namespace audio
