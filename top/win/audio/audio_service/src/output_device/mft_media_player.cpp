/*
 * Plays a media URL on a render endpoint through a Media Foundation session, optionally repeating
 * it. Play stores the request and tears down any earlier playback with Stop. Initialize then
 * builds and sets the topology: a source node and an audio renderer node for each selected audio
 * stream, with every other stream deselected. It also starts an event thread, and Play starts the
 * session from position 0. The event thread, in its own single-threaded COM apartment, reads
 * session events until an error, a close, or the end of the last repetition, restarting each
 * earlier repetition from the beginning. Shutdown closes the session, joins that thread and
 * releases every object.
 */
#include "mft_media_player.h"

#include <cstdio>
#include <system_error>

#include "audio/audio_log.h"
#include "platform/com/apartment.h"

namespace audio {
namespace {

constexpr const char* kMftMediaPlayerLog = "top/win/audio/audio_service/src/output_device/mft_media_player";
constexpr std::int32_t kErrorInvalidParameter = 87;

void Log(int line, const char* function, const char* message, std::int32_t result) {
  LogFmt(kLogError, kMftMediaPlayerLog, line, function, "msg:{}, ERROR:{}", message, result);
}

// A VT_I8 of 0 is an absolute start position of zero, in 100-nanosecond units.
mf::PROPVARIANT FromBeginning() {
  mf::PROPVARIANT position;
  position.vt = pelora::audio_devices::VT_I8;
  position.hVal = 0;
  return position;
}

}  // namespace

std::int32_t MFTMediaPlayer::Play(std::u16string url, std::u16string endpoint_id, int loop_count) {
  // A negative loop_count is accepted and is never counted down by OnStreamEnd, so playback
  // repeats until it is stopped. A loop_count of 2 plays the media twice.
  if (url.empty() || loop_count == 0) {
    Log(__LINE__, "Play", "MFTMediaPlayer url.empty() || 0 == loopCount.", kErrorInvalidParameter);
    return kErrorInvalidParameter;
  }
  url_ = std::move(url);
  endpoint_id_ = std::move(endpoint_id);
  loop_count_ = loop_count;
  // Stop joins any previous event thread before Initialize assigns a new one. Assigning to a
  // std::thread that is still joinable calls std::terminate.
  Stop();
  if (std::int32_t hr = Initialize(); hr != 0) {
    Log(__LINE__, "Play", "MFTMediaPlayer Initialize failed.", hr);
    return hr;
  }
  if (std::int32_t hr = Start(); hr != 0) {
    Log(__LINE__, "Play", "MFTMediaPlayer start failed.", hr);
    return hr;
  }
  return 0;
}

std::int32_t MFTMediaPlayer::Initialize() {
  if (std::int32_t hr = InitializeMFT(); hr != 0) {
    Log(__LINE__, "Initialize", "InitializeMFT failed.", hr);
    return hr;
  }
  try {
    // The thread uses this object's members, so the player must outlive it. Shutdown joins the
    // thread before releasing those members.
    event_thread_ = std::thread([this] {
      InitializeEnv();
      ProcEvent();
      pelora::com::CoUninitialize();
    });
  } catch (const std::system_error& e) {
    if (std::int32_t error = e.code().value(); error != 0) {
      Log(__LINE__, "Initialize", "Unable to create render thread.\n", error);
      return error;
    }
  }
  return 0;
}

void MFTMediaPlayer::InitializeEnv() {
  namespace com = pelora::com;
  const mf::HRESULT hr =
      com::CoInitializeEx(nullptr, com::COINIT_APARTMENTTHREADED | com::COINIT_DISABLE_OLE1DDE);
  if (hr != pelora::win::S_OK) Log(__LINE__, "InitializeEnv", "COM initialisation failed.", hr);
}

std::int32_t MFTMediaPlayer::InitializeMFT() {
  // Each step's failure is logged with its message and ends set-up.
  auto failed = [](int line, std::int32_t hr, const char* message) {
    if (hr != 0) Log(line, "InitializeMFT", message, hr);
    return hr != 0;
  };
  // MFStartup must come before any other Media Foundation call below.
  std::int32_t hr = mf::MFStartup(mf::MF_VERSION, mf::MFSTARTUP_FULL);
  if (failed(__LINE__, hr, "Media Foundation initialisation failed.")) return hr;
  hr = mf::MFCreateSourceResolver(resolver_.put());
  if (failed(__LINE__, hr, "Failed to create source resolved.")) return hr;
  // object_type_ receives the kind of object created. source_object_ is then queried for
  // IMFMediaSource.
  hr = resolver_->CreateObjectFromURL(url_.c_str(), mf::MF_RESOLUTION_MEDIASOURCE, nullptr,
                                      &object_type_, source_object_.put());
  if (failed(__LINE__, hr, "Failed to create media object from URL.\n")) return hr;
  hr = mf::MFCreateMediaSession(nullptr, session_.put());
  if (failed(__LINE__, hr, "Failed to create media session.")) return hr;
  hr = mf::MFCreateTopology(topology_.put());
  if (failed(__LINE__, hr, "Failed to create topology object.")) return hr;
  hr = source_object_->QueryInterface(mf::IMFMediaSource::kIid, source_.put_void());
  if (failed(__LINE__, hr, "Failed to get media source.")) return hr;
  hr = source_->CreatePresentationDescriptor(presentation_.put());
  if (failed(__LINE__, hr, "Failed to create presentation descriptor from source.")) return hr;
  mf::DWORD count = 0;
  hr = presentation_->GetStreamDescriptorCount(&count);
  if (failed(__LINE__, hr, "Failed to get source stream count.")) return hr;
  stream_count_ = count;
  std::printf("Source stream count %li.\n", static_cast<long>(stream_count_));

  // stream_descriptor_ and type_handler_ hold only the current stream's objects. AddSourceNode
  // reads stream_descriptor_, so it must run within the same iteration.
  for (mf::DWORD index = 0; index < stream_count_; ++index) {
    mf::BOOL selected = 0;
    hr = presentation_->GetStreamDescriptorByIndex(index, &selected, stream_descriptor_.put());
    if (failed(__LINE__, hr, "Failed to get stream descriptor from presentation descriptor.")) {
      return hr;
    }
    hr = stream_descriptor_->GetMediaTypeHandler(type_handler_.put());
    if (failed(__LINE__, hr, "Failed to create media type handler from presentation descriptor.")) {
      return hr;
    }
    mf::GUID major;
    hr = type_handler_->GetMajorType(&major);
    if (failed(__LINE__, hr, "Failed to get media type handler from source stream.")) return hr;
    // Only streams that are both selected by default and audio get nodes. Deselecting the rest
    // means the session needs no sink for them.
    if (selected && major == mf::MFMediaType_Audio) {
      std::printf("Creating audio renderer for stream index %li.\n", static_cast<long>(index));
      hr = mf::MFCreateAudioRendererActivate(renderer_activate_.put());
      if (failed(__LINE__, hr, "Failed to create audio renderer activate object.")) return hr;
      // With an empty id, the renderer keeps its default endpoint.
      if (!endpoint_id_.empty()) {
        renderer_activate_->SetString(mf::MF_AUDIO_RENDERER_ATTRIBUTE_ENDPOINT_ID,
                                      endpoint_id_.c_str());
      }
      // A missing node ends set-up here rather than connecting nothing.
      if (hr = AddSourceNode(source_node_.put()); hr != 0) return hr;
      if (hr = AddOutputNode(renderer_activate_.get(), 0, output_node_.put()); hr != 0) return hr;
      // Links output 0 of the source node to input 0 of the renderer node.
      hr = source_node_->ConnectOutput(0, output_node_.get(), 0);
      if (failed(__LINE__, hr, "Failed to connect audio source and sink nodes.")) return hr;
    } else {
      hr = presentation_->DeselectStream(index);
      if (failed(__LINE__, hr, "Error deselecting source stream.")) return hr;
    }
  }
  hr = session_->SetTopology(0, topology_.get());
  if (failed(__LINE__, hr, "Failed to set the topology on the session.")) return hr;
  return 0;
}

std::int32_t MFTMediaPlayer::AddSourceNode(mf::IMFTopologyNode** out) {
  *out = nullptr;
  Ptr<mf::IMFTopologyNode> node;
  auto failed = [](int line, std::int32_t hr, const char* message) {
    if (hr != 0) Log(line, "AddSourceNode", message, hr);
    return hr != 0;
  };
  std::int32_t hr = mf::MFCreateTopologyNode(mf::MF_TOPOLOGY_SOURCESTREAM_NODE, node.put());
  if (failed(__LINE__, hr, "Failed to create topology node.")) return hr;
  hr = node->SetUnknown(mf::MF_TOPONODE_SOURCE, source_.get());
  if (failed(__LINE__, hr, "Failed to set source on topology node.")) return hr;
  hr = node->SetUnknown(mf::MF_TOPONODE_PRESENTATION_DESCRIPTOR, presentation_.get());
  if (failed(__LINE__, hr, "Failed to set presentation descriptor on topology node.")) return hr;
  hr = node->SetUnknown(mf::MF_TOPONODE_STREAM_DESCRIPTOR, stream_descriptor_.get());
  if (failed(__LINE__, hr, "Failed to set stream descriptor on topology node.")) return hr;
  hr = topology_->AddNode(node.get());
  if (failed(__LINE__, hr, "Failed to add node to topology.")) return hr;
  // The local Ptr drops its own reference at scope end. This extra reference is the one the
  // caller's slot keeps.
  node->AddRef();
  *out = node.get();
  return 0;
}

std::int32_t MFTMediaPlayer::AddOutputNode(mf::IMFActivate* activate, mf::DWORD stream_id,
                                           mf::IMFTopologyNode** out) {
  *out = nullptr;
  Ptr<mf::IMFTopologyNode> node;
  auto failed = [](int line, std::int32_t hr, const char* message) {
    if (hr != 0) Log(line, "AddOutputNode", message, hr);
    return hr != 0;
  };
  std::int32_t hr = mf::MFCreateTopologyNode(mf::MF_TOPOLOGY_OUTPUT_NODE, node.put());
  if (failed(__LINE__, hr, "Failed to create topology node.")) return hr;
  hr = node->SetObject(activate);
  if (failed(__LINE__, hr, "Failed to set sink on topology node.")) return hr;
  hr = node->SetUINT32(mf::MF_TOPONODE_STREAMID, stream_id);
  if (failed(__LINE__, hr, "Failed to set stream ID on topology node.")) return hr;
  // A value of 0 lets the session shut the renderer down when this node is removed from the
  // topology.
  hr = node->SetUINT32(mf::MF_TOPONODE_NOSHUTDOWN_ON_REMOVE, 0);
  if (failed(__LINE__, hr, "Failed to set no shutdown on topology node.")) return hr;
  hr = topology_->AddNode(node.get());
  if (failed(__LINE__, hr, "Failed to add node to the topology.")) return hr;
  node->AddRef();
  *out = node.get();
  return 0;
}

std::int32_t MFTMediaPlayer::Start() {
  // With no session, Start, Pause and Resume do nothing and report success.
  if (!session_) return 0;
  const mf::PROPVARIANT position = FromBeginning();
  const std::int32_t hr = session_->Start(&mf::GUID_NULL, &position);
  if (hr != 0) Log(__LINE__, "Start", "Failed to start session.\n", hr);
  return hr;
}

std::int32_t MFTMediaPlayer::Pause() {
  if (!session_) return 0;
  const std::int32_t hr = session_->Pause();
  if (hr != 0) Log(__LINE__, "Pause", "Failed to Pause session.", hr);
  return hr;
}

std::int32_t MFTMediaPlayer::Resume() {
  if (!session_) return 0;
  const mf::PROPVARIANT current;  // VT_EMPTY: from where it stands
  const std::int32_t hr = session_->Start(&mf::GUID_NULL, &current);
  if (hr != 0) Log(__LINE__, "Resume", "Failed to resume session.\n", hr);
  return hr;
}

std::int32_t MFTMediaPlayer::Stop() {
  if (session_) {
    // A failed Stop is only logged. Shutdown runs regardless, and Stop always returns 0.
    if (std::int32_t hr = session_->Stop(); hr != 0) {
      Log(__LINE__, "Stop", "Failed to stop session.\n", hr);
    }
  }
  Shutdown();
  return 0;
}

void MFTMediaPlayer::Shutdown() {
  bool shut_down = false;
  if (session_) {
    // Closing is what eventually delivers MESessionClosed, which ends ProcEvent. That is why Close
    // comes before the join.
    if (std::int32_t hr = session_->Close(); hr != 0) {
      Log(__LINE__, "Shutdown", "Failed to Close session.\n", hr);
      // No MESessionClosed will come for the event thread: shutting the
      // session down makes its wait fail instead, so the join below ends.
      session_->Shutdown();
      shut_down = true;
    }
  }
  if (event_thread_.joinable()) event_thread_.join();
  // After a successful Close and the join, the session is shut down here, exactly once.
  if (session_ && !shut_down) session_->Shutdown();
  // The event thread has finished by now, so no other thread still uses the references being
  // dropped.
  Release();
}

void MFTMediaPlayer::Release() {
  resolver_.reset();
  source_object_.reset();
  topology_.reset();
  presentation_.reset();
  stream_descriptor_.reset();
  source_.reset();
  session_.reset();
  // Everything is returned to the state Initialize starts from: no objects, an invalid object type
  // and zero streams.
  object_type_ = mf::MF_OBJECT_INVALID;
  type_handler_.reset();
  renderer_activate_.reset();
  stream_count_ = 0;
  source_node_.reset();
  output_node_.reset();
}

void MFTMediaPlayer::ProcEvent() {
  for (;;) {
    Ptr<mf::IMFMediaEvent> event;
    // GetEvent with flags 0 blocks until the next event. It fails once the session is shut down,
    // which ends this loop.
    if (std::int32_t hr = session_->GetEvent(0, event.put()); hr != 0) {
      Log(__LINE__, "ProcEvent", "Failed to get session event. \n", hr);
      return;
    }
    mf::MediaEventType type = 0;
    if (std::int32_t hr = event->GetType(&type); hr != 0) {
      Log(__LINE__, "ProcEvent", "Failed to get session MediaEventType. \n", hr);
      return;
    }
    // Every other event type, including the start and pause notifications, is ignored.
    if (type == mf::MEError || type == mf::MESessionClosed) return;
    if (type == mf::MESessionEnded && !OnStreamEnd()) return;
  }
}

bool MFTMediaPlayer::OnStreamEnd() {
  // Example: with loop_count_ 2, the first end leaves 1 and restarts, and the second end leaves 0
  // and stops. A negative count is never decremented.
  if (loop_count_ > 0) --loop_count_;
  if (loop_count_ == 0) return false;
  if (!session_) return true;
  const mf::PROPVARIANT position = FromBeginning();
  const std::int32_t hr = session_->Start(&mf::GUID_NULL, &position);
  if (hr == 0) return true;
  Log(__LINE__, "OnStreamEnd", "Failed to start session on stream end", hr);
  // hr is nonzero here. A nonnegative success code keeps the event loop running, while a failure
  // ends it.
  return hr >= 0;
}

}  // namespace audio
