// The virtual-table places of every exported interface. A host built
// against the interface calls by place, so a declaration moved in a header
// calls the wrong function without any compiler noticing.
//
// A pointer to a virtual member holds 1 + its byte offset in the table.
// A virtual destructor takes two entries (complete and deleting) and
// counts as one slot.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "audio/audio_service.h"
#include "audio/system_audio_capture.h"
#include "orvo_sdk/desktop_capturer.h"
#include "orvo_sdk/orvo_sdk.h"
#include "orvo_sdk/orvo_sdk_conference.h"
#include "orvo_sdk/video_frame.h"
#include "orvo_sdk/video_render.h"

namespace velto {
namespace {

// Reads a member pointer as its two Itanium words. For a virtual member, ptr holds 1 plus the byte
// offset in the table. For example, on 64-bit a byte offset of 16 gives ptr 17, and (17 - 1) / 8
// gives entry 2. A non-virtual member fails the modulo test and yields -1.
template <class M>
long Entry(M member) {
  // Compilation stops on any ABI where a member pointer isn't two words, since the decoding below
  // would then read garbage.
  static_assert(sizeof(M) == 2 * sizeof(std::uintptr_t), "an Itanium member pointer");
  struct {
    std::uintptr_t ptr;
    std::ptrdiff_t adjust;
  } rep;
  // Copying the bytes, instead of casting the pointer, reads the representation without breaking
  // the strict-aliasing rules.
  std::memcpy(&rep, &member, sizeof rep);
  if (rep.ptr % sizeof(void*) != 1 || rep.adjust != 0) return -1;  // not a primary virtual
  return static_cast<long>((rep.ptr - 1) / sizeof(void*));
}

// Slot of a member in a table whose slot 0 is the virtual destructor.
template <class M>
long Slot(M member) {
  const long entry = Entry(member);
  // Entries 0 and 1 are the destructor pair, so entry 2 is slot 1 and entry 5 is slot 4. Entries
  // below 2 and the -1 from Entry both give -1, so they never match an expected slot of 1 or more.
  return entry < 2 ? -1 : entry - 1;
}

// Both macros take the member's address and stream its spelling, so a failure names the member
// whose place moved.
#define EXPECT_SLOT(member, slot) EXPECT_EQ(Slot(&member), slot) << #member
#define EXPECT_ENTRY(member, slot) EXPECT_EQ(Entry(&member), slot) << #member

TEST(InterfaceLayout, CaptureAndRendering) {
  EXPECT_SLOT(DesktopCapturerInterface::Listener::OnFrame, 1);
  EXPECT_SLOT(DesktopCapturerInterface::SetListener, 1);
  EXPECT_SLOT(VideoRenderInterface::OnFrame, 1);
  EXPECT_SLOT(VideoRender::OnFrame, 1);
  EXPECT_SLOT(VideoRender::SetMirror, 2);
  // This table has no destructor, so its only checked member sits at entry 0.
  EXPECT_ENTRY(VideoRenderContext::GetOrCreateVideoRender, 0);

  // Slots 1 through 12 follow each other with no gap, so swapping any two declarations fails at
  // least two of these checks.
  EXPECT_SLOT(DesktopCapturerSource::Type, 1);
  EXPECT_SLOT(DesktopCapturerSource::Title, 2);
  EXPECT_SLOT(DesktopCapturerSource::WindowHandle, 3);
  EXPECT_SLOT(DesktopCapturerSource::Id, 4);
  EXPECT_SLOT(DesktopCapturerSource::SetFrameRate, 5);
  EXPECT_SLOT(DesktopCapturerSource::Start, 6);
  EXPECT_SLOT(DesktopCapturerSource::Pause, 7);
  EXPECT_SLOT(DesktopCapturerSource::Stop, 8);
  EXPECT_SLOT(DesktopCapturerSource::Capture, 9);
  EXPECT_SLOT(DesktopCapturerSource::Show, 10);
  EXPECT_SLOT(DesktopCapturerSource::Hide, 11);
  EXPECT_SLOT(DesktopCapturerSource::GetThumbnail, 12);

  EXPECT_SLOT(DesktopCapturerCollection::Capturer, 1);
  EXPECT_SLOT(DesktopCapturerCollection::SelectedSource, 2);
  EXPECT_SLOT(DesktopCapturerCollection::Select, 3);
  EXPECT_SLOT(DesktopCapturerCollection::Refresh, 4);
  EXPECT_SLOT(DesktopCapturerCollection::Count, 5);
  EXPECT_SLOT(DesktopCapturerCollection::Get, 6);
  EXPECT_SLOT(DesktopCapturerCollection::AddExcludeWindows, 7);
  EXPECT_SLOT(DesktopCapturerCollection::RemoveExcludeWindows, 8);

  EXPECT_SLOT(DesktopCapturerFilter::SetListener, 1);
  EXPECT_SLOT(DesktopCapturerFilter::SetSource, 2);
  // SetSource is at 2 and Reset at 5, so slots 3 and 4 hold members not checked here.
  EXPECT_SLOT(DesktopCapturerFilter::Reset, 5);
  EXPECT_SLOT(VideoCapturerInterface::SetSink, 1);
  EXPECT_SLOT(VideoCapturerFilter::SetSource, 2);
  // VideoCapturerFilter repeats the slot pattern of DesktopCapturerFilter for SetSource and Reset.
  EXPECT_SLOT(VideoCapturerFilter::Reset, 5);
}

TEST(InterfaceLayout, VideoFrames) {
  // The base frame fills slots 1 to 10, so the derived frames' own members start at 11.
  EXPECT_SLOT(BaseVideoFrame::GetType, 1);
  EXPECT_SLOT(BaseVideoFrame::GetI420, 2);
  EXPECT_SLOT(BaseVideoFrame::GetNV12, 3);
  EXPECT_SLOT(BaseVideoFrame::GetTexture2D, 4);
  EXPECT_SLOT(BaseVideoFrame::Rotation, 5);
  EXPECT_SLOT(BaseVideoFrame::Width, 6);
  EXPECT_SLOT(BaseVideoFrame::Height, 7);
  EXPECT_SLOT(BaseVideoFrame::DataSize, 8);
  EXPECT_SLOT(BaseVideoFrame::Timestamp, 9);
  EXPECT_SLOT(BaseVideoFrame::ColorInfo, 10);

  EXPECT_SLOT(I420Frame::ToNV12, 11);
  EXPECT_SLOT(I420Frame::Copy, 12);
  EXPECT_SLOT(I420Frame::ChromaWidth, 13);
  EXPECT_SLOT(I420Frame::ChromaHeight, 14);
  EXPECT_SLOT(I420Frame::StrideY, 15);
  EXPECT_SLOT(I420Frame::StrideU, 16);
  EXPECT_SLOT(I420Frame::StrideV, 17);
  EXPECT_SLOT(I420Frame::DataY, 18);
  EXPECT_SLOT(I420Frame::DataU, 19);
  EXPECT_SLOT(I420Frame::DataV, 20);

  // NV12 has one interleaved chroma plane, so its list has one stride and one data member fewer
  // than I420's and ends at 18 instead of 20.
  EXPECT_SLOT(NV12Frame::ToI420, 11);
  EXPECT_SLOT(NV12Frame::Copy, 12);
  EXPECT_SLOT(NV12Frame::ChromaWidth, 13);
  EXPECT_SLOT(NV12Frame::ChromaHeight, 14);
  EXPECT_SLOT(NV12Frame::StrideY, 15);
  EXPECT_SLOT(NV12Frame::StrideUV, 16);
  EXPECT_SLOT(NV12Frame::DataY, 17);
  EXPECT_SLOT(NV12Frame::DataUV, 18);

  // The inherited GetType and ColorInfo keep their base slots. Reserved1 takes 11, and slots 12,
  // 13 and 15 hold members not checked here.
  EXPECT_SLOT(Texture2DFrame::GetType, 1);
  EXPECT_SLOT(Texture2DFrame::ColorInfo, 10);
  EXPECT_SLOT(Texture2DFrame::Reserved1, 11);
  EXPECT_SLOT(Texture2DFrame::OpenSharedTexture, 14);
  EXPECT_SLOT(Texture2DFrame::Desc, 16);
  EXPECT_SLOT(Texture2DFrame::WaitForDecode, 17);
}

TEST(InterfaceLayout, StartUpAndConference) {
  // Both event classes must put Notify at slot 1, right after the destructor.
  EXPECT_SLOT(BaseSDKEvent::Notify, 1);
  EXPECT_SLOT(OrvoSDKEvent::Notify, 1);

  // The conference's thirteen members take slots 1 through 13 in declaration order.
  EXPECT_SLOT(OrvoSDKConference::UserId, 1);
  EXPECT_SLOT(OrvoSDKConference::Users, 2);
  EXPECT_SLOT(OrvoSDKConference::GetUser, 3);
  EXPECT_SLOT(OrvoSDKConference::Join, 4);
  EXPECT_SLOT(OrvoSDKConference::Quit, 5);
  EXPECT_SLOT(OrvoSDKConference::OpenMyMicrophone, 6);
  EXPECT_SLOT(OrvoSDKConference::CloseMyMicrophone, 7);
  EXPECT_SLOT(OrvoSDKConference::OpenMyScreen, 8);
  EXPECT_SLOT(OrvoSDKConference::CloseMyScreen, 9);
  EXPECT_SLOT(OrvoSDKConference::ShowScreen, 10);
  EXPECT_SLOT(OrvoSDKConference::HideScreen, 11);
  EXPECT_SLOT(OrvoSDKConference::PauseScreen, 12);
  EXPECT_SLOT(OrvoSDKConference::ResumeScreen, 13);

  EXPECT_SLOT(UserInfo::Id, 1);
  EXPECT_SLOT(UserInfo::Name, 2);
  EXPECT_SLOT(UserInfo::IsTalking, 3);
  EXPECT_SLOT(UserInfo::HasAudio, 4);
  EXPECT_SLOT(UserInfo::ScreenState, 5);
  EXPECT_SLOT(UserInfo::ScreenHasAudio, 6);

  // The host's callback and listener have no destructor in their tables.
  using Callback = OrvoSDKConference::Callback;
  // These are checked with Entry, not Slot, so counting starts at 0 with no destructor pair
  // skipped.
  EXPECT_ENTRY(Callback::OnJoined, 0);
  EXPECT_ENTRY(Callback::OnResult, 1);
  using L = OrvoSDKConference::Listener;
  // The Reserved entries keep their places in the table, so each callback after them keeps a fixed
  // index, up to OnGlobalMicStats at entry 23.
  EXPECT_ENTRY(L::OnTerminate, 0);
  EXPECT_ENTRY(L::Reserved1, 1);
  EXPECT_ENTRY(L::OnUserJoined, 2);
  EXPECT_ENTRY(L::OnUserLeft, 3);
  EXPECT_ENTRY(L::OnPeerNormalStateUpdated, 4);
  EXPECT_ENTRY(L::OnPeerAudioStateUpdated, 5);
  EXPECT_ENTRY(L::OnPeerScreenStateUpdated, 6);
  EXPECT_ENTRY(L::OnMyCameraUpdate, 7);
  EXPECT_ENTRY(L::OnMyMicrophoneUpdate, 8);
  EXPECT_ENTRY(L::OnMyScreenUpdate, 9);
  EXPECT_ENTRY(L::OnPeerTalkingState, 10);
  EXPECT_ENTRY(L::OnMyTalkingState, 11);
  EXPECT_ENTRY(L::Reserved12, 12);
  EXPECT_ENTRY(L::OnMyMicStats, 13);
  EXPECT_ENTRY(L::Reserved14, 14);
  EXPECT_ENTRY(L::OnMyCameraStats, 15);
  EXPECT_ENTRY(L::Reserved16, 16);
  EXPECT_ENTRY(L::OnMyScreenStats, 17);
  EXPECT_ENTRY(L::Reserved18, 18);
  EXPECT_ENTRY(L::OnPeerScreenStats, 19);
  EXPECT_ENTRY(L::Reserved20, 20);
  EXPECT_ENTRY(L::OnPeerCameraStats, 21);
  EXPECT_ENTRY(L::Reserved22, 22);
  EXPECT_ENTRY(L::OnGlobalMicStats, 23);
}

TEST(InterfaceLayout, Audio) {
  EXPECT_SLOT(AudioService::SetListener, 1);
  EXPECT_SLOT(AudioService::MicrophoneCount, 2);
  EXPECT_SLOT(AudioService::GetMicrophone, 3);
  EXPECT_SLOT(AudioService::DefaultMicrophone, 4);
  EXPECT_SLOT(AudioService::SpeakerCount, 5);
  EXPECT_SLOT(AudioService::GetSpeaker, 6);
  EXPECT_SLOT(AudioService::DefaultSpeaker, 7);

  // Like the conference listener, this table starts at entry 0 with no destructor, and its entries
  // run 0 to 7, microphone events first and then speaker events.
  EXPECT_ENTRY(AudioServiceListener::OnDefaultMicrophoneChanged, 0);
  EXPECT_ENTRY(AudioServiceListener::OnMicrophoneAdded, 1);
  EXPECT_ENTRY(AudioServiceListener::OnMicrophoneRemoved, 2);
  EXPECT_ENTRY(AudioServiceListener::OnMicrophoneStateChanged, 3);
  EXPECT_ENTRY(AudioServiceListener::OnDefaultSpeakerChanged, 4);
  EXPECT_ENTRY(AudioServiceListener::OnSpeakerAdded, 5);
  EXPECT_ENTRY(AudioServiceListener::OnSpeakerRemoved, 6);
  EXPECT_ENTRY(AudioServiceListener::OnSpeakerStateChanged, 7);

  EXPECT_SLOT(MicrophoneInterface::FriendlyName, 1);
  EXPECT_SLOT(MicrophoneInterface::Id, 2);
  // Microphone's own members continue right after the two slots checked for MicrophoneInterface,
  // starting at 3.
  EXPECT_SLOT(Microphone::WideId, 3);
  EXPECT_SLOT(Microphone::State, 4);
  EXPECT_SLOT(Microphone::Volume, 5);
  EXPECT_SLOT(Microphone::SetVolume, 6);
  EXPECT_SLOT(Microphone::PeakValue, 7);
  EXPECT_SLOT(Microphone::IsTesting, 8);
  EXPECT_SLOT(Microphone::StartTest, 9);
  EXPECT_SLOT(Microphone::StopTest, 10);

  EXPECT_SLOT(AudioRenderInterface::FriendlyName, 1);
  EXPECT_SLOT(AudioRenderInterface::Id, 2);
  // Speaker continues in the same way from slot 3 and ends at 11 with Stop.
  EXPECT_SLOT(Speaker::WideId, 3);
  EXPECT_SLOT(Speaker::State, 4);
  EXPECT_SLOT(Speaker::Volume, 5);
  EXPECT_SLOT(Speaker::SetVolume, 6);
  EXPECT_SLOT(Speaker::PeakValue, 7);
  EXPECT_SLOT(Speaker::Play, 8);
  EXPECT_SLOT(Speaker::Pause, 9);
  EXPECT_SLOT(Speaker::Resume, 10);
  EXPECT_SLOT(Speaker::Stop, 11);

  EXPECT_SLOT(AudioSourceInterface::OnAudioData, 1);
  EXPECT_SLOT(AudioCaptureInterface::SetSink, 1);
  EXPECT_SLOT(AudioCaptureInterface::Volume, 2);
  EXPECT_SLOT(AudioCaptureInterface::SetVolume, 3);
  // SystemAudioCaptureInterface picks up at slot 4, right after the three slots checked for
  // AudioCaptureInterface, and ends at 8.
  EXPECT_SLOT(SystemAudioCaptureInterface::IsStarted, 4);
  EXPECT_SLOT(SystemAudioCaptureInterface::Start, 5);
  EXPECT_SLOT(SystemAudioCaptureInterface::StartIncludeProcess, 6);
  EXPECT_SLOT(SystemAudioCaptureInterface::StartExcludeProcess, 7);
  EXPECT_SLOT(SystemAudioCaptureInterface::Stop, 8);
}

}  // namespace
}  // namespace velto
