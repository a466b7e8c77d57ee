#include "platform/audio_devices/audio_client.h"
#include "platform/audio_devices/audio_test_control.h"
#include "platform/audio_devices/sync.h"
#include "platform/windows/system.h"
#include "platform/windows/windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace pelora::audio_devices {
namespace {

TEST(Events, AutoResetWaitTakesTheFirstSignalledAndTimesOut) {
  HANDLE a = CreateEventA(nullptr, 0, 0, nullptr);
  HANDLE b = CreateEventExW(nullptr, nullptr, 0, EVENT_ALL_ACCESS);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  HANDLE both[] = {a, b};
  EXPECT_EQ(WaitForMultipleObjects(2, both, 0, 10), WAIT_TIMEOUT);
  SetEvent(b);
  SetEvent(a);
  EXPECT_EQ(WaitForMultipleObjects(2, both, 0, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, both, 0, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, both, 0, 0), WAIT_TIMEOUT);  // both taken
  SetEvent(a);
  ResetEvent(a);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);

  // Another thread's SetEvent wakes an unbounded wait.
  std::thread setter([b] { SetEvent(b); });
  EXPECT_EQ(WaitForMultipleObjects(2, both, 0, INFINITE), WAIT_OBJECT_0 + 1);
  setter.join();

  EXPECT_EQ(CloseHandle(a), 1);
  EXPECT_EQ(CloseHandle(a), 0);
  EXPECT_EQ(WaitForMultipleObjects(2, both, 0, 0), WAIT_FAILED);
  test::FailWaits(true);
  SetEvent(b);
  EXPECT_EQ(WaitForMultipleObjects(1, &b, 0, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  test::FailWaits(false);
  CloseHandle(b);

  test::FailNextEvents(1);
  EXPECT_EQ(CreateEventA(nullptr, 0, 0, nullptr), 0u);
}

TEST(ThreadPriority, RecordedPerThreadForTheCurrentThreadOnly) {
  DWORD id = 0;
  std::thread([&] {
    id = win::GetCurrentThreadId();
    EXPECT_EQ(SetThreadPriority(win::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL), 1);
    EXPECT_EQ(SetThreadPriority(HANDLE{42}, 1), 0);
  }).join();
  EXPECT_EQ(ThreadPriorityOf(id), THREAD_PRIORITY_TIME_CRITICAL);
  EXPECT_EQ(ThreadPriorityOf(win::GetCurrentThreadId()), THREAD_PRIORITY_NORMAL);
}

class Handler final : public com::Object<IActivateAudioInterfaceCompletionHandler> {
 public:
  HRESULT ActivateCompleted(IActivateAudioInterfaceAsyncOperation* op) override {
    op->GetActivateResult(&result, &activated);
    done = true;
    done.notify_all();
    return win::S_OK;
  }
  std::atomic<bool> done{false};
  HRESULT result = win::E_FAIL;
  IUnknown* activated = nullptr;
};

struct Blob {
  AUDIOCLIENT_ACTIVATION_PARAMS params{AUDIOCLIENT_ACTIVATION_TYPE_PROCESS_LOOPBACK,
                                       {77, PROCESS_LOOPBACK_MODE_EXCLUDE_TARGET_PROCESS_TREE}};
  PROPVARIANT value;
  Blob() {
    value.vt = VT_BLOB;
    value.blob.cbSize = sizeof params;
    value.blob.pBlobData = reinterpret_cast<BYTE*>(&params);
  }
};

class Capture : public ::testing::Test {
 protected:
  void SetUp() override { test::Reset(); }
  void TearDown() override { test::Reset(); }
};

TEST_F(Capture, ActivationCompletesOnAnotherThreadAndScriptedPacketsRaiseTheEvent) {
  test::CaptureScript script;
  script.packets = {{std::vector<BYTE>(8, 1), 2, 0, {}},
                    {std::vector<BYTE>(4, 0), 1, AUDCLNT_BUFFERFLAGS_SILENT, {}}};
  script.keep_alive = false;
  test::SetCaptureScript(script);

  Blob blob;
  auto* handler = new Handler;
  IActivateAudioInterfaceAsyncOperation* op = nullptr;
  ASSERT_EQ(ActivateAudioInterfaceAsync(VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK, IAudioClient::kIid,
                                        &blob.value, handler, &op),
            win::S_OK);
  handler->done.wait(false);
  op->Release();
  auto seen = test::Activations();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].blob_size, 12u);
  EXPECT_EQ(seen[0].params.ProcessLoopbackParams.TargetProcessId, 77u);
  EXPECT_NE(seen[0].completion_thread, 0u);
  EXPECT_NE(seen[0].completion_thread, win::GetCurrentThreadId());
  ASSERT_EQ(handler->result, win::S_OK);

  IAudioClient* client = nullptr;
  ASSERT_EQ(handler->activated->QueryInterface(IAudioClient::kIid, reinterpret_cast<void**>(&client)),
            win::S_OK);
  handler->activated->Release();
  handler->Release();
  WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
  EXPECT_EQ(client->Start(), AUDCLNT_E_NOT_INITIALIZED);
  ASSERT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0x60000, 50'000'000, 0, &format, nullptr),
            win::S_OK);
  IAudioCaptureClient* capture = nullptr;
  ASSERT_EQ(client->GetService(IAudioCaptureClient::kIid, reinterpret_cast<void**>(&capture)),
            win::S_OK);
  HANDLE event = CreateEventA(nullptr, 0, 0, nullptr);
  EXPECT_EQ(client->Start(), AUDCLNT_E_EVENTHANDLE_NOT_SET);
  ASSERT_EQ(client->SetEventHandle(event), win::S_OK);
  ASSERT_EQ(client->Start(), win::S_OK);

  std::vector<DWORD> flags;
  while (flags.size() < 2) {
    ASSERT_EQ(WaitForSingleObject(event, 2000), WAIT_OBJECT_0);
    UINT32 next = 0;
    while (capture->GetNextPacketSize(&next) == win::S_OK && next != 0) {
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD f = 0;
      ASSERT_EQ(capture->GetBuffer(&data, &frames, &f, nullptr, nullptr), win::S_OK);
      EXPECT_EQ(frames, next);
      flags.push_back(f);
      capture->ReleaseBuffer(frames);
    }
  }
  EXPECT_EQ(flags, (std::vector<DWORD>{0, AUDCLNT_BUFFERFLAGS_SILENT}));
  EXPECT_EQ(capture->ReleaseBuffer(0), AUDCLNT_E_OUT_OF_ORDER);
  client->Stop();
  capture->Release();
  EXPECT_EQ(test::LiveClients(), 1);  // still ours
  client->Release();
  EXPECT_EQ(test::LiveClients(), 0);
  EXPECT_EQ(test::Faults(), (std::vector<std::string>{"ReleaseBuffer without a buffer"}));
  CloseHandle(event);
}

TEST_F(Capture, InjectedActivationFailures) {
  Blob blob;
  // Refused synchronously: the handler is never called.
  test::FailCall("ActivateAudioInterfaceAsync", E_ILLEGAL_METHOD_CALL);
  auto* handler = new Handler;
  IActivateAudioInterfaceAsyncOperation* op = nullptr;
  EXPECT_EQ(ActivateAudioInterfaceAsync(VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK, IAudioClient::kIid,
                                        &blob.value, handler, &op),
            E_ILLEGAL_METHOD_CALL);
  EXPECT_EQ(op, nullptr);
  test::FailCall("ActivateAudioInterfaceAsync", win::S_OK);
  // Completes with a failure and no interface.
  test::FailCall("ActivationResult", win::E_FAIL);
  ASSERT_EQ(ActivateAudioInterfaceAsync(VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK, IAudioClient::kIid,
                                        &blob.value, handler, &op),
            win::S_OK);
  handler->done.wait(false);
  op->Release();
  EXPECT_EQ(handler->result, win::E_FAIL);
  EXPECT_EQ(handler->activated, nullptr);
  EXPECT_EQ(test::Activations()[0].completion_thread, 0u);  // the refused one
  handler->Release();
  // A wrong device path is an invalid argument.
  auto* unused = new Handler;
  EXPECT_EQ(ActivateAudioInterfaceAsync(u"VAD\\Other", IAudioClient::kIid, &blob.value, unused,
                                        &op),
            win::E_INVALIDARG);
  unused->Release();
}

}  // namespace
}  // namespace pelora::audio_devices
