// Start-up and the device functions over the fake flat library.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "orvo_sdk/orvo_sdk.h"
#include "orvo_sdk/orvo_sdk_device.h"
#include "platform/desktop_capture/logging.h"
#include "tests/support/fake_flat/fake_flat.h"
#include "top/orvo_sdk/src/run_loop.h"
#include "top/orvo_sdk/tests/counting_event.h"

namespace {

using velto::OrvoSDKEnvironment;
using velto::OrvoSDKErrorCode;
using velto::OrvoSDKLogLevel;
using Event = velto::ref_ptr<orvo_sdk::testing::CountingEvent>;

// Every test starts and ends with a fresh fake and the singleton loop shut down, so no sink
// installed by one test is seen by the next.
class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_flat::Reset();
    orvo_sdk::RunLoop::Instance().Shutdown();
  }
  void TearDown() override { orvo_sdk::RunLoop::Instance().Shutdown(); }
};

// Whether a post now reaches `event`.
bool IsSink(const Event& event) {
  // Posting to the shared loop notifies a sink only when it is installed and the queue was empty.
  // Clear removes the probe task, so a later check again finds the queue empty.
  const int before = event->notifies();
  orvo_sdk::RunLoop::Instance().Post([] {});
  orvo_sdk::RunLoop::Instance().Clear();
  return event->notifies() == before + 1;
}

// The call fails before reaching the core, so the fake records nothing.
TEST_F(Startup, ANullEventDoesNothing) {
  EXPECT_EQ(velto::OrvoSDKInitialize(OrvoSDKEnvironment::Stage, OrvoSDKLogLevel::Info, nullptr),
            OrvoSDKErrorCode::InvalidArgument);
  EXPECT_TRUE(fake_flat::Calls().empty());
}

TEST_F(Startup, BothFormsPassTheirArgumentsAndInstallTheSink) {
  Event first(new orvo_sdk::testing::CountingEvent);
  EXPECT_EQ(velto::OrvoSDKInitialize(OrvoSDKEnvironment::Stage, OrvoSDKLogLevel::Info, first.get()),
            OrvoSDKErrorCode::Success);
  Event second(new orvo_sdk::testing::CountingEvent);
  EXPECT_EQ(velto::OrvoSDKInitialize(OrvoSDKEnvironment::Production, OrvoSDKLogLevel::Trace,
                                     second.get(), false),
            OrvoSDKErrorCode::Success);
  // The fake records the environment and log level as numbers. The third field follows the
  // optional flag: 1 by default, 0 when false is passed.
  EXPECT_EQ(fake_flat::Calls(), (std::vector<std::string>{"init 1 3 1 0 []", "init 2 5 0 0 []"}));
  // The second successful Initialize replaces the sink, so only it hears a post.
  EXPECT_TRUE(IsSink(second));
  EXPECT_FALSE(IsSink(first));
  // The capture kit was told to log nothing.
  const webrtc::LogSettings kit = webrtc::CurrentLogSettings();
  EXPECT_EQ(kit.min_severity, webrtc::LS_NONE);
  EXPECT_EQ(kit.debug_output_severity, webrtc::LS_NONE);
  EXPECT_FALSE(kit.timestamps || kit.thread_ids || kit.thread_context_tags);
}

// The core's answer to init decides the result and whether the new event replaces the old sink. Ok
// and AlreadyInitialized succeed and install it. Every other answer, including an unknown value
// such as 1000, fails and keeps the previous sink.
TEST_F(Startup, TheCoreAnswerDecidesTheSink) {
  struct Case {
    ErrorCodeRs core;
    OrvoSDKErrorCode expected;
    bool installs;
  };
  const Case cases[] = {
      {ErrorCodeRs_Ok, OrvoSDKErrorCode::Success, true},
      {ErrorCodeRs_AlreadyInitialized, OrvoSDKErrorCode::Success, true},
      {ErrorCodeRs_ChangedEnv, OrvoSDKErrorCode::ParametersChanged, false},
      {ErrorCodeRs_WebrtcInnerError, OrvoSDKErrorCode::InvalidState, false},
      {ErrorCodeRs_Unknown, OrvoSDKErrorCode::UnknownError, false},
      {1000, OrvoSDKErrorCode::UnknownError, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.core);
    // Each round first installs a fresh sink through an init that must succeed, so the effect of
    // the scripted one can be told apart.
    Event kept(new orvo_sdk::testing::CountingEvent);
    ASSERT_EQ(velto::OrvoSDKInitialize(OrvoSDKEnvironment::Alpha, OrvoSDKLogLevel::Off, kept.get()),
              OrvoSDKErrorCode::Success);
    Event next(new orvo_sdk::testing::CountingEvent);
    // Scripts the answer the fake gives to the init export, so the next Initialize receives
    // c.core.
    fake_flat::Script("orvo_sdk_init", c.core);
    EXPECT_EQ(velto::OrvoSDKInitialize(OrvoSDKEnvironment::Alpha, OrvoSDKLogLevel::Off, next.get()),
              c.expected);
    EXPECT_EQ(IsSink(next), c.installs);
    EXPECT_EQ(IsSink(kept), !c.installs);
  }
}

TEST_F(Startup, UninitializeDropsQueuedTasksUnrunAndKeepsTheSink) {
  Event event(new orvo_sdk::testing::CountingEvent);
  ASSERT_EQ(velto::OrvoSDKInitialize(OrvoSDKEnvironment::Alpha, OrvoSDKLogLevel::Off, event.get()),
            OrvoSDKErrorCode::Success);
  int ran = 0;
  for (int i = 0; i < 3; ++i) orvo_sdk::RunLoop::Instance().Post([&] { ++ran; });
  EXPECT_TRUE(velto::OrvoSDKNeedRun());
  // Uninitialize empties the queue without running it, and calls the core's cleanup last.
  velto::OrvoSDKUninitialize();
  EXPECT_FALSE(velto::OrvoSDKNeedRun());
  velto::OrvoSDKRun();
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(fake_flat::Calls().back(), "cleanup");
  // The sink survives Uninitialize: a new post still notifies it.
  EXPECT_TRUE(IsSink(event));
}

// Each function reaches its export with its arguments (nulls as the table
// says) and maps the export's answer.
TEST_F(Startup, DeviceFunctionsCallTheirExportAndMapItsAnswer) {
  // These are out-parameters for the getters; their values are not checked.
  float f = 0;
  unsigned u = 0;
  bool b = false;
  struct Case {
    const char* export_name;
    std::function<OrvoSDKErrorCode()> call;
    const char* line;
  };
  // Each line is the fake's record. A non-null out pointer shows as "out" and a null one as
  // "null". A null dump dir prints as "[]", and a null file name leaves an empty field before the
  // 1 for true. Floats print with six decimals, and 4000000000 passes unchanged.
  const std::vector<Case> cases = {
      {"orvo_sdk_set_audio_dump_dir", [] { return velto::SetAudioDumpDir(nullptr); },
       "set_audio_dump_dir []"},
      {"orvo_sdk_set_audio_dump_dir", [] { return velto::SetAudioDumpDir("/d"); },
       "set_audio_dump_dir [/d]"},
      {"orvo_sdk_start_audio_dump", velto::StartAudioDump, "start_audio_dump"},
      {"orvo_sdk_pause_audio_dump", velto::PauseAudioDump, "pause_audio_dump"},
      {"orvo_sdk_resume_audio_dump", velto::ResumeAudioDump, "resume_audio_dump"},
      {"orvo_sdk_stop_audio_dump", velto::StopAudioDump, "stop_audio_dump"},
      {"orvo_sdk_microphone_volume_percent", [&] { return velto::MicrophoneVolumePercent(&f); },
       "microphone_volume_percent out"},
      {"orvo_sdk_set_microphone_volume_percent",
       [] { return velto::SetMicrophoneVolumePercent(12.5f); },
       "set_microphone_volume_percent 12.500000"},
      {"orvo_sdk_microphone_min_volume", [&] { return velto::MicrophoneMinVolume(&u); },
       "microphone_min_volume out"},
      {"orvo_sdk_microphone_max_volume", [&] { return velto::MicrophoneMaxVolume(&u); },
       "microphone_max_volume out"},
      {"orvo_sdk_microphone_volume", [] { return velto::MicrophoneVolume(nullptr); },
       "microphone_volume null"},
      {"orvo_sdk_set_microphone_volume", [] { return velto::SetMicrophoneVolume(7); },
       "set_microphone_volume 7"},
      {"orvo_sdk_select_default_microphone", velto::SelectDefaultMicrophone,
       "select_default_microphone"},
      {"orvo_sdk_select_default_communication_microphone",
       velto::SelectDefaultCommunicationMicrophone, "select_default_communication_microphone"},
      {"orvo_sdk_select_microphone", [] { return velto::SelectMicrophone(nullptr); },
       "select_microphone null"},
      {"orvo_sdk_select_microphone_file", [] { return velto::SelectMicrophoneFile(nullptr, true); },
       "select_microphone_file  1"},
      {"orvo_sdk_speaker_volume_percent", [&] { return velto::SpeakerVolumePercent(&f); },
       "speaker_volume_percent out"},
      {"orvo_sdk_set_speaker_volume_percent", [] { return velto::SetSpeakerVolumePercent(1); },
       "set_speaker_volume_percent 1.000000"},
      {"orvo_sdk_speaker_min_volume", [&] { return velto::SpeakerMinVolume(&u); },
       "speaker_min_volume out"},
      {"orvo_sdk_speaker_max_volume", [&] { return velto::SpeakerMaxVolume(&u); },
       "speaker_max_volume out"},
      {"orvo_sdk_speaker_volume", [&] { return velto::SpeakerVolume(&u); }, "speaker_volume out"},
      {"orvo_sdk_set_speaker_volume", [] { return velto::SetSpeakerVolume(4000000000u); },
       "set_speaker_volume 4000000000"},
      {"orvo_sdk_select_default_communication_speaker", velto::SelectDefaultCommunicationSpeaker,
       "select_default_communication_speaker"},
      {"orvo_sdk_select_default_speaker", velto::SelectDefaultSpeaker, "select_default_speaker"},
      {"orvo_sdk_select_speaker", [] { return velto::SelectSpeaker("spk"); }, "select_speaker spk"},
      {"orvo_sdk_speaker_is_enabled", [&] { return velto::SpeakerIsEnabled(&b); },
       "speaker_is_enabled out"},
      {"orvo_sdk_enable_speaker", [] { return velto::EnableSpeaker(true); }, "enable_speaker 1"},
  };
  // Only 0 and 39 map to specific codes here; 9, 40 and 1000 all become UnknownError.
  const std::pair<ErrorCodeRs, OrvoSDKErrorCode> answers[] = {
      {0, OrvoSDKErrorCode::Success},
      {9, OrvoSDKErrorCode::UnknownError},
      {39, OrvoSDKErrorCode::CheckWebRtcPeerConnectionState},
      {40, OrvoSDKErrorCode::UnknownError},
      {1000, OrvoSDKErrorCode::UnknownError},
  };
  // Each of the 27 cases runs once per answer, 135 calls in all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    for (const auto& [core, sdk] : answers) {
      // Resets before every call so the script and recorded calls belong to this call alone;
      // exactly one record is expected.
      fake_flat::Reset();
      fake_flat::Script(c.export_name, core);
      EXPECT_EQ(c.call(), sdk);
      EXPECT_EQ(fake_flat::Calls(), std::vector<std::string>{c.line});
    }
  }
}

}  // namespace
