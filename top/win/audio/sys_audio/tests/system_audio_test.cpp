/*
 * Exercises the capture object against the scripted audio-device doubles in ad::test. Each test
 * sets a capture script of packets and starts a capture. It then checks what reached a Sink, which
 * calls and activations the doubles recorded, and what was logged. TearDown waits for every client
 * to be released and requires no recorded faults, so each test must leave no capture running.
 * WaitFor polls because delivery happens on the capture thread.
 */
#include "audio/system_audio_capture.h"
#include "platform/audio_devices/audio_test_control.h"
#include "platform/audio_devices/sync.h"
#include "platform/com/apartment.h"
#include "platform/mova_rtc/mova_rtc_test_control.h"
#include "platform/windows/system.h"
#include "platform/windows/windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <mutex>
#include <thread>

namespace {

namespace ad = pelora::audio_devices;
using namespace std::chrono_literals;

std::string LogText() {
  // The first call, with no buffer, gives the length; the second gets room for one more character,
  // and the string is cut to the length that call returns.
  std::string text(mova_test_kesto_log(nullptr, 0) + 1, '\0');
  text.resize(mova_test_kesto_log(text.data(), text.size()));
  return text;
}

// True once `done` holds, false after a few seconds.
bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// One delivery as Sink saw it: the copied bytes, the packet fields, the volume passed, and the
// thread and COM apartment it arrived on.
struct Received {
  std::vector<std::uint8_t> bytes;
  std::uint32_t sample_rate, channels, frames;
  std::uint64_t reserved;
  float volume;
  pelora::win::DWORD thread;
  std::optional<pelora::win::DWORD> apartment;
};

class Sink final : public velto::AudioSourceInterface {
 public:
  void OnAudioData(const velto::AudioPacket* packet, float volume) override {
    const auto* bytes = static_cast<const std::uint8_t*>(packet->data);
    std::lock_guard lock(mutex_);
    // The frames x 4 bytes are copied inside OnAudioData, the only time the packet's data is
    // valid.
    packets_.push_back({{bytes, bytes + packet->frames * 4}, packet->sample_rate,
                        packet->channels, packet->frames, packet->reserved, volume,
                        pelora::win::GetCurrentThreadId(), pelora::com::ApartmentModel()});
  }
  std::vector<Received> packets() {
    std::lock_guard lock(mutex_);
    return packets_;
  }
  std::size_t count() { return packets().size(); }

 private:
  std::mutex mutex_;
  std::vector<Received> packets_;
};

ad::test::Packet MakePacket(std::uint32_t frames, ad::DWORD flags, std::uint8_t fill) {
  // Bytes count up from fill and wrap at 256, so each packet's content differs from the others.
  std::vector<std::uint8_t> data(frames * 4);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(fill + i);
  return {data, frames, flags, {}};
}

int ReleasedBuffers() {
  int n = 0;
  // Counts the ReleaseBuffer calls the doubles recorded, one per drained buffer.
  for (const auto& call : ad::test::Calls()) n += call.starts_with("ReleaseBuffer");
  return n;
}

class SystemAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    ad::test::Reset();
    ad::test::CaptureScript script;  // runs until stopped
    ad::test::SetCaptureScript(script);
  }
  void TearDown() override {
    // Every client must be released within the wait, so a capture left running fails the test
    // here.
    EXPECT_TRUE(WaitFor([] { return ad::test::LiveClients() == 0; }));
    EXPECT_TRUE(ad::test::Faults().empty());
    ad::test::Reset();
  }
};

TEST_F(SystemAudio, VolumeStartsAtThreeAndIsClampedToZeroToTwenty) {
  auto capture = velto::SystemAudioCaptureInterface::Make();
  EXPECT_EQ(capture->Volume(), 3.0f);
  // NaN is ignored and leaves the previous value, so after the 20 case the volume stays 20.
  const std::pair<float, float> cases[] = {{-1.0f, 0.0f}, {25.0f, 20.0f}, {7.5f, 7.5f},
                                           {20.0f, 20.0f}, {std::nanf(""), 20.0f}};
  for (auto [given, stored] : cases) {
    capture->SetVolume(given);
    EXPECT_EQ(capture->Volume(), stored) << given;
  }
}

TEST_F(SystemAudio, StartFromAnotherThreadHandsNonSilentPacketsToTheSinkOnTheCaptureThread) {
  ad::test::CaptureScript script;
  script.packets = {MakePacket(3, 0, 1), MakePacket(2, ad::AUDCLNT_BUFFERFLAGS_SILENT, 0),
                    MakePacket(4, ad::AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY, 50),
                    MakePacket(1, ad::AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR, 90)};
  ad::test::SetCaptureScript(script);
  const std::size_t log_before = LogText().size();

  auto capture = velto::SystemAudioCaptureInterface::Make();
  Sink sink;
  capture->SetSink(&sink);
  capture->SetVolume(2.5f);
  // Start and Stop are called from separate short-lived threads, showing that the capture thread
  // does not depend on the caller's thread.
  std::thread([&] { EXPECT_EQ(capture->Start(), std::error_code()); }).join();
  EXPECT_TRUE(capture->IsStarted());
  // Of the four scripted packets, the silent second one is skipped, leaving three deliveries.
  ASSERT_TRUE(WaitFor([&] { return sink.count() == 3; }));
  // The silent one is released without delivery.
  EXPECT_TRUE(WaitFor([] { return ReleasedBuffers() == 4; }));
  std::thread([&] { capture->Stop(); }).join();
  EXPECT_FALSE(capture->IsStarted());

  auto packets = sink.packets();
  ASSERT_EQ(packets.size(), 3u);
  const std::uint32_t frames[] = {3, 4, 1};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(packets[i].frames, frames[i]);
    EXPECT_EQ(packets[i].sample_rate, 48000u);
    EXPECT_EQ(packets[i].channels, 2u);
    EXPECT_EQ(packets[i].reserved, 0u);
    EXPECT_EQ(packets[i].volume, 2.5f);
    // Delivered packets 0, 1 and 2 came from script packets 0, 2 and 3; index 1 was the silent
    // one.
    EXPECT_EQ(packets[i].bytes, script.packets[i == 0 ? 0 : i + 1].data);
  }
  // The capture thread: named, time-critical, in the multithreaded apartment.
  const auto thread = packets[0].thread;
  EXPECT_NE(thread, pelora::win::GetCurrentThreadId());
  EXPECT_EQ(pelora::win::ThreadDescriptionOf(thread), u"system_audio_capturer");
  EXPECT_EQ(ad::ThreadPriorityOf(thread), ad::THREAD_PRIORITY_TIME_CRITICAL);
  EXPECT_EQ(packets[0].apartment, pelora::com::COINIT_MULTITHREADED);

  auto activations = ad::test::Activations();
  ASSERT_EQ(activations.size(), 1u);
  EXPECT_EQ(activations[0].device_path, u"VAD\\Process_Loopback");
  // The blob size equals sizeof params, which Activate passes as the blob's size.
  EXPECT_EQ(activations[0].blob_size, 12u);
  EXPECT_EQ(activations[0].params.ActivationType, ad::AUDIOCLIENT_ACTIVATION_TYPE_PROCESS_LOOPBACK);
  EXPECT_EQ(activations[0].params.ProcessLoopbackParams.TargetProcessId, ad::GetCurrentProcessId());
  EXPECT_EQ(activations[0].params.ProcessLoopbackParams.ProcessLoopbackMode,
            ad::PROCESS_LOOPBACK_MODE_EXCLUDE_TARGET_PROCESS_TREE);
  // Activation is requested from the capture thread, where the multithreaded apartment was
  // entered.
  EXPECT_EQ(activations[0].caller_thread, thread);
  auto calls = ad::test::Calls();
  ASSERT_GE(calls.size(), 4u);
  // The format 1/2/48000/16 mirrors InitFormat's tag, channels, rate and bits. GetService comes
  // after Start because Init fetches the capture client only after Activate has started the
  // client.
  EXPECT_EQ(calls[0], "Initialize 0 0x60000 50000000 0 1/2/48000/16");
  EXPECT_EQ(calls[1], "SetEventHandle");
  EXPECT_EQ(calls[2], "Start");
  EXPECT_EQ(calls[3], "GetService");
  EXPECT_EQ(calls.back(), "Stop");

  const std::string log = LogText().substr(log_before);
  for (const char* line :
       {"3 top/win/audio/sys_audio/src/system_audio InitFormat: format: ch:2 bps:192000 nbl:4 tag:1",
        "3 top/win/audio/sys_audio/src/system_audio ForwardPacket: data discontinuity flag set",
        "3 top/win/audio/sys_audio/src/system_audio ForwardPacket: timestamp error flag set"}) {
    // Records are "level line text": drop the line number to compare.
    bool found = false;
    // Worked example: a record "3 N text" keeps its first two characters, "3 ", and everything
    // after the space that follows N, giving "3 text" to compare with the expected line.
    for (std::size_t at = 0; !found && at < log.size();) {
      std::size_t end = log.find('\n', at);
      std::string record = log.substr(at, end - at);
      std::size_t second = record.find(' ', 2);
      found = record.substr(0, 2) + record.substr(second + 1) == line;
      at = end + 1;
    }
    EXPECT_TRUE(found) << line << "\n" << log;
  }
}

TEST_F(SystemAudio, RequestsRestartOnlyWhenTheyDifferOrTheCaptureEnded) {
  auto capture = velto::SystemAudioCaptureInterface::Make();
  const auto pid = ad::GetCurrentProcessId();
  struct Step {
    std::function<std::error_code()> call;
    std::size_t activations;
    std::uint32_t pid;
    ad::PROCESS_LOOPBACK_MODE mode;
  };
  // Steps 1 and 2 repeat the running request, since Start and StartExcludeProcess(0) both mean
  // exclude this process, so there is no new activation. Changing the process or the mode
  // activates again. The last step stops first, so the same request activates a fourth time.
  const Step steps[] = {
      {[&] { return capture->Start(); }, 1, pid, ad::PROCESS_LOOPBACK_MODE_EXCLUDE_TARGET_PROCESS_TREE},
      {[&] { return capture->Start(); }, 1, pid, ad::PROCESS_LOOPBACK_MODE_EXCLUDE_TARGET_PROCESS_TREE},
      {[&] { return capture->StartExcludeProcess(0); }, 1, pid,
       ad::PROCESS_LOOPBACK_MODE_EXCLUDE_TARGET_PROCESS_TREE},
      {[&] { return capture->StartIncludeProcess(4242); }, 2, 4242,
       ad::PROCESS_LOOPBACK_MODE_INCLUDE_TARGET_PROCESS_TREE},
      {[&] { return capture->StartIncludeProcess(4242); }, 2, 4242,
       ad::PROCESS_LOOPBACK_MODE_INCLUDE_TARGET_PROCESS_TREE},
      {[&] { return capture->StartExcludeProcess(4242); }, 3, 4242,
       ad::PROCESS_LOOPBACK_MODE_EXCLUDE_TARGET_PROCESS_TREE},
      {[&] { capture->Stop(); return capture->StartExcludeProcess(4242); }, 4, 4242,
       ad::PROCESS_LOOPBACK_MODE_EXCLUDE_TARGET_PROCESS_TREE},
  };
  int i = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(i++);
    EXPECT_EQ(step.call(), std::error_code());
    EXPECT_TRUE(capture->IsStarted());
    auto activations = ad::test::Activations();
    ASSERT_EQ(activations.size(), step.activations);
    EXPECT_EQ(activations.back().params.ProcessLoopbackParams.TargetProcessId, step.pid);
    EXPECT_EQ(activations.back().params.ProcessLoopbackParams.ProcessLoopbackMode, step.mode);
    // The previous capture was stopped before the new one was set up.
    EXPECT_EQ(ad::test::LiveClients(), 1);
  }
  capture = nullptr;  // stops and waits
}

TEST_F(SystemAudio, SetUpFailuresReturnTheirCodeAndLeaveTheObjectUsable) {
  // The expected codes are 129 for every failure inside Activate, 19 when GetService fails, and
  // 130 when an event cannot be made and set-up throws.
  struct Case {
    const char* call;
    ad::HRESULT result;
    int code;
    const char* log;
  } cases[] = {
      {"ActivateAudioInterfaceAsync", ad::E_ILLEGAL_METHOD_CALL, 129, nullptr},
      // Refused with another code: the handler never completes, nothing waits for it.
      {"ActivateAudioInterfaceAsync", pelora::win::E_FAIL, 129, nullptr},
      {"ActivationResult", pelora::win::E_FAIL, 129, "ActivateCompleted: activate failed (0x80004005)"},
      {"GetActivateResult", pelora::win::E_INVALIDARG, 129,
       "ActivateCompleted: GetActivateResult failed (0x80070057)"},
      {"Initialize", pelora::win::E_FAIL, 129, nullptr},
      {"SetEventHandle", pelora::win::E_FAIL, 129, nullptr},
      {"Start", pelora::win::E_FAIL, 129, nullptr},
      {"GetService", pelora::win::E_NOINTERFACE, 19, nullptr},
      {"event", 0, 130, nullptr},
  };
  auto capture = velto::SystemAudioCaptureInterface::Make();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.code));
    const std::size_t log_before = LogText().size();
    // The "event" case fails the next event creation, which happens during set-up on the capture
    // thread; the runner's own event already exists by then.
    if (std::string(c.call) == "event") {
      ad::test::FailNextEvents(1);
    } else {
      ad::test::FailCall(c.call, c.result);
    }
    std::error_code result = capture->Start();
    EXPECT_EQ(result.value(), c.code);
    // Set-up errors are generic-category codes, so the test compares the category objects by
    // address.
    EXPECT_EQ(&result.category(), &std::generic_category());
    EXPECT_FALSE(capture->IsStarted());
    capture->Stop();  // returns at once: nothing runs
    if (c.log) {
      EXPECT_NE(LogText().find(c.log, log_before), std::string::npos) << c.log;
    }
    // After the injected failure is cleared, the same object starts normally, showing that a
    // failed set-up leaves the runner and its thread usable.
    ad::test::FailCall(c.call, pelora::win::S_OK);
    ad::test::FailNextEvents(0);
    EXPECT_EQ(capture->Start(), std::error_code());
    EXPECT_TRUE(capture->IsStarted());
    capture->Stop();
  }
}

TEST_F(SystemAudio, CaptureEndsByItselfWhenEventsStopOrTheWaitFails) {
  ad::test::CaptureScript script;
  script.packets = {MakePacket(2, 0, 7)};
  // With keep_alive false, capture events stop once the script ends, so Run's 500 ms wait times
  // out and the capture ends without any Stop.
  script.keep_alive = false;
  ad::test::SetCaptureScript(script);
  auto capture = velto::SystemAudioCaptureInterface::Make();
  Sink sink;
  capture->SetSink(&sink);
  std::size_t log_before = LogText().size();
  ASSERT_EQ(capture->Start(), std::error_code());
  EXPECT_TRUE(WaitFor([&] { return !capture->IsStarted(); }));
  EXPECT_EQ(sink.count(), 1u);
  EXPECT_NE(LogText().find("Run: capture event timed out after 0.5 seconds", log_before),
            std::string::npos);
  // Run stops the client on the timeout path as well.
  EXPECT_EQ(ad::test::Calls().back(), "Stop");
  // The same request starts anew.
  ad::test::SetCaptureScript({});
  ASSERT_EQ(capture->Start(), std::error_code());
  // IsStarted was false, so the identical request activated again instead of returning early.
  EXPECT_EQ(ad::test::Activations().size(), 2u);
  capture->Stop();

  log_before = LogText().size();
  // Failing waits end Run through its last branch; the logged value is the wait's DWORD result,
  // printed unsigned.
  ad::test::FailWaits(true);
  ASSERT_EQ(capture->Start(), std::error_code());
  EXPECT_TRUE(WaitFor([&] { return !capture->IsStarted(); }));
  ad::test::FailWaits(false);
  EXPECT_NE(LogText().find("Run: wait failed with result: 4294967295", log_before),
            std::string::npos);
}

TEST_F(SystemAudio, DrainFailuresNeitherDeliverNorReleaseAndNoSinkDropsPackets) {
  ad::test::CaptureScript script;
  script.packets = {MakePacket(2, 0, 1), MakePacket(3, 0, 2)};
  ad::test::SetCaptureScript(script);
  auto capture = velto::SystemAudioCaptureInterface::Make();
  Sink sink;
  capture->SetSink(&sink);
  ad::test::FailCall("GetBuffer", pelora::win::E_FAIL);
  ASSERT_EQ(capture->Start(), std::error_code());
  ASSERT_TRUE(WaitFor([] { return ad::test::QueuedPackets() == 2; }));
  std::this_thread::sleep_for(20ms);  // several idle events drain nothing
  EXPECT_EQ(sink.count(), 0u);
  EXPECT_EQ(ReleasedBuffers(), 0);
  ad::test::FailCall("GetBuffer", pelora::win::S_OK);
  // Once GetBuffer works again, a later capture event drains both queued packets.
  EXPECT_TRUE(WaitFor([&] { return sink.count() == 2; }));
  capture->Stop();

  // Without a sink the packets are drained and dropped.
  capture->SetSink(nullptr);
  // Reset clears the recorded calls, so ReleasedBuffers counts only this second capture.
  ad::test::Reset();
  ad::test::SetCaptureScript(script);
  ASSERT_EQ(capture->Start(), std::error_code());
  EXPECT_TRUE(WaitFor([] { return ReleasedBuffers() == 2; }));
  capture->Stop();
  // The sink still holds only its two earlier packets, because with no sink set OnPacket returns
  // before delivering.
  EXPECT_EQ(sink.count(), 2u);
}

// Start, Stop and SetSink from two threads while packets flow.
TEST_F(SystemAudio, ConcurrentStartStopAndSinkChanges) {
  ad::test::CaptureScript script;
  for (int i = 0; i < 50; ++i) script.packets.push_back(MakePacket(1, 0, static_cast<std::uint8_t>(i)));
  ad::test::SetCaptureScript(script);
  auto capture = velto::SystemAudioCaptureInterface::Make();
  Sink a, b;
  std::thread starter([&] {
    for (int i = 0; i < 10; ++i) {
      // Odd steps include process 7 and even steps use the default, so most requests differ from
      // the running one and restart it. Every third step also stops.
      EXPECT_EQ(i % 2 ? capture->StartIncludeProcess(7) : capture->Start(), std::error_code());
      if (i % 3 == 0) capture->Stop();
    }
  });
  std::thread sinks([&] {
    for (int i = 0; i < 200; ++i) {
      capture->SetSink(i % 2 ? &a : &b);
      capture->SetVolume(static_cast<float>(i % 21));
      (void)capture->IsStarted();
    }
    // Clearing the sink ensures neither a nor b is handed packets while the capture is being
    // released.
    capture->SetSink(nullptr);
  });
  starter.join();
  sinks.join();
  // Releasing the last reference stops and waits for the capture, and the runner's destructor then
  // joins its thread.
  capture = nullptr;
}

}  // namespace
