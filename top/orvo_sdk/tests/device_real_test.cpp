// The device functions and start-up against the real core library over the
// media library's stand-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "orvo_sdk/orvo_sdk.h"
#include "orvo_sdk/orvo_sdk_device.h"
#include "platform/mova_rtc/mova_rtc_test_control.h"
#include "top/orvo_sdk/tests/counting_event.h"

namespace {

using velto::OrvoSDKErrorCode;

// Sizes the buffer from a first call that passes no buffer, adding one byte for the terminating
// NUL, then fills it with a second call and cuts the string at the first NUL, so the zero bytes
// left over from the size estimate never end up in the returned text.
std::string CallLog() {
  std::string text(mova_test_call_log(nullptr, 0) + 1, '\0');
  mova_test_call_log(text.data(), text.size());
  text.resize(text.find('\0'));
  return text;
}

// Pairs a function's name with a call to it, so each table-driven expectation can stream the name
// and a failure shows which function answered wrongly.
struct Named {
  const char* name;
  std::function<OrvoSDKErrorCode()> call;
};

// The out targets are static, so the lambdas capture nothing and their pointers still point at
// live storage after this function returns. Every argument is valid, so an error from any of these
// calls can only come from the SDK's state and not from an argument check.
std::vector<Named> AllWithValidArguments() {
  static float f;
  static unsigned u;
  static bool b;
  return {
      {"SetAudioDumpDir", [] { return velto::SetAudioDumpDir("/tmp"); }},
      {"StartAudioDump", velto::StartAudioDump},
      {"PauseAudioDump", velto::PauseAudioDump},
      {"ResumeAudioDump", velto::ResumeAudioDump},
      {"StopAudioDump", velto::StopAudioDump},
      {"MicrophoneVolumePercent", [] { return velto::MicrophoneVolumePercent(&f); }},
      {"SetMicrophoneVolumePercent", [] { return velto::SetMicrophoneVolumePercent(50); }},
      {"MicrophoneMinVolume", [] { return velto::MicrophoneMinVolume(&u); }},
      {"MicrophoneMaxVolume", [] { return velto::MicrophoneMaxVolume(&u); }},
      {"MicrophoneVolume", [] { return velto::MicrophoneVolume(&u); }},
      {"SetMicrophoneVolume", [] { return velto::SetMicrophoneVolume(1); }},
      {"SelectDefaultMicrophone", velto::SelectDefaultMicrophone},
      {"SelectDefaultCommunicationMicrophone", velto::SelectDefaultCommunicationMicrophone},
      {"SelectMicrophone", [] { return velto::SelectMicrophone("mic"); }},
      {"SelectMicrophoneFile", [] { return velto::SelectMicrophoneFile("/tmp/a.wav", false); }},
      {"SpeakerVolumePercent", [] { return velto::SpeakerVolumePercent(&f); }},
      {"SetSpeakerVolumePercent", [] { return velto::SetSpeakerVolumePercent(50); }},
      {"SpeakerMinVolume", [] { return velto::SpeakerMinVolume(&u); }},
      {"SpeakerMaxVolume", [] { return velto::SpeakerMaxVolume(&u); }},
      {"SpeakerVolume", [] { return velto::SpeakerVolume(&u); }},
      {"SetSpeakerVolume", [] { return velto::SetSpeakerVolume(1); }},
      {"SelectDefaultCommunicationSpeaker", velto::SelectDefaultCommunicationSpeaker},
      {"SelectDefaultSpeaker", velto::SelectDefaultSpeaker},
      {"SelectSpeaker", [] { return velto::SelectSpeaker("spk"); }},
      {"SpeakerIsEnabled", [] { return velto::SpeakerIsEnabled(&b); }},
      {"EnableSpeaker", [] { return velto::EnableSpeaker(true); }},
  };
}

TEST(DevicesOnTheRealCore, BeforeAndAfterTheCoreAnswerInvalidState) {
  // Pins the list at 26 entries, so an entry dropped from the table fails the test here instead of
  // going unchecked.
  ASSERT_EQ(AllWithValidArguments().size(), 26u);
  // Before OrvoSDKInitialize, every device function answers InvalidState, whatever it would do
  // with the library.
  for (const Named& n : AllWithValidArguments()) {
    EXPECT_EQ(n.call(), OrvoSDKErrorCode::InvalidState) << n.name;
  }

  // The ref_ptr keeps the event alive for the rest of the test, while Initialize only gets the raw
  // pointer from get().
  velto::ref_ptr<orvo_sdk::testing::CountingEvent> event(new orvo_sdk::testing::CountingEvent);
  ASSERT_EQ(velto::OrvoSDKInitialize(velto::OrvoSDKEnvironment::Alpha, velto::OrvoSDKLogLevel::Off,
                                     event.get()),
            OrvoSDKErrorCode::Success);

  // Null outs and a null device are refused by the core.
  const Named refused[] = {
      {"MicrophoneVolumePercent", [] { return velto::MicrophoneVolumePercent(nullptr); }},
      {"MicrophoneMinVolume", [] { return velto::MicrophoneMinVolume(nullptr); }},
      {"MicrophoneMaxVolume", [] { return velto::MicrophoneMaxVolume(nullptr); }},
      {"MicrophoneVolume", [] { return velto::MicrophoneVolume(nullptr); }},
      {"SpeakerVolumePercent", [] { return velto::SpeakerVolumePercent(nullptr); }},
      {"SpeakerMinVolume", [] { return velto::SpeakerMinVolume(nullptr); }},
      {"SpeakerMaxVolume", [] { return velto::SpeakerMaxVolume(nullptr); }},
      {"SpeakerVolume", [] { return velto::SpeakerVolume(nullptr); }},
      {"SpeakerIsEnabled", [] { return velto::SpeakerIsEnabled(nullptr); }},
      {"SelectMicrophone", [] { return velto::SelectMicrophone(nullptr); }},
      {"SelectSpeaker", [] { return velto::SelectSpeaker(nullptr); }},
  };
  // With the SDK started, each null out pointer and each null device name is answered with
  // InvalidArgument.
  for (const Named& n : refused) {
    EXPECT_EQ(n.call(), OrvoSDKErrorCode::InvalidArgument) << n.name;
  }

  // A null folder goes to the library as the empty one (which the stand-in
  // refuses), not as the core's null-text error that never reaches it.
  mova_test_clear_call_log();
  // The null folder turns into the library's refusal, so the result is InvalidArgument, as it is
  // for the other null arguments.
  EXPECT_EQ(velto::SetAudioDumpDir(nullptr), OrvoSDKErrorCode::InvalidArgument);
  // rfind with start position 0 only matches at the very beginning, so this passes only when
  // set_audio_dump_dir is the first call logged since the log was cleared, which proves the call
  // reached the library.
  EXPECT_EQ(CallLog().rfind("set_audio_dump_dir", 0), 0u) << CallLog();

  unsigned volume = 0;
  // Scripts the library's next speaker_volume answer, so the 77 can only reach `volume` if the SDK
  // passes its out pointer through to the library.
  mova_test_script_out(0, "speaker_volume", 77, 1);
  EXPECT_EQ(velto::SpeakerVolume(&volume), OrvoSDKErrorCode::Success);
  EXPECT_EQ(volume, 77u);
  mova_test_script("set_speaker_volume", 0, 1);  // the library refuses
  // A refusal from the library comes back to the caller as InvalidState, not as a library-specific
  // code.
  EXPECT_EQ(velto::SetSpeakerVolume(3), OrvoSDKErrorCode::InvalidState);

  velto::OrvoSDKUninitialize();
  // After Uninitialize the functions are back to answering InvalidState, just as they did before
  // start-up.
  EXPECT_EQ(velto::EnableSpeaker(false), OrvoSDKErrorCode::InvalidState);
}

}  // namespace
