/*
 * Tests the emulated audio stack end to end: events and waits, recorded thread priorities,
 * asynchronous process-loopback activation feeding a scripted capture stream, endpoint enumeration
 * with properties, notification delivery, and CoCreateInstance's apartment checks. The capture and
 * endpoint fixtures call test::Reset before and after each test, so scripts, injected failures,
 * recorded activations and fault logs do not carry over. The Endpoints fixture also enters a
 * multithreaded apartment around each test and then expects every task-memory block to have been
 * freed.
 */
#include "platform/audio_devices/audio_client.h"
#include "platform/audio_devices/audio_test_control.h"
#include "platform/audio_devices/sync.h"
#include "platform/audio_devices/endpoints.h"
#include "platform/com/apartment.h"
#include "platform/windows/system.h"
#include "platform/windows/windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace pelora::audio_devices {
namespace {

TEST(Events, AutoResetWaitTakesTheFirstSignalledAndTimesOut) {
  HANDLE a = CreateEventA(nullptr, 0, 0, nullptr);
  // Flags 0 make b an auto-reset event, like a.
  HANDLE b = CreateEventExW(nullptr, nullptr, 0, EVENT_ALL_ACCESS);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  HANDLE both[] = {a, b};
  // Neither event is set yet, so the 10 ms wait runs to its deadline.
  EXPECT_EQ(WaitForMultipleObjects(2, both, 0, 10), WAIT_TIMEOUT);
  SetEvent(b);
  SetEvent(a);
  // b was set first, but array order decides: a at index 0 is returned and cleared.
  EXPECT_EQ(WaitForMultipleObjects(2, both, 0, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, both, 0, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, both, 0, 0), WAIT_TIMEOUT);  // both taken
  SetEvent(a);
  // A reset after a set leaves nothing for the wait to take.
  ResetEvent(a);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);

  // Another thread's SetEvent wakes an unbounded wait.
  std::thread setter([b] { SetEvent(b); });
  // Whether the setter runs before or during this wait, b is found signalled either on the first
  // scan or after the notify.
  EXPECT_EQ(WaitForMultipleObjects(2, both, 0, INFINITE), WAIT_OBJECT_0 + 1);
  setter.join();

  EXPECT_EQ(CloseHandle(a), 1);
  // A second close finds no entry and fails.
  EXPECT_EQ(CloseHandle(a), 0);
  // a is closed and sits at index 0, so the scan hits the unknown handle before reaching b.
  EXPECT_EQ(WaitForMultipleObjects(2, both, 0, 0), WAIT_FAILED);
  test::FailWaits(true);
  SetEvent(b);
  // The injected failure returns before the scan, so b stays signalled for the next call.
  EXPECT_EQ(WaitForMultipleObjects(1, &b, 0, 0), WAIT_FAILED);
  // WaitForSingleObject does not consult FailWaits and takes b.
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  test::FailWaits(false);
  CloseHandle(b);

  test::FailNextEvents(1);
  // The injected failure shows up as a 0 handle.
  EXPECT_EQ(CreateEventA(nullptr, 0, 0, nullptr), 0u);
}

TEST(ThreadPriority, RecordedPerThreadForTheCurrentThreadOnly) {
  DWORD id = 0;
  std::thread([&] {
    id = win::GetCurrentThreadId();
    // Inside the spawned thread, so the priority is recorded under that thread's id.
    EXPECT_EQ(SetThreadPriority(win::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL), 1);
    // Any handle other than the calling thread's pseudo handle is refused.
    EXPECT_EQ(SetThreadPriority(HANDLE{42}, 1), 0);
  }).join();
  // Read after join: the recorded priority outlives its thread.
  EXPECT_EQ(ThreadPriorityOf(id), THREAD_PRIORITY_TIME_CRITICAL);
  // The main thread never set one, so the default is reported.
  EXPECT_EQ(ThreadPriorityOf(win::GetCurrentThreadId()), THREAD_PRIORITY_NORMAL);
}

// Records the activation result from whichever thread completes it; the test blocks on done and
// then reads result and activated.
class Handler final : public com::Object<IActivateAudioInterfaceCompletionHandler> {
 public:
  HRESULT ActivateCompleted(IActivateAudioInterfaceAsyncOperation* op) override {
    // On success activated carries a reference that the test later releases.
    op->GetActivateResult(&result, &activated);
    done = true;
    done.notify_all();
    return win::S_OK;
  }
  // Atomic so that the completion thread's store and notify reach the test thread's
  // done.wait(false), which blocks until the value is no longer false.
  std::atomic<bool> done{false};
  HRESULT result = win::E_FAIL;
  IUnknown* activated = nullptr;
};

// Keeps params inside the same object that the PROPVARIANT points into, so the blob data stays
// valid for as long as the Blob lives.
struct Blob {
  // 77 is the target process id that the activation test reads back from the recorded parameters.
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
  // With 2 channels of 16 bits (block align 4), 8 bytes is 2 frames and 4 bytes is 1 frame,
  // matching the frame counts given.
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
  // Returns once ActivateCompleted has stored true, which happens on another thread.
  handler->done.wait(false);
  op->Release();
  auto seen = test::Activations();
  ASSERT_EQ(seen.size(), 1u);
  // The recorded size must equal sizeof params, which is 12 here.
  EXPECT_EQ(seen[0].blob_size, 12u);
  EXPECT_EQ(seen[0].params.ProcessLoopbackParams.TargetProcessId, 77u);
  EXPECT_NE(seen[0].completion_thread, 0u);
  // Completion must come from a thread other than the caller's.
  EXPECT_NE(seen[0].completion_thread, win::GetCurrentThreadId());
  ASSERT_EQ(handler->result, win::S_OK);

  IAudioClient* client = nullptr;
  // The activated object is queried for IAudioClient; its own reference is dropped right after,
  // and client keeps the object alive.
  ASSERT_EQ(handler->activated->QueryInterface(IAudioClient::kIid, reinterpret_cast<void**>(&client)),
            win::S_OK);
  handler->activated->Release();
  handler->Release();
  // 48000 frames per second times 4 bytes per frame gives the 192000 bytes per second.
  WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
  // Start before Initialize is refused.
  EXPECT_EQ(client->Start(), AUDCLNT_E_NOT_INITIALIZED);
  ASSERT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0x60000, 50'000'000, 0, &format, nullptr),
            win::S_OK);
  IAudioCaptureClient* capture = nullptr;
  ASSERT_EQ(client->GetService(IAudioCaptureClient::kIid, reinterpret_cast<void**>(&capture)),
            win::S_OK);
  HANDLE event = CreateEventA(nullptr, 0, 0, nullptr);
  // With these initialise flags, Start also requires an event handle.
  EXPECT_EQ(client->Start(), AUDCLNT_E_EVENTHANDLE_NOT_SET);
  ASSERT_EQ(client->SetEventHandle(event), win::S_OK);
  ASSERT_EQ(client->Start(), win::S_OK);

  std::vector<DWORD> flags;
  // Each wake may find one or several packets, so waiting continues until both scripted packets
  // have been taken.
  while (flags.size() < 2) {
    ASSERT_EQ(WaitForSingleObject(event, 2000), WAIT_OBJECT_0);
    UINT32 next = 0;
    // Drains every queued packet after each wake; a size of 0 means the queue is empty.
    while (capture->GetNextPacketSize(&next) == win::S_OK && next != 0) {
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD f = 0;
      ASSERT_EQ(capture->GetBuffer(&data, &frames, &f, nullptr, nullptr), win::S_OK);
      // The frame count of the buffer must match the size announced for that packet.
      EXPECT_EQ(frames, next);
      flags.push_back(f);
      capture->ReleaseBuffer(frames);
    }
  }
  EXPECT_EQ(flags, (std::vector<DWORD>{0, AUDCLNT_BUFFERFLAGS_SILENT}));
  // A release with no buffer outstanding is refused and logged as a fault, which is checked below.
  EXPECT_EQ(capture->ReleaseBuffer(0), AUDCLNT_E_OUT_OF_ORDER);
  client->Stop();
  capture->Release();
  // The capture service has been released, but the client reference remains.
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
  // Clears the injected failure so that the next call succeeds.
  test::FailCall("ActivateAudioInterfaceAsync", win::S_OK);
  // Completes with a failure and no interface.
  test::FailCall("ActivationResult", win::E_FAIL);
  ASSERT_EQ(ActivateAudioInterfaceAsync(VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK, IAudioClient::kIid,
                                        &blob.value, handler, &op),
            win::S_OK);
  // done was never set by the refused call, so this wait ends only on the second activation's
  // completion.
  handler->done.wait(false);
  op->Release();
  EXPECT_EQ(handler->result, win::E_FAIL);
  EXPECT_EQ(handler->activated, nullptr);
  // The refused call is still recorded, as entry 0, with no completion thread.
  EXPECT_EQ(test::Activations()[0].completion_thread, 0u);  // the refused one
  handler->Release();
  // A wrong device path is an invalid argument.
  auto* unused = new Handler;
  // The path is rejected before any completion, so unused is only released by the test.
  EXPECT_EQ(ActivateAudioInterfaceAsync(u"VAD\\Other", IAudioClient::kIid, &blob.value, unused,
                                        &op),
            win::E_INVALIDARG);
  unused->Release();
}

}  // namespace
}  // namespace pelora::audio_devices

namespace pelora::audio_devices {
namespace {

// Logs each endpoint notification as a line of text, together with the id of the thread that
// delivered it, for comparison in order.
class Client final : public com::Object<IMMNotificationClient> {
 public:
  HRESULT OnDeviceStateChanged(const char16_t* id, DWORD state) override {
    return Note("state " + Narrow(id) + " " + std::to_string(state));
  }
  HRESULT OnDeviceAdded(const char16_t* id) override { return Note("added " + Narrow(id)); }
  HRESULT OnDeviceRemoved(const char16_t* id) override { return Note("removed " + Narrow(id)); }
  // A null id is logged as the word null; flow and role are logged as their numeric values.
  HRESULT OnDefaultDeviceChanged(EDataFlow flow, ERole role, const char16_t* id) override {
    return Note("default " + std::to_string(flow) + " " + std::to_string(role) + " " +
                (id ? Narrow(id) : "null"));
  }
  HRESULT OnPropertyValueChanged(const char16_t* id, const PROPERTYKEY& key) override {
    return Note("property " + Narrow(id) + " " + std::to_string(key.pid));
  }
  std::vector<std::string> seen;
  std::vector<DWORD> threads;

 private:
  // Widens each code unit to a char, which keeps ASCII ids such as "a" intact.
  static std::string Narrow(const char16_t* id) { return std::string(id, id + std::char_traits<char16_t>::length(id)); }
  HRESULT Note(std::string line) {
    seen.push_back(std::move(line));
    threads.push_back(win::GetCurrentThreadId());
    return win::S_OK;
  }
};

class Endpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    test::Reset();
    ASSERT_EQ(com::CoInitializeEx(nullptr, com::COINIT_MULTITHREADED), win::S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                               IMMDeviceEnumerator::kIid, reinterpret_cast<void**>(&enumerator)),
              win::S_OK);
  }
  // Runs in reverse order of SetUp; after the reset, every task-memory block from GetId or
  // PropVariant values must have been freed.
  void TearDown() override {
    enumerator->Release();
    com::CoUninitialize();
    test::Reset();
    EXPECT_EQ(test::LiveTaskMemBlocks(), 0);
  }
  IMMDeviceEnumerator* enumerator = nullptr;
};

TEST_F(Endpoints, EnumerationDefaultsAndFriendlyNamesOfAnyType) {
  test::SetEndpoint({u"mic1", eCapture, DEVICE_STATE_ACTIVE, std::u16string(u"Mic One")});
  test::SetEndpoint({u"spk1", eRender, DEVICE_STATE_ACTIVE, std::uint32_t{7}});
  // Disabled, so it is left out of the active enumeration below.
  test::SetEndpoint({u"mic2", eCapture, DEVICE_STATE_DISABLED, {}});
  test::SetDefault(eCapture, eCommunications, u"mic1");

  IMMDeviceCollection* active = nullptr;
  ASSERT_EQ(enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, &active), win::S_OK);
  UINT count = 0;
  active->GetCount(&count);
  EXPECT_EQ(count, 1u);
  IMMDevice* device = nullptr;
  ASSERT_EQ(active->Item(0, &device), win::S_OK);
  device->Release();
  // Index 1 is past the single active device.
  EXPECT_EQ(active->Item(1, &device), win::E_INVALIDARG);
  active->Release();
  ASSERT_EQ(enumerator->GetDefaultAudioEndpoint(eCapture, eCommunications, &device), win::S_OK);
  char16_t* id = nullptr;
  device->GetId(&id);
  EXPECT_EQ(std::u16string(id), u"mic1");
  // The id came from task memory, and the fixture checks that it was freed.
  CoTaskMemFree(id);
  IPropertyStore* store = nullptr;
  ASSERT_EQ(device->OpenPropertyStore(STGM_READ, &store), win::S_OK);
  PROPVARIANT value;
  store->GetValue(PKEY_Device_FriendlyName, &value);
  ASSERT_EQ(value.vt, VT_LPWSTR);
  EXPECT_EQ(std::u16string(value.pwszVal), u"Mic One");
  // The string value holds task memory as well, so it is cleared.
  PropVariantClear(&value);
  store->Release();
  IMMEndpoint* endpoint = nullptr;
  ASSERT_EQ(device->QueryInterface(IMMEndpoint::kIid, reinterpret_cast<void**>(&endpoint)), win::S_OK);
  EDataFlow flow = eAll;
  endpoint->GetDataFlow(&flow);
  EXPECT_EQ(flow, eCapture);
  endpoint->Release();
  device->Release();

  IMMDevice* speaker = nullptr;
  // Only a capture default was set, so the render role has none.
  EXPECT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eCommunications, &speaker), E_NOTFOUND);
  ASSERT_EQ(enumerator->GetDevice(u"spk1", &speaker), win::S_OK);
  speaker->OpenPropertyStore(STGM_READ, &store);
  store->GetValue(PKEY_Device_FriendlyName, &value);
  // The friendly name was given as a number, so it comes back as a 4-byte unsigned integer rather
  // than a string.
  EXPECT_EQ(value.vt, VT_UI4);
  store->Release();
  speaker->Release();
  EXPECT_EQ(enumerator->GetDevice(u"none", &speaker), E_NOTFOUND);

  // The injected failure hits the next GetId, on mic2.
  test::FailCall("GetId", win::E_FAIL);
  enumerator->GetDevice(u"mic2", &device);
  EXPECT_EQ(device->GetId(&id), win::E_FAIL);
  device->Release();
}

TEST_F(Endpoints, NotificationsReachRegisteredClientsInOrderOnTheModelsThread) {
  auto* client = new Client;
  ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(client), win::S_OK);
  EXPECT_EQ(test::RegisteredClients(), 1);
  test::NotifyRemoved(u"a");
  test::NotifyAdded(u"a");
  test::NotifyStateChanged(u"a", DEVICE_STATE_DISABLED);
  test::NotifyDefaultChanged(eCapture, eCommunications, u"a");
  test::NotifyDefaultChanged(eRender, eConsole, std::nullopt);
  test::NotifyPropertyChanged(u"a", PKEY_Device_FriendlyName);
  // Called before reading seen, so every queued notification has been delivered first.
  test::FlushNotifications();
  // Flow and role appear as numbers (capture 1, communications 2, render 0, console 0), and the
  // friendly-name key as its pid, 14.
  EXPECT_EQ(client->seen, (std::vector<std::string>{"removed a", "added a", "state a 2",
                                                    "default 1 2 a", "default 0 0 null",
                                                    "property a 14"}));
  // Every callback arrived on a thread other than the test's.
  for (DWORD thread : client->threads) EXPECT_NE(thread, win::GetCurrentThreadId());
  ASSERT_EQ(enumerator->UnregisterEndpointNotificationCallback(client), win::S_OK);
  // Already removed, so a second unregister finds nothing.
  EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(client), E_NOTFOUND);
  test::NotifyAdded(u"b");
  test::FlushNotifications();
  // Unregistered clients get nothing more: the count stays at the six lines from before.
  EXPECT_EQ(client->seen.size(), 6u);
  client->Release();
}

TEST(EndpointClasses, CoCreateInstanceNeedsAnApartmentAndKnowsOneClass) {
  // Runs on a fresh thread, so that it starts outside any apartment and its apartment stays on
  // that thread.
  std::thread([] {
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                               IMMDeviceEnumerator::kIid, &object),
              com::CO_E_NOTINITIALIZED);
    com::CoInitializeEx(nullptr, com::COINIT_APARTMENTTHREADED);
    // An all-zero class id names no registered class.
    EXPECT_EQ(CoCreateInstance(CLSID{}, nullptr, CLSCTX_ALL, IMMDeviceEnumerator::kIid, &object),
              REGDB_E_CLASSNOTREG);
    // The class is known, but it does not offer the IMMDevice interface.
    EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                               IMMDevice::kIid, &object),
              win::E_NOINTERFACE);
    com::CoUninitialize();
  }).join();
}

}  // namespace
}  // namespace pelora::audio_devices
