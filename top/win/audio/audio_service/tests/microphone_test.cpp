/*
 * Tests the microphone built on a capture endpoint of the test audio device model, and the
 * recorder that negotiates a format and loops over captured packets. Each test shapes endpoint m1
 * in the model and makes a microphone from the enumerator's device. It then compares return
 * values, the model's recorded calls and the log records written since a LogSince was made.
 * Failures are injected by call name with FailCall, and a test clears one by failing the same call
 * with S_OK.
 */
#include "top/win/audio/audio_service/src/input_device/microphone.h"

#include <thread>

#include "audio_test_support.h"
#include "platform/audio_devices/sync.h"
#include "top/win/audio/audio_service/src/input_device/base_mic.h"

namespace audio::testing {
namespace {

// Log paths that prefix expected records. The microphone logs its failures at level 1, and the
// client logs rejected formats at level 3 and the chosen one at level 4.
constexpr const char* kMic = "top/win/audio/audio_service/src/input_device/microphone";
constexpr const char* kClient = "top/win/audio/inc/audio/audio_client";

// Each test starts with one capture endpoint m1, the default for communications, and an enumerator
// that Make looks devices up through.
class MicrophoneTest : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    ad::test::SetEndpoint(Endpoint(u"m1", ad::eCapture, u"Mic One"));
    ad::test::SetDefault(ad::eCapture, ad::eCommunications, u"m1");
    std::error_code ec;
    enumerator_ = AudioDeviceEnum::Make(ec);
    // An ASSERT in SetUp ends the test before its body runs when the enumerator cannot be made.
    ASSERT_FALSE(ec);
  }
  void TearDown() override {
    // The enumerator is released before the base teardown resets the models.
    enumerator_.reset();
    AudioTest::TearDown();
  }
  // Looks the id up through the enumerator. EXPECT rather than ASSERT lets the test go on, so a
  // failed lookup still reaches AudioMicrophone::Make and the caller checks its result.
  velto::ref_ptr<velto::Microphone> Make(const std::u16string& id = u"m1") {
    ad::ComPtr<ad::IMMDevice> device;
    EXPECT_EQ(enumerator_->enumerator()->GetDevice(id.c_str(), device.put()), pelora::win::S_OK);
    return AudioMicrophone::Make(AudioDevice(std::move(device)));
  }
  // Reads m1 back from the model, lets the caller edit the copy and writes it back. The lookup
  // result is dereferenced unchecked, so m1 must still exist.
  static void Update(const std::function<void(ad::test::Endpoint&)>& change) {
    auto e = *ad::test::GetEndpoint(u"m1");
    change(e);
    ad::test::SetEndpoint(e);
  }
  std::shared_ptr<AudioDeviceEnum> enumerator_;
};

TEST_F(MicrophoneTest, StateIsZeroOnlyForExactlyActive) {
  auto mic = Make();
  ASSERT_TRUE(mic);
  // Only the exact ACTIVE value maps to 0. ACTIVE combined with DISABLED, no bit at all, and a
  // value outside the listed flags all count as not active.
  const std::pair<ad::DWORD, int> cases[] = {
      {ad::DEVICE_STATE_ACTIVE, 0},
      {ad::DEVICE_STATE_DISABLED, 1},
      {ad::DEVICE_STATE_NOTPRESENT, 1},
      {ad::DEVICE_STATE_UNPLUGGED, 1},
      {0, 1},
      {ad::DEVICE_STATE_ACTIVE | ad::DEVICE_STATE_DISABLED, 1},
      {0x11, 1},
  };
  for (auto [state, expected] : cases) {
    Update([state](auto& e) { e.state = state; });
    EXPECT_EQ(mic->State(), expected) << state;
  }
  LogSince log;
  // A failed GetState reports 1 even though the endpoint is active, and writes one record;
  // -2147467259 is E_FAIL printed as a signed 32-bit value.
  ad::test::FailCall("GetState", pelora::win::E_FAIL);
  Update([](auto& e) { e.state = ad::DEVICE_STATE_ACTIVE; });
  EXPECT_EQ(mic->State(), 1);
  ASSERT_EQ(log.Records().size(), 1u);
  EXPECT_EQ(log.Records()[0],
            std::string("1 ") + kMic + " State: get state failed (-2147467259, Unspecified error)");
}

TEST_F(MicrophoneTest, VolumeIsTheMasterScalarOnAScaleTo255AndPeakTheMeter) {
  auto mic = Make();
  // Volume is the master scalar times 255, truncated: 0.5 gives 127.5, which reads as 127.
  for (auto [scalar, level] : {std::pair{0.5f, 127}, {1.0f, 255}, {0.0f, 0}}) {
    Update([scalar](auto& e) { e.master_scalar = scalar; });
    EXPECT_EQ(mic->Volume(), level) << scalar;
  }
  // SetVolume maps the other way, 255 to 1.0 and 0 to 0.0.
  mic->SetVolume(255);
  EXPECT_EQ(ad::test::GetEndpoint(u"m1")->master_scalar, 1.0f);
  mic->SetVolume(0);
  EXPECT_EQ(ad::test::GetEndpoint(u"m1")->master_scalar, 0.0f);
  Update([](auto& e) { e.peak = 0.25f; });
  EXPECT_EQ(mic->PeakValue(), 0.25f);

  // Failures: 0 and 0.0, each logged; a failed set only logs.
  LogSince log;
  for (const char* call :
       {"GetMasterVolumeLevelScalar", "SetMasterVolumeLevelScalar", "GetPeakValue"})
    ad::test::FailCall(call, pelora::win::E_FAIL);
  EXPECT_EQ(mic->Volume(), 0);
  mic->SetVolume(9);
  EXPECT_EQ(mic->PeakValue(), 0.0f);
  // All three records share one tail, the injected E_FAIL, and they come in call order.
  const std::string tail = ": (-2147467259, Unspecified error)";
  EXPECT_EQ(log.Records(),
            (std::vector<std::string>{std::string("1 ") + kMic + " Volume" + tail,
                                      std::string("1 ") + kMic + " SetVolume" + tail,
                                      std::string("1 ") + kMic + " PeakValue" + tail}));
}

TEST_F(MicrophoneTest, NamesComeFromTheEndpointAndANonTextNameIsEmpty) {
  auto mic = Make();
  EXPECT_STREQ(mic->FriendlyName(), "Mic One");
  EXPECT_STREQ(mic->Id(), "m1");
  EXPECT_EQ(std::u16string(mic->WideId()), u"m1");
  // m2's friendly name is stored as a number, not text, so its UTF-8 name falls back to empty
  // while Make still succeeds.
  auto numbered = Endpoint(u"m2", ad::eCapture, u"");
  numbered.friendly_name = std::uint32_t{7};
  ad::test::SetEndpoint(numbered);
  auto other = Make(u"m2");
  ASSERT_TRUE(other);
  EXPECT_STREQ(other->FriendlyName(), "");
}

TEST_F(MicrophoneTest, MakeFailsWhenAnInterfaceCannotBeActivated) {
  for (auto [call, text] : {std::pair{"Activate IAudioEndpointVolume", "ActivateVolume"},
                            {"Activate IAudioMeterInformation", "ActivateMeterInfo"}}) {
    SCOPED_TRACE(call);
    // Failing activation of either interface makes Make return null and write two records: Init's,
    // naming its step, then Make's own. The LogSince is made after FailCall so that only Make's
    // records count, and setting S_OK clears the failure before the next case.
    ad::test::FailCall(call, pelora::win::E_FAIL);
    LogSince log;
    EXPECT_FALSE(Make());
    ad::test::FailCall(call, pelora::win::S_OK);
    const auto records = log.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].starts_with(std::string("1 ") + kMic + " Init: " + text + " ("));
    EXPECT_TRUE(
        records[1].starts_with(std::string("1 ") + kMic + " Make: AudioMicrophone::Make ("));
  }
}

TEST_F(MicrophoneTest, TheTestOpensTheFirstPairTheEndpointAcceptsOutright) {
  // The endpoint accepts only 2 channels at 44100 Hz, and suggests that pair as the closest match
  // for every other request.
  Update([](auto& e) {
    e.accepted = {{2, 44100}};
    e.closest = {{2, 44100}};
  });
  auto mic = Make();
  LogSince log;
  ASSERT_TRUE(mic->StartTest());
  EXPECT_TRUE(mic->IsTesting());
  const std::string rejected = std::string("3 ") + kClient + " GetClosestFormat: nChannels=";
  const auto records = log.Records();
  std::vector<std::string> negotiation;
  for (const auto& r : records) {
    if (r.find("GetClosestFormat") != std::string::npos) negotiation.push_back(r);
  }
  // Negotiation tries 48000 Hz with two channels and then one, and both are rejected with the
  // suggested match. It stops at the third try, 44100 Hz stereo, so exactly three client records
  // appear.
  ASSERT_EQ(negotiation.size(), 3u);
  EXPECT_EQ(negotiation[0], rejected +
                                "2, nSamplesPerSec=48000,  is not supported. Closest "
                                "match: nChannels=2, nSamplesPerSec=44100");
  EXPECT_EQ(negotiation[1], rejected +
                                "1, nSamplesPerSec=48000,  is not supported. Closest "
                                "match: nChannels=2, nSamplesPerSec=44100");
  EXPECT_EQ(negotiation[2],
            std::string("4 ") + kClient + " GetClosestFormat: VoE selected this rendering format:");
  // The chosen format's fields follow inside the same record as further lines, which is why Text()
  // is searched. 16-bit stereo at 44100 Hz gives nBlockAlign 2*16/8 = 4 and nAvgBytesPerSec
  // 44100*4 = 176400.
  EXPECT_NE(log.Text().find("VoE selected this rendering format:\n"
                            "wFormatTag         : 0XFFFE (65534)\n"
                            "nChannels          : 2\n"
                            "nSamplesPerSec     : 44100\n"
                            "nAvgBytesPerSec    : 176400\n"
                            "nBlockAlign        : 4\n"
                            "wBitsPerSample     : 16\n"
                            "cbSize             : 22\n"),
            std::string::npos);
  // The mix format, one record a line, before the negotiation.
  const std::string base =
      std::string("4 top/win/audio/audio_service/src/input_device/base_mic InitFormat: ");
  // The mix format, a header and seven fields, fills the first eight records. Its 32-bit stereo at
  // 48000 Hz gives 8-byte blocks and 48000*8 = 384000 bytes a second.
  std::vector<std::string> mix(records.begin(), records.begin() + 8);
  EXPECT_EQ(mix,
            (std::vector<std::string>{base + "Audio Engine's current capturing mix format:",
                                      base + "wFormatTag     : 0XFFFE (65534)",
                                      base + "nChannels      : 2", base + "nSamplesPerSec : 48000",
                                      base + "nAvgBytesPerSec: 384000", base + "nBlockAlign    : 8",
                                      base + "wBitsPerSample : 32", base + "cbSize         : 22"}));
  const auto calls = ad::test::Calls();
  // The client is initialized once, with the chosen tag/channels/rate/bits, and starting it is the
  // model's last call.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Initialize 0 0xc0000 0 0 65534/2/44100/16"), 1);
  EXPECT_EQ(calls.back(), "Start");
  mic->StopTest();
  EXPECT_FALSE(mic->IsTesting());
}

TEST_F(MicrophoneTest, AnEndpointAcceptingNoPairFailsTheTestAfterTwelveRecords) {
  // With no accepted pair, each of the six rates is tried with two channels and then one, giving
  // 12 rejections from stereo 48000 to mono 8000.
  Update([](auto& e) { e.accepted.clear(); });
  auto mic = Make();
  LogSince log;
  EXPECT_FALSE(mic->StartTest());
  EXPECT_FALSE(mic->IsTesting());
  std::vector<std::string> rejected;
  for (const auto& r : log.Records()) {
    if (r.starts_with(std::string("3 ") + kClient)) rejected.push_back(r);
  }
  ASSERT_EQ(rejected.size(), 12u);
  EXPECT_TRUE(rejected[0].ends_with(
      "nChannels=2, nSamplesPerSec=48000 is not supported. No closest match."));
  EXPECT_TRUE(rejected[11].ends_with(
      "nChannels=1, nSamplesPerSec=8000 is not supported. No closest match."));
  // The failed test's client must be released; the count is polled rather than read once.
  EXPECT_TRUE(WaitFor([] { return ad::test::LiveClients() == 0; }));
}

TEST_F(MicrophoneTest, ARecorderWithNoAcceptedPairFailsWithTheRuntimesNotSupported) {
  Update([](auto& e) { e.accepted.clear(); });
  CaptureSink sink;
  MicRecorder recorder(u"", &sink);
  // The recorder's Init passes on GetClosestFormat's failure unchanged, as 129 in the generic
  // category.
  EXPECT_EQ(recorder.Init(), std::error_code(129, std::generic_category()));
}

TEST_F(MicrophoneTest, ARestartedTestReplacesItsStreamAndAFailedOneLeavesNone) {
  auto mic = Make();
  // A second StartTest replaces the first stream, so one client stays live, not two.
  ASSERT_TRUE(mic->StartTest());
  ASSERT_TRUE(mic->StartTest());
  EXPECT_TRUE(mic->IsTesting());
  EXPECT_TRUE(WaitFor([] { return ad::test::LiveClients() == 1; }));
  // The endpoint goes: the test stays until stopped.
  ad::test::RemoveEndpoint(u"m1");
  EXPECT_TRUE(mic->IsTesting());
  EXPECT_EQ(mic->State(), 1);
  // A restart on the missing endpoint fails, and it also drops the running test and its client.
  EXPECT_FALSE(mic->StartTest());
  EXPECT_FALSE(mic->IsTesting());
  EXPECT_TRUE(WaitFor([] { return ad::test::LiveClients() == 0; }));
}

// The recorder's loop, run on a thread of its own: blocks of 10 ms reach the
// sink from a buffer that grows when leftovers plus a packet exceed it.
TEST_F(MicrophoneTest, RecorderDeliversTenMillisecondBlocksWithoutLosingLeftovers) {
  // The buffer holds 500 frames, and the packets carry 300, 700 and 20 frames at 4 bytes a frame
  // (two 16-bit channels). Each byte is its stream offset mod 251, so a byte copied from the wrong
  // place shows up.
  Update([](auto& e) { e.buffer_frames = 500; });
  std::vector<std::uint8_t> stream;
  ad::test::CaptureScript script;
  for (std::uint32_t frames : {300u, 700u, 20u}) {
    ad::test::Packet p;
    p.frames = frames;
    for (std::uint32_t i = 0; i < frames * 4; ++i) {
      p.data.push_back(static_cast<std::uint8_t>(stream.size() % 251));
      stream.push_back(p.data.back());
    }
    script.packets.push_back(p);
  }
  ad::test::SetCaptureScript(script);
  CaptureSink sink;
  MicRecorder recorder(u"", &sink);
  ASSERT_FALSE(recorder.Init());
  EXPECT_EQ(sink.channels, 2u);
  EXPECT_EQ(sink.sample_rate, 48000u);

  // An auto-reset event that starts unsignaled; the runner leaves its loop once it is set.
  const ad::HANDLE stop = ad::CreateEventA(nullptr, 0, 0, nullptr);
  std::atomic<bool> stop_requested{false};
  LogSince log;
  std::thread runner([&] { recorder.Run(stop, &stop_requested); });
  auto released = [] {
    int n = 0;
    for (const auto& c : ad::test::Calls()) n += c.starts_with("ReleaseBuffer");
    return n;
  };
  // There is one ReleaseBuffer per packet, so three mean every packet has been read before stop is
  // signaled.
  EXPECT_TRUE(WaitFor([&] { return released() == 3; }));
  ad::SetEvent(stop);
  runner.join();
  ad::CloseHandle(stop);

  // Two blocks of 480 frames went out; the last 60 frames wait at the start.
  EXPECT_EQ(sink.frames, 480u);
  EXPECT_EQ(sink.value, 0u);
  ASSERT_NE(sink.block, nullptr);
  // 10 ms at 48000 Hz is 480 frames. The first 300 are held; 300+700 = 1000 exceed the 500-frame
  // buffer, so it grows. Two blocks go out and leave 40 frames, and 20 more make 60, copied from
  // stream frame 960 on.
  EXPECT_TRUE(std::equal(sink.block, sink.block + 60 * 4, stream.begin() + 960 * 4));
  EXPECT_EQ(log.Records().back(),
            "3 top/win/audio/audio_service/src/input_device/base_mic Run: Capturing thread is now "
            "terminated properly");
}

// GetBuffer fails on the first packet, and Run, called on the test thread, returns by itself
// without the stop event being set.
TEST_F(MicrophoneTest, RecorderLoopEndsOnABufferFailure) {
  ad::test::CaptureScript script;
  script.packets.push_back({std::vector<std::uint8_t>(4 * 10, 1), 10, 0, {}});
  ad::test::SetCaptureScript(script);
  CaptureSink sink;
  MicRecorder recorder(u"m1", &sink);
  ASSERT_FALSE(recorder.Init());
  ad::test::FailCall("GetBuffer", pelora::win::E_FAIL);
  const ad::HANDLE stop = ad::CreateEventA(nullptr, 0, 0, nullptr);
  std::atomic<bool> stop_requested{false};
  LogSince log;
  recorder.Run(stop, &stop_requested);
  ad::CloseHandle(stop);
  const std::string base = "top/win/audio/audio_service/src/input_device/base_mic ";
  // The record names AUDCLNT_E_BUFFER_ERROR in its text, while the code and message printed are
  // the injected E_FAIL's.
  EXPECT_EQ(log.Records(), (std::vector<std::string>{
                               "1 " + base +
                                   "ForwardPacket: IAudioCaptureClient::GetBuffer returned "
                                   "AUDCLNT_E_BUFFER_ERROR, (-2147467259, Unspecified error)",
                               "1 " + base + "Run: Capturing thread has ended pre-maturely"}));
}

}  // namespace
}  // namespace audio::testing
